#pragma once

// Small pieces the archive and NC screens share: thin dividers, a text that reacts to clicks, and
// a card with an icon, a title and one action in its header (the search field and the progress
// line come from the design system's page controls).

#include "design/icons.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/divider.h"
#include "design/widgets/page_controls.h"

#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace tervix {

// A text that tells when it was clicked; with a pointing hand over it.
class ClickableText : public AppText {
    Q_OBJECT
public:
    explicit ClickableText(const QString& text, TextStyle style = TextStyle::bodyMedium,
                           QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A card whose header holds an icon (20 px, secondary text colour), 8 px, the title and, at the
// right end, one action control; the content rows follow 8 px below.
class SectionCard : public Card {
    Q_OBJECT
public:
    SectionCard(AppIcon icon, const QString& title, QWidget* action, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return _content; }
    AppText* titleLabel() const { return _title; }

private:
    AppText* _title;
    QVBoxLayout* _content;
};

// A small painted icon in a colour role.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    IconLabel(AppIcon icon, int size, AppColorRole role, QWidget* parent = nullptr);
    void setRole(AppColorRole role);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppIcon _icon;
    int _size;
    AppColorRole _role;
};

} // namespace tervix
