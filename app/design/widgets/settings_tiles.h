#pragma once

// Building blocks of the settings pages and cards: a titled group, a tile (one settings row on a
// card-like surface), an expander that opens a settings card below its row, and the shared row.

#include "design/app_colors.h"
#include "design/icons.h"

#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QPainter;
class QSpacerItem;
class QVBoxLayout;
class QVariantAnimation;

namespace tervix {

class AppText;

namespace AppSettingsTile {
// The surface of tiles that draw their own: surface, 1 px border outline, radius 6.
void paintDecoration(QPainter& painter, const QRectF& rect, const AppColors& colors,
                     std::optional<QColor> fill = std::nullopt);
} // namespace AppSettingsTile

// The common row of tiles and expanders: icon, title over subtitle, trailing component.
class TileRow : public QWidget {
    Q_OBJECT
public:
    TileRow(AppIcon icon, const QString& title, const std::optional<QString>& subtitle,
            QWidget* trailing, std::optional<AppColorRole> titleColor = std::nullopt,
            QWidget* parent = nullptr);
    AppText* titleLabel() const { return _title; }
    // The subtitle line; none when the row was made without one and never given one since.
    AppText* subtitleLabel() const { return _subtitle; }
    void setSubtitle(const QString& subtitle);
    QWidget* trailing() const { return _trailing; }
    // Whether the trailing component stands below the texts at this width of the row: when
    // beside them it would leave the texts less than half the row (a long subtitle beside a
    // button then ran to many short lines).
    bool trailingBelowAt(int width) const;
    bool trailingBelow() const { return _trailingBelow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeTrailing();

    AppIcon _icon;
    AppText* _title;
    AppText* _subtitle = nullptr;
    QHBoxLayout* _row = nullptr;
    QVBoxLayout* _texts = nullptr;
    QSpacerItem* _gap = nullptr;
    QWidget* _trailing;
    bool _trailingBelow = false;
};

class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    SettingsGroup(const std::optional<QString>& title, const QList<QWidget*>& children,
                  QWidget* parent = nullptr);
    void addChild(QWidget* child);

private:
    QVBoxLayout* _column;
    int _children = 0;
};

class SettingsTile : public QWidget {
    Q_OBJECT
public:
    SettingsTile(AppIcon icon, const QString& title,
                 const std::optional<QString>& subtitle = std::nullopt, QWidget* trailing = nullptr,
                 std::function<void()> onTap = {},
                 std::optional<AppColorRole> titleColor = std::nullopt, QWidget* parent = nullptr);
    // The chevron shown for a tappable tile without trailing component, if any.
    QWidget* chevron() const { return _chevron; }
    bool isTappable() const { return bool(_onTap); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> _onTap;
    QWidget* _chevron = nullptr;
    bool _hover = false;
    bool _keyboardFocus = false;
};

class SettingsExpander : public QWidget {
    Q_OBJECT
public:
    SettingsExpander(AppIcon icon, const QString& title, const std::optional<QString>& subtitle,
                     QWidget* child, bool initiallyOpen = false, bool cardChild = false,
                     QWidget* parent = nullptr);

    bool isOpen() const { return _open; }
    void toggle();
    // The chevron's turn: 0 closed, 0.5 (half a turn, pointing up) open.
    double chevronTurns() const { return _turns; }
    QWidget* body() const { return _body; }
    // Replaces the row's subtitle (the state of the card inside may change while it is shown).
    void setSubtitle(const QString& subtitle);
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setProgress(double progress);

    bool _open;
    double _turns;
    QWidget* _row;
    QWidget* _body;
    QWidget* _chevron;
    QVariantAnimation* _animation;
    bool _rowHover = false;
};

} // namespace tervix
