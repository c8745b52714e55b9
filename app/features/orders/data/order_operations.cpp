#include "features/orders/data/order_operations.h"

#include "features/archive/data/archive_linker.h"
#include "features/orders/data/uuid_v7.h"

namespace tervix::orderSql {

const QString selectColumns = QStringLiteral(
    "id, customer, part_name, drawing_number, quantity, material, due_date, status, created_at, "
    "updated_at, customer_id, part_id, unit_price_cents, notes, source_mail_id");

namespace {

QVariant dueDateValue(const std::optional<QDate>& date) {
    return date ? QVariant(date->toString(QStringLiteral("yyyy-MM-dd"))) : QVariant();
}

} // namespace

Order fromRow(const QVariantList& row) {
    Order order;
    order.id = row.at(0).toString();
    order.customer = row.at(1).toString();
    order.partName = row.at(2).toString();
    order.drawingNumber = optionalText(row.at(3));
    order.quantity = row.at(4).toLongLong();
    order.material = optionalText(row.at(5));
    if (!row.at(6).isNull()) {
        const QDate due = QDate::fromString(row.at(6).toString(), QStringLiteral("yyyy-MM-dd"));
        if (due.isValid())
            order.dueDate = due;
    }
    const QString statusName = row.at(7).toString();
    const std::optional<OrderStatus> status = orderStatusFromName(statusName);
    if (!status)
        throw OrderException(QStringLiteral("Unbekannter Auftragsstatus „%1“.").arg(statusName));
    order.status = *status;
    order.createdAt = dateTimeFromColumn(row.at(8).toString());
    order.updatedAt = dateTimeFromColumn(row.at(9).toString());
    order.customerId = optionalText(row.at(10));
    order.partId = optionalText(row.at(11));
    if (!row.at(12).isNull())
        order.unitPriceCents = row.at(12).toLongLong();
    order.notes = optionalText(row.at(13));
    order.sourceMailId = optionalText(row.at(14));
    return order;
}

QList<Order> liveOrders(OrderSqlSession& session) {
    const auto rows = session.select(QStringLiteral("SELECT ") + selectColumns +
                                     QStringLiteral(" FROM orders WHERE deleted_at IS NULL"));
    QList<Order> orders;
    orders.reserve(static_cast<qsizetype>(rows.size()));
    for (const QVariantList& row : rows)
        orders.append(fromRow(row));
    return orders;
}

std::optional<Order> orderById(OrderSqlSession& session, const QString& id) {
    const auto rows = session.select(QStringLiteral("SELECT ") + selectColumns +
                                         QStringLiteral(" FROM orders WHERE id = ?"),
                                     {id});
    if (rows.empty())
        return std::nullopt;
    return fromRow(rows.front());
}

void insert(OrderSqlSession& session, const Order& order) {
    session.execute(
        QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, part_name, "
                       "drawing_number, quantity, material, due_date, status, customer_id, "
                       "part_id, unit_price_cents, notes) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {order.id, dateTimeColumnText(order.createdAt), dateTimeColumnText(order.updatedAt),
         order.customer, order.partName, optionalValue(order.drawingNumber), order.quantity,
         optionalValue(order.material), dueDateValue(order.dueDate), orderStatusName(order.status),
         optionalValue(order.customerId), optionalValue(order.partId),
         optionalValue(order.unitPriceCents), optionalValue(order.notes)});
}

Order create(OrderSqlSession& session, const Clock& clock, const OrderInput& input) {
    const OrderInput n = input.normalized();
    const QDateTime now = clock();
    const ArchiveLink link =
        ArchiveLinker(session, clock).resolve(n.customer, n.drawingNumber, n.material, n.partName);
    Order order;
    order.id = newUuidV7();
    order.customer = n.customer;
    order.partName = n.partName;
    order.drawingNumber = n.drawingNumber;
    order.quantity = n.quantity;
    order.material = n.material;
    order.dueDate = n.dueDate;
    order.status = n.status;
    order.createdAt = now;
    order.updatedAt = now;
    order.customerId = link.customerId;
    order.partId = link.partId;
    order.unitPriceCents = n.unitPriceCents;
    order.notes = n.notes;
    insert(session, order);
    return order;
}

void update(OrderSqlSession& session, const Clock& clock, const QString& id,
            const OrderInput& input) {
    // Checked before linking, so a refused save leaves the archive untouched too.
    const auto rows =
        session.select(QStringLiteral("SELECT deleted_at FROM orders WHERE id = ?"), {id});
    if (rows.empty())
        throw OrderException(QStringLiteral("Den Auftrag gibt es nicht mehr."));
    if (!rows.front().at(0).isNull())
        throw OrderException(
            QStringLiteral("Der Auftrag wurde gelöscht und kann nicht mehr geändert werden."));

    const OrderInput n = input.normalized();
    const QDateTime now = clock();
    const ArchiveLink link =
        ArchiveLinker(session, clock).resolve(n.customer, n.drawingNumber, n.material, n.partName);
    session.execute(
        QStringLiteral("UPDATE orders SET customer = ?, part_name = ?, drawing_number = ?, "
                       "quantity = ?, material = ?, due_date = ?, status = ?, updated_at = ?, "
                       "customer_id = ?, part_id = ?, unit_price_cents = ?, notes = ? "
                       "WHERE id = ?"),
        {n.customer, n.partName, optionalValue(n.drawingNumber), n.quantity,
         optionalValue(n.material), dueDateValue(n.dueDate), orderStatusName(n.status),
         dateTimeColumnText(now), link.customerId, link.partId, optionalValue(n.unitPriceCents),
         optionalValue(n.notes), id});
}

void setStatus(OrderSqlSession& session, const Clock& clock, const QString& id,
               OrderStatus status) {
    session.execute(
        QStringLiteral("UPDATE orders SET status = ?, updated_at = ? WHERE id = ? AND status <> ?"),
        {orderStatusName(status), dateTimeColumnText(clock()), id, orderStatusName(status)});
}

void softDelete(OrderSqlSession& session, const Clock& clock, const QString& id) {
    const QString deletedAt = dateTimeColumnText(clock());
    const QString updatedAt = dateTimeColumnText(clock());
    session.execute(QStringLiteral("UPDATE orders SET deleted_at = ?, updated_at = ? WHERE id = ?"),
                    {deletedAt, updatedAt, id});
}

void restore(OrderSqlSession& session, const Clock& clock, const QString& id) {
    session.execute(
        QStringLiteral("UPDATE orders SET deleted_at = NULL, updated_at = ? WHERE id = ?"),
        {dateTimeColumnText(clock()), id});
}

std::optional<QString> meta(OrderSqlSession& session, const QString& key) {
    const auto rows =
        session.select(QStringLiteral("SELECT value FROM app_meta WHERE key = ?"), {key});
    if (rows.empty())
        return std::nullopt;
    return rows.front().at(0).toString();
}

void setMeta(OrderSqlSession& session, const QString& key, const QString& value) {
    session.execute(QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?) "
                                   "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
                    {key, value});
}

QString metaTimeText(const QDateTime& value) {
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace tervix::orderSql
