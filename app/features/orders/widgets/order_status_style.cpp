/*
 * Maps order status and due urgency to palette roles through fixed switches; color() then looks
 * the status role up in the palette it is given, so the mapping itself does not depend on the
 * theme.
 */
#include "features/orders/widgets/order_status_style.h"

namespace tervix {

AppColorRole OrderStatusStyle::role(OrderStatus status) {
    switch (status) {
    case OrderStatus::inquiry:
        return AppColorRole::statusInquiry;
    case OrderStatus::quote:
        return AppColorRole::statusQuote;
    case OrderStatus::inProgress:
        return AppColorRole::statusInProgress;
    case OrderStatus::done:
        return AppColorRole::statusDone;
    case OrderStatus::delivered:
        return AppColorRole::statusDelivered;
    // Leaves the switch for the final return, which also covers values outside the enum. Without a
    // default label, compilers can warn about an unhandled new status.
    case OrderStatus::invoiced:
        break;
    }
    return AppColorRole::statusInvoiced;
}

AppColorRole OrderStatusStyle::urgencyRole(DueUrgency urgency) {
    switch (urgency) {
    case DueUrgency::normal:
        return AppColorRole::textSecondary;
    case DueUrgency::soon:
        return AppColorRole::warning;
    case DueUrgency::overdue:
        return AppColorRole::danger;
    case DueUrgency::none:
        break;
    }
    return AppColorRole::textMuted;
}

QColor OrderStatusStyle::color(OrderStatus status, const AppColors& colors) {
    return colors[role(status)];
}

} // namespace tervix
