/*
 * Draws three small shared widgets: a text that signals clicks, a card with a header row and a
 * painted icon. The card builds its header from the icon widget, its title and an optional action,
 * then leaves an empty column below for its users to fill.
 */
#include "features/archive/widgets/archive_ui.h"

#include "design/app_colors.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tervix {

ClickableText::ClickableText(const QString& text, TextStyle style, QWidget* parent)
    : AppText(text, style, parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickableText::mouseReleaseEvent(QMouseEvent* event) {
    AppText::mouseReleaseEvent(event);
    // The click counts on release, so a press dragged off the text and let go outside emits
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

SectionCard::SectionCard(AppIcon icon, const QString& title, QWidget* action, QWidget* parent)
    : Card(parent), _title(new AppText(title, TextStyle::titleMedium)), _content(new QVBoxLayout) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(new IconLabel(icon, 20, AppColorRole::textSecondary));
    header->addWidget(_title, 1);
    if (action)
        header->addWidget(action);
    body()->addLayout(header);
    body()->addSpacing(8);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(0);
    body()->addLayout(_content);
}

IconLabel::IconLabel(AppIcon icon, int size, AppColorRole role, QWidget* parent)
    : QWidget(parent), _icon(icon), _size(size), _role(role) {
    setFixedSize(size, size);
}

void IconLabel::setRole(AppColorRole role) {
    _role = role;
    update();
}

void IconLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The role is turned into a colour at each paint, so after a change of colours a repaint is
    // enough.
    paintIcon(p, QRectF(rect()), _icon, AppColors::current()[_role], _size);
}

} // namespace tervix
