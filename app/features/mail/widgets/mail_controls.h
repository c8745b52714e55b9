#pragma once

// Small controls of the mail screens: a choice chip, a small progress ring, a labelled text field,
// and the icons these screens use beyond the design system's.

#include "design/app_colors.h"
#include "design/icons.h"
#include "design/widgets/divider.h"
#include "design/widgets/segmented_choice.h"

#include <QAbstractButton>
#include <QWidget>
#include <optional>

class QLineEdit;
class QHBoxLayout;
class QTimer;

namespace tervix {

class AppText;

namespace mailicons {
inline constexpr AppIcon mail{0xe158};
inline constexpr AppIcon link{0xe157};
inline constexpr AppIcon linkOff{0xe16f};
inline constexpr AppIcon refresh{0xe5d5};
inline constexpr AppIcon key{0xe0da};
inline constexpr AppIcon visibility{0xe8f4};
inline constexpr AppIcon visibilityOff{0xe8f5};
inline constexpr AppIcon attach{0xe226};
inline constexpr AppIcon openInNew{0xe89e};
inline constexpr AppIcon sparkle{0xe65f};
inline constexpr AppIcon drawing{0xea3b}; // architecture
inline constexpr AppIcon photo{0xe3f4};   // image
inline constexpr AppIcon file{0xe24d};    // insert_drive_file
inline constexpr AppIcon done{0xe876};
} // namespace mailicons

// A pill that can be chosen: the chosen one in the accent on its soft tint with a tick.
class ChoiceChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceChip(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small spinning ring in the colour of the text beside it.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int size = 16, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* _timer;
    int _angle = 0;
    std::optional<QColor> _color;
};

// A text field with its label above and an optional help line below.
class MailField : public QWidget {
    Q_OBJECT
public:
    MailField(const QString& label, const std::optional<QString>& help = std::nullopt,
              QWidget* parent = nullptr);
    QLineEdit* edit() const { return _edit; }

private:
    QLineEdit* _edit;
};

// The icon as a label of the given size and colour role.
AppText* iconLabel(AppIcon icon, int size, AppColorRole color, QWidget* parent = nullptr);

} // namespace tervix
