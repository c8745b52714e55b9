#pragma once

// The order book's reads and writes as they run on the database worker, through the typed table
// ordersTable. The repository wraps each in a run or a transaction; the schema upgrade and the
// sample data use the same functions.

#include "core/clock.h"
#include "core/database/rows.h"
#include "core/database/sql_connection.h"
#include "features/orders/data/order_exception.h"
#include "features/orders/domain/order.h"

#include <QList>
#include <QStringList>

namespace tervix {

struct OrderBoardPreview;

namespace orderSql {

// An order from its row. An unknown status name fails with OrderException; a due date that is
// not a stored calendar date reads as none.
Order fromRow(OrderRow row);
// The row of a new order: every column of the order but deleted_at and source_mail_id.
OrdersCompanion insertRow(const Order& order);

// The live orders in the table's storage order.
QList<Order> liveOrders(SqlConnection& session);

// The same with each order's rowid; the storage order is ascending rowid.
using RowIdOrders = RowIdList<Order>;
RowIdOrders liveOrdersWithRowIds(SqlConnection& session);
// The live orders among the rows with these rowids, ascending by rowid; rows that are gone or
// deleted are not in the result.
RowIdOrders liveOrdersByRowIds(SqlConnection& session, const QList<qint64>& rowIds);
std::optional<Order> orderById(SqlConnection& session, const QString& id);
// The board's first screen: the first `perStatus` live orders of each status in board order, the
// live orders of each status and the open ones overdue on `today`. One pass over the status and
// due date of the live rows, then the shown orders whole by rowid.
OrderBoardPreview boardPreview(SqlConnection& session, int perStatus, const QDate& today);
// The number of orders that are not deleted (the restore shows it for a backup's database).
qint64 liveOrderCount(SqlConnection& session);

// Inserts the order (insertRow).
void insert(SqlConnection& session, const Order& order);

// Normalises, links and inserts a new order; returns it.
Order create(SqlConnection& session, const Clock& clock, const OrderInput& input);

// Normalises, links and writes the editable fields. Fails with OrderException, writing nothing,
// when the order does not exist or was deleted.
void update(SqlConnection& session, const Clock& clock, const QString& id, const OrderInput& input);

// Links every order without a part (deleted ones too) to its archive customer and part, oldest
// first by the instant of its creation, writing only customer_id and part_id. Reads only the
// columns an order had from the first schema on, so the upgrade from version 1 can run it.
void linkUnlinkedOrders(SqlConnection& session, const Clock& clock);

void setStatus(SqlConnection& session, const Clock& clock, const QString& id, OrderStatus status);

// Records the mail an order came from (source_mail_id, this column only).
void setSourceMail(SqlConnection& session, const QString& id, const QString& mailId);
// The live orders that came from the mail, oldest first.
QList<Order> ordersFromMail(SqlConnection& session, const QString& mailId);
void softDelete(SqlConnection& session, const Clock& clock, const QString& id);
void restore(SqlConnection& session, const Clock& clock, const QString& id);

// Carries a renamed part or customer into its orders (deleted ones too): every order of the part
// (or customer) whose part name (or customer text) differs gets the new one and updated_at = now.
void carryPartName(SqlConnection& session, const QString& partId, const QString& name,
                   const QDateTime& now);
void carryCustomerName(SqlConnection& session, const QString& customerId, const QString& name,
                       const QDateTime& now);

// A local time as the text of a meta value: ISO-8601 without zone.
QString metaTimeText(const QDateTime& value);

} // namespace orderSql

} // namespace tervix
