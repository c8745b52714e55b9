#pragma once

#include "features/orders/domain/order.h"

#include <QDateTime>
#include <QList>

namespace tervix {

// The fourteen built-in sample orders of six fictional customers, dated relative to now: due
// dates are today plus a number of days, creation times now minus whole 24-hour days. Each has a
// new id; none is linked yet.
QList<Order> sampleOrders(const QDateTime& now);

} // namespace tervix
