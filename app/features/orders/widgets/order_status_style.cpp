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
    case OrderStatus::invoiced:
        break;
    }
    return AppColorRole::statusInvoiced;
}

QColor OrderStatusStyle::color(OrderStatus status, const AppColors& colors) {
    return colors[role(status)];
}

} // namespace tervix
