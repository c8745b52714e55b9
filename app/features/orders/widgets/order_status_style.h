#pragma once

// The colour of each order status: one status role of the palette per status, so the board, the
// editor's chips, the schedule rows and the archive's order lists colour a status alike.

#include "design/app_colors.h"
#include "features/orders/domain/order.h"

namespace tervix {

struct OrderStatusStyle {
    static AppColorRole role(OrderStatus status);
    static QColor color(OrderStatus status, const AppColors& colors);
    // The colour of a due label: muted without a date, red when overdue, amber when due soon.
    static AppColorRole urgencyRole(DueUrgency urgency);
};

} // namespace tervix
