#include "features/orders/data/order_operations.h"

#include "core/database/date_time_codec.h"
#include "core/database/rows.h"
#include "core/uuid_v7.h"
#include "features/archive/data/archive_linker.h"

#include <algorithm>
#include <array>

namespace tervix::orderSql {

const QString selectColumns = QStringLiteral(
    "id, customer, part_name, drawing_number, quantity, material, due_date, status, created_at, "
    "updated_at, customer_id, part_id, unit_price_cents, notes, source_mail_id");

namespace {

QVariant dueDateValue(const std::optional<QDate>& date) {
    return date ? QVariant(*date) : QVariant();
}

} // namespace

namespace {

// The columns an Order is read from, in one place so that a row set finds their positions once.
constexpr std::array<const char*, 15> kOrderColumns{
    "id",          "customer", "part_name",        "drawing_number", "quantity",
    "material",    "due_date", "status",           "created_at",     "updated_at",
    "customer_id", "part_id",  "unit_price_cents", "notes",          "source_mail_id"};

enum Column : std::size_t {
    cId,
    cCustomer,
    cPartName,
    cDrawing,
    cQuantity,
    cMaterial,
    cDue,
    cStatus,
    cCreated,
    cUpdated,
    cCustomerId,
    cPartId,
    cPrice,
    cNotes,
    cSourceMail
};

// Where each column stands in the rows of one result; a missing column fails the read.
struct ColumnPositions {
    std::array<int, kOrderColumns.size()> at{};

    explicit ColumnPositions(const SqlRow& row) {
        const QStringList& columns = row.columns();
        for (std::size_t i = 0; i < kOrderColumns.size(); ++i) {
            const qsizetype index = columns.indexOf(QLatin1String(kOrderColumns[i]));
            if (index < 0)
                row.value(QString::fromLatin1(kOrderColumns[i])); // throws: the column is missing
            at[i] = static_cast<int>(index);
        }
    }
};

Order fromRow(const SqlRow& row, const ColumnPositions& columns) {
    auto at = [&](Column column) { return row.value(columns.at[column]); };
    Order order;
    order.id = at(cId).toString();
    order.customer = at(cCustomer).toString();
    order.partName = at(cPartName).toString();
    order.drawingNumber = optionalText(at(cDrawing));
    order.quantity = at(cQuantity).toLongLong();
    order.material = optionalText(at(cMaterial));
    const QVariant due = at(cDue);
    if (!due.isNull())
        order.dueDate = decodeDate(due.toString());
    const QString statusName = at(cStatus).toString();
    const std::optional<OrderStatus> status = orderStatusFromName(statusName);
    if (!status)
        throw OrderException(QStringLiteral("Unbekannter Auftragsstatus „%1“.").arg(statusName));
    order.status = *status;
    order.createdAt = decodeDateTime(at(cCreated).toString()).value_or(QDateTime());
    order.updatedAt = decodeDateTime(at(cUpdated).toString()).value_or(QDateTime());
    order.customerId = optionalText(at(cCustomerId));
    order.partId = optionalText(at(cPartId));
    const QVariant price = at(cPrice);
    if (!price.isNull())
        order.unitPriceCents = price.toLongLong();
    order.notes = optionalText(at(cNotes));
    order.sourceMailId = optionalText(at(cSourceMail));
    return order;
}

} // namespace

Order fromRow(const SqlRow& row) {
    return fromRow(row, ColumnPositions(row));
}

QList<Order> liveOrders(SqlConnection& session) {
    const auto rows = session.select(QStringLiteral("SELECT ") + selectColumns +
                                     QStringLiteral(" FROM orders WHERE deleted_at IS NULL"));
    QList<Order> orders;
    if (rows.isEmpty())
        return orders;
    orders.reserve(rows.size());
    const ColumnPositions columns(rows.front());
    for (const SqlRow& row : rows)
        orders.append(fromRow(row, columns));
    return orders;
}

std::optional<Order> orderById(SqlConnection& session, const QString& id) {
    const auto rows = session.select(QStringLiteral("SELECT ") + selectColumns +
                                         QStringLiteral(" FROM orders WHERE id = ?"),
                                     {id});
    if (rows.isEmpty())
        return std::nullopt;
    return fromRow(rows.front());
}

void insert(SqlConnection& session, const Order& order) {
    session.execute(
        QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, part_name, "
                       "drawing_number, quantity, material, due_date, status, customer_id, "
                       "part_id, unit_price_cents, notes) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {order.id, order.createdAt, order.updatedAt, order.customer, order.partName,
         optionalValue(order.drawingNumber), order.quantity, optionalValue(order.material),
         dueDateValue(order.dueDate), orderStatusName(order.status),
         optionalValue(order.customerId), optionalValue(order.partId),
         optionalValue(order.unitPriceCents), optionalValue(order.notes)});
}

Order create(SqlConnection& session, const Clock& clock, const OrderInput& input) {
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

void update(SqlConnection& session, const Clock& clock, const QString& id,
            const OrderInput& input) {
    // Checked before linking, so a refused save leaves the archive untouched too.
    const auto rows =
        session.select(QStringLiteral("SELECT deleted_at FROM orders WHERE id = ?"), {id});
    if (rows.isEmpty())
        throw OrderException(QStringLiteral("Den Auftrag gibt es nicht mehr."));
    if (!rows.front().value(0).isNull())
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
         encodeDateTime(now), link.customerId, link.partId, optionalValue(n.unitPriceCents),
         optionalValue(n.notes), id});
}

void linkUnlinkedOrders(SqlConnection& session, const Clock& clock) {
    QList<OrderRow> orders = ordersTable.selectOnly(
        session, QStringLiteral("WHERE part_id IS NULL"), {}, &OrderRow::id, &OrderRow::customer,
        &OrderRow::partName, &OrderRow::drawingNumber, &OrderRow::material, &OrderRow::createdAt);
    // Oldest first by the instant: times written under different offsets do not sort as text.
    std::stable_sort(orders.begin(), orders.end(), [](const OrderRow& a, const OrderRow& b) {
        return a.createdAt.toMSecsSinceEpoch() < b.createdAt.toMSecsSinceEpoch();
    });

    ArchiveLinker linker(session, clock, ArchiveReads::once);
    for (const OrderRow& order : orders) {
        const ArchiveLink link =
            linker.resolve(order.customer, order.drawingNumber, order.material, order.partName);
        OrdersCompanion linked;
        linked.customerId = std::optional<QString>(link.customerId);
        linked.partId = std::optional<QString>(link.partId);
        ordersTable.update(session, linked, QStringLiteral("id = ?"), {order.id});
    }
}

void setStatus(SqlConnection& session, const Clock& clock, const QString& id, OrderStatus status) {
    session.execute(
        QStringLiteral("UPDATE orders SET status = ?, updated_at = ? WHERE id = ? AND status <> ?"),
        {orderStatusName(status), encodeDateTime(clock()), id, orderStatusName(status)});
}

void softDelete(SqlConnection& session, const Clock& clock, const QString& id) {
    const QString deletedAt = encodeDateTime(clock());
    const QString updatedAt = encodeDateTime(clock());
    session.execute(QStringLiteral("UPDATE orders SET deleted_at = ?, updated_at = ? WHERE id = ?"),
                    {deletedAt, updatedAt, id});
}

void restore(SqlConnection& session, const Clock& clock, const QString& id) {
    session.execute(
        QStringLiteral("UPDATE orders SET deleted_at = NULL, updated_at = ? WHERE id = ?"),
        {encodeDateTime(clock()), id});
}

std::optional<QString> meta(SqlConnection& session, const QString& key) {
    const auto rows =
        session.select(QStringLiteral("SELECT value FROM app_meta WHERE key = ?"), {key});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.front().value(0).toString();
}

void setMeta(SqlConnection& session, const QString& key, const QString& value) {
    session.execute(QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?) "
                                   "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
                    {key, value});
}

QString metaTimeText(const QDateTime& value) {
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace tervix::orderSql
