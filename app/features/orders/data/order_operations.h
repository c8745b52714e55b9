#pragma once

// The order book's writes as they run inside one transaction on the database worker. The
// repository wraps each in a transaction; the schema upgrade and the sample data use the same
// functions.

#include "core/clock.h"
#include "core/database/sql_connection.h"
#include "features/orders/data/order_exception.h"
#include "features/orders/domain/order.h"

#include <QList>
#include <QStringList>

namespace tervix {

namespace orderSql {

// The columns read for an Order, in the order fromRow expects.
extern const QString selectColumns;

// Maps a row of the orders table, read by column name, to an Order. An unknown status name or
// a missing column fails the read.
Order fromRow(const SqlRow& row);

// The live orders in the table's storage order.
QList<Order> liveOrders(SqlConnection& session);
std::optional<Order> orderById(SqlConnection& session, const QString& id);

// Inserts the order with all columns of the insert mapping (source_mail_id and deleted_at stay
// NULL).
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
void softDelete(SqlConnection& session, const Clock& clock, const QString& id);
void restore(SqlConnection& session, const Clock& clock, const QString& id);

// Meta values inside a transaction (app_meta).
std::optional<QString> meta(SqlConnection& session, const QString& key);
void setMeta(SqlConnection& session, const QString& key, const QString& value);

// A local time as the text of a meta value: ISO-8601 without zone.
QString metaTimeText(const QDateTime& value);

} // namespace orderSql

} // namespace tervix
