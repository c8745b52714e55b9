/*
 * Draws one order as a clickable line and reports its activation by mouse or keyboard through one
 * signal. All texts and colours are fixed in the constructor from the order and the given time;
 * there is no setter, so a changed order or a new day needs a new row. The row keeps its own copy
 * of the order, which it sends with the signal and which the page compares to decide whether the
 * row can stay. Afterwards only the highlight changes, from hover and focus.
 */
#include "features/schedule/widgets/schedule_row.h"

#include "core/formatting.h"
#include "design/app_colors.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_text.h"
#include "features/orders/widgets/order_status_style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tervix {

namespace {

AppText* text(const QString& value, TextStyle style, AppColorRole role, QWidget* parent) {
    auto* label = new AppText(value, style, parent);
    label->setColorRole(role);
    return label;
}

} // namespace

ScheduleRow::ScheduleRow(const Order& order, const QDateTime& now, QWidget* parent)
    : QWidget(parent), _order(order) {
    setAttribute(Qt::WA_Hover);
    // Tab reaches the row, but a click does not give it the focus, so no highlight remains after
    // the mouse has left.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    const DueInfo due = DueInfo::of(order, now);
    const AppColorRole dueColor = OrderStatusStyle::urgencyRole(due.urgency);
    if (due.tooltip)
        setToolTip(*due.tooltip);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);

    auto* dateColumn = new QWidget(this);
    // The same width in every row lines up the part names below each other, whether or not an
    // order has a date.
    dateColumn->setFixedWidth(64);
    auto* dateLayout = new QVBoxLayout(dateColumn);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    dateLayout->setSpacing(0);
    if (order.dueDate) {
        dateLayout->addWidget(
            text(weekdayShort(*order.dueDate), TextStyle::labelMedium, dueColor, dateColumn));
        auto* day = text(formatDate(*order.dueDate), TextStyle::titleSmall, dueColor, dateColumn);
        day->setWeight(QFont::DemiBold);
        dateLayout->addWidget(day);
    } else {
        dateLayout->addWidget(
            text(QStringLiteral("–"), TextStyle::titleSmall, dueColor, dateColumn));
    }
    dateLayout->addStretch();
    row->addWidget(dateColumn);

    auto* middle = new QVBoxLayout();
    middle->setSpacing(2);
    auto* part = text(order.partName, TextStyle::bodyMedium, AppColorRole::textPrimary, this);
    part->setWeight(QFont::DemiBold);
    part->setElided(true);
    middle->addWidget(part);
    // Customer and quantity are always listed, material and drawing number only if set, so the
    // joined line has no empty places between its dots.
    QStringList details{order.customer, QString::number(order.quantity) + QStringLiteral(" Stk.")};
    if (order.material)
        details << *order.material;
    if (order.drawingNumber)
        details << QStringLiteral("Zeichnung ") + *order.drawingNumber;
    auto* detail = text(details.join(QStringLiteral(" · ")), TextStyle::bodySmall,
                        AppColorRole::textSecondary, this);
    detail->setElided(true);
    middle->addWidget(detail);
    // The stretch gives the middle the spare width; its two texts are elided when that is too
    // little.
    row->addLayout(middle, 1);

    auto* right = new QVBoxLayout();
    right->setSpacing(4);
    auto* badge = new AppBadge(orderStatusLabel(order.status), OrderStatusStyle::role(order.status),
                               icons::none, this);
    right->addWidget(badge, 0, Qt::AlignRight);
    // Overdue orders give a negative difference and pass as well. Seen on the 10th, an order due
    // on the 16th (6) or the 8th (-2) gets the label, one due on the 17th (7) does not.
    if (order.dueDate && daysBetween(now.date(), *order.dueDate) <= 6) {
        auto* label = text(due.label, TextStyle::labelMedium, dueColor, this);
        label->setWeight(QFont::DemiBold);
        right->addWidget(label, 0, Qt::AlignRight);
    }
    right->addStretch();
    row->addLayout(right);
}

void ScheduleRow::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even if the pointer has left it; the
    // position check lets the user cancel by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated(_order);
    QWidget::mouseReleaseEvent(event);
}

void ScheduleRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        Q_EMIT activated(_order);
        // A handled key ends here; other keys go to the base class, which passes them on to the
        // parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScheduleRow::paintEvent(QPaintEvent*) {
    // Otherwise nothing is painted and the card's surface shows through. Focus needs no handler of
    // its own, as QWidget repaints on focus changes by default.
    if (!_hovered && !hasFocus())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::of(this).surfaceSunken());
}

void ScheduleRow::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ScheduleRow::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

} // namespace tervix
