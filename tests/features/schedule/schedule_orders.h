#pragma once

// Orders for the schedule tests: only what the schedule looks at is set.

#include "features/orders/domain/order.h"

#include <QStringList>
#include <optional>

namespace tervix::testing {

inline Order order(const QString& part, std::optional<QDate> due,
                   OrderStatus status = OrderStatus::inProgress) {
    Order o;
    o.id = part;
    o.customer = QStringLiteral("Kunde");
    o.partName = part;
    o.quantity = 1;
    o.dueDate = due;
    o.status = status;
    return o;
}

inline QStringList partNames(const QList<Order>& orders) {
    QStringList names;
    for (const Order& o : orders)
        names << o.partName;
    return names;
}

} // namespace tervix::testing
