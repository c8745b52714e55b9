/*
 * Reads and writes orders on a connection supplied by the caller, converting between table rows
 * and Order values. Reads end in fromRow, which rejects an unknown status; full inserts go through
 * insertRow, and partial changes fill just the columns they touch. Creating, editing and late
 * linking first ask the ArchiveLinker for a customer and a part, then store their ids with the
 * order. The functions open no transaction themselves, so a caller that needs several steps to
 * succeed or fail together has to provide one.
 */
#include "features/orders/data/order_operations.h"

#include "core/database/date_time_codec.h"
#include "core/uuid_v7.h"
#include "features/archive/data/archive_linker.h"
#include "features/orders/data/order_repository.h"

#include <QSet>
#include <algorithm>
#include <limits>
#include <vector>

namespace tervix::orderSql {

namespace {

// No date stays no value, so saving an order without a due date clears the column instead of
// storing an empty text.
std::optional<QString> dueDateText(const std::optional<QDate>& date) {
    return date ? std::optional<QString>(encodeDate(*date)) : std::nullopt;
}

// Fails with OrderException, writing nothing, unless the order exists and is not deleted.
void requireLiveOrder(SqlConnection& session, const QString& id) {
    // Loads the deletion time and no other column, so the remaining fields of these rows hold no
    // stored values.
    const QList<OrderRow> rows =
        ordersTable.selectOnly(session, QStringLiteral("WHERE id = ?"), {id}, &OrderRow::deletedAt);
    if (rows.isEmpty())
        throw OrderException(QStringLiteral("Den Auftrag gibt es nicht mehr."));
    if (rows.front().deletedAt)
        throw OrderException(
            QStringLiteral("Der Auftrag wurde gelöscht und kann nicht mehr geändert werden."));
}

} // namespace

// Takes the row by value so its texts can be moved into the order instead of copied. The status is
// checked before anything is moved. The exception passes through the list readers, so a single row
// with an unknown status makes the whole list fail.
Order fromRow(OrderRow row) {
    const std::optional<OrderStatus> status = orderStatusFromName(row.status);
    if (!status)
        throw OrderException(QStringLiteral("Unbekannter Auftragsstatus „%1“.").arg(row.status));
    Order order;
    order.id = std::move(row.id);
    order.customer = std::move(row.customer);
    order.partName = std::move(row.partName);
    order.drawingNumber = std::move(row.drawingNumber);
    order.quantity = row.quantity;
    order.material = std::move(row.material);
    if (row.dueDate)
        order.dueDate = decodeDate(*row.dueDate);
    order.status = *status;
    order.createdAt = row.createdAt;
    order.updatedAt = row.updatedAt;
    order.customerId = std::move(row.customerId);
    order.partId = std::move(row.partId);
    order.unitPriceCents = row.unitPriceCents;
    order.notes = std::move(row.notes);
    order.sourceMailId = std::move(row.sourceMailId);
    return order;
}

// Leaves out sourceMailId, which setSourceMail writes afterwards, so an order inserted with one
// set does not store it.
OrdersCompanion insertRow(const Order& order) {
    OrdersCompanion row =
        OrdersCompanion::insert(order.id, order.createdAt, order.updatedAt, order.customer,
                                order.partName, order.quantity, orderStatusName(order.status));
    row.drawingNumber = order.drawingNumber;
    row.material = order.material;
    row.dueDate = dueDateText(order.dueDate);
    row.customerId = order.customerId;
    row.partId = order.partId;
    row.unitPriceCents = order.unitPriceCents;
    row.notes = order.notes;
    return row;
}

// Asks for no particular order, so callers that need one must sort.
QList<Order> liveOrders(SqlConnection& session) {
    QList<Order> orders;
    ordersTable.forEach(session, QStringLiteral("WHERE deleted_at IS NULL"), {},
                        [&](OrderRow&& row) { orders.append(fromRow(std::move(row))); });
    return orders;
}

// Counts without converting rows, so a row with an unknown status is counted here although
// liveOrders would fail on it.
qint64 liveOrderCount(SqlConnection& session) {
    return ordersTable.count(session, QStringLiteral("deleted_at IS NULL"));
}

namespace {
// One copy of each text that repeats from order to order: a large order book names the same few
// hundred customers and some thousand parts (with their ids) and a handful of materials again
// and again, and every row read brings its own copy of each.
class SharedTexts {
public:
    // QString shares its buffer between copies. Assigning the stored text makes this order point
    // to that buffer and releases its own, so 500 orders with the material "Stahl" hold one buffer
    // instead of 500. The text reads the same before and after.
    void share(QString& text) {
        if (text.isEmpty())
            return;
        const auto found = _texts.constFind(text);
        if (found != _texts.constEnd())
            text = *found;
        else
            _texts.insert(text);
    }
    void share(std::optional<QString>& text) {
        if (text)
            share(*text);
    }

private:
    QSet<QString> _texts;
};
} // namespace

// Shares the fields that repeat between orders and leaves drawing number and notes alone. The set
// is needed during the read alone; afterwards the orders themselves keep the shared buffers alive.
RowIdOrders liveOrdersWithRowIds(SqlConnection& session) {
    SharedTexts shared;
    return readRowIdList(session, ordersTable, QStringLiteral("deleted_at IS NULL"), nullptr,
                         [&shared](OrderRow&& row) {
                             Order order = fromRow(std::move(row));
                             shared.share(order.customer);
                             shared.share(order.partName);
                             shared.share(order.material);
                             shared.share(order.customerId);
                             shared.share(order.partId);
                             return order;
                         });
}

// Deleted orders are left out even when their rowid is asked for, so the result can be shorter
// than rowIds. Match the entries by the returned rowids, not by position.
RowIdOrders liveOrdersByRowIds(SqlConnection& session, const QList<qint64>& rowIds) {
    return readRowIdList(session, ordersTable, QStringLiteral("deleted_at IS NULL"), &rowIds,
                         fromRow);
}

// Does not filter on deleted_at, so a deleted order is returned as well; no value means that there
// is no row with this id.
std::optional<Order> orderById(SqlConnection& session, const QString& id) {
    std::optional<OrderRow> row = ordersTable.selectOne(session, QStringLiteral("id = ?"), {id});
    if (!row)
        return std::nullopt;
    return fromRow(std::move(*row));
}

namespace {
// Where an order stands in its board column: dated orders by due date (as the order reads it,
// decodeDate), then the undated ones; equal dates in storage order.
struct BoardPlace {
    qint64 day; // Julian day; kUndated for none
    qint64 rowId;
    // The largest possible day puts undated orders last without a special case in the comparison,
    // and keeps them from counting as overdue, since it is not before any real day.
    static constexpr qint64 kUndated = std::numeric_limits<qint64>::max();
    bool operator<(const BoardPlace& other) const {
        return day != other.day ? day < other.day : rowId < other.rowId;
    }
};
} // namespace

// Works in two steps to avoid building every order: a light pass notes the day and rowid of each
// live row, then the few orders to be shown are loaded whole. With perStatus 2 and a column of
// (day 10, row 7), (day 8, row 9) and (undated, row 3), the count is 3, rows 9 and 7 are kept,
// both are loaded in rowid order, and the preview lists 9 before 7. perStatus must not be
// negative.
OrderBoardPreview boardPreview(SqlConnection& session, int perStatus, const QDate& today) {
    OrderBoardPreview preview;
    preview.countedOn = today;
    static_assert(OrderBoardPreview::kStatuses ==
                  int(std::tuple_size_v<std::decay_t<decltype(allOrderStatuses())>>));
    std::array<QByteArray, OrderBoardPreview::kStatuses> names;
    std::array<std::vector<BoardPlace>, OrderBoardPreview::kStatuses> places;
    // Kept as UTF-8 so the pass can compare the stored bytes directly, without making a QString
    // for each row.
    for (OrderStatus status : allOrderStatuses())
        names[std::size_t(orderStatusIndex(status))] = orderStatusName(status).toUtf8();
    const qint64 todayDay = today.toJulianDay();
    // One pass over the live rows reading only what places and counts them; the table has no
    // index to answer a part of it, and a pass per status would read every row six times.
    session.forEach(
        QStringLiteral("SELECT rowid, \"%1\", \"%2\" FROM \"%3\" WHERE deleted_at IS NULL")
            .arg(QLatin1String(detail::columnOf(&OrderRow::status)),
                 QLatin1String(detail::columnOf(&OrderRow::dueDate)), ordersTable.name()),
        {}, [&](const SqlCursor& row) {
            const QByteArrayView status = row.utf8(1);
            const auto named =
                std::find_if(names.begin(), names.end(), [&](const QByteArray& name) {
                    return QByteArrayView(name) == status;
                });
            // A status no order reads as: the whole list fails on it; nothing to show here.
            if (named == names.end())
                return;
            const std::size_t index = std::size_t(named - names.begin());
            std::optional<QDate> due;
            if (const std::optional<QByteArrayView> stored = row.utf8OrNull(2))
                due = decodeDateUtf8(*stored);
            const qint64 day = due ? due->toJulianDay() : BoardPlace::kUndated;
            places[index].push_back(BoardPlace{day, row.int64(0)});
            // An order due today is not overdue; one due yesterday is, if its status counts as
            // open. The index was assigned through orderStatusIndex, so this lookup relies on
            // allOrderStatuses() being in the same order.
            if (day < todayDay && isOpenStatus(allOrderStatuses()[index]))
                ++preview.overdue;
        });
    QList<qint64> shownRowIds;
    for (std::size_t index = 0; index < places.size(); ++index) {
        std::vector<BoardPlace>& column = places[index];
        // Counted before the column is cut, so the number covers all its orders and not just those
        // shown.
        preview.counts[index] = int(column.size());
        // Limited to the column's size, so a short column is shown whole: 5 wanted of 3 gives 3.
        // Sorting only as far as the shown part saves ordering the rest, which is dropped at once.
        const auto shown = column.begin() + std::min<qsizetype>(perStatus, column.size());
        std::partial_sort(column.begin(), shown, column.end());
        column.erase(shown, column.end());
        for (const BoardPlace& place : column)
            shownRowIds.append(place.rowId);
    }
    // Then the shown orders whole, by rowid.
    std::sort(shownRowIds.begin(), shownRowIds.end());
    // Both lists of the result run in parallel: the item at a position belongs to the rowid at the
    // same position.
    const RowIdOrders shownOrders = liveOrdersByRowIds(session, shownRowIds);
    const QList<qint64>& readRowIds = shownOrders.rowIds;
    for (std::size_t index = 0; index < places.size(); ++index) {
        for (const BoardPlace& place : places[index]) {
            // The binary search needs readRowIds in ascending order. The comparison after it is
            // required because lower_bound gives the next larger rowid when the wanted one is
            // absent. Going through places again restores the order by due date, which loading by
            // rowid had lost.
            const auto found = std::lower_bound(readRowIds.begin(), readRowIds.end(), place.rowId);
            if (found != readRowIds.end() && *found == place.rowId)
                preview.firstOrders[index].append(shownOrders.items.at(found - readRowIds.begin()));
        }
    }
    return preview;
}

void insert(SqlConnection& session, const Order& order) {
    ordersTable.insert(session, insertRow(order));
}

// Links first, because the new row stores the ids the linker returns. Both work on the normalized
// input, so the archive and the order see the same spelling. The returned order is the one built
// here, not read back from the table.
Order create(SqlConnection& session, const Clock& clock, const OrderInput& input) {
    const OrderInput n = input.normalized();
    // Read once, so a new order has equal creation and change times.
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
    requireLiveOrder(session, id);

    const OrderInput n = input.normalized();
    const QDateTime now = clock();
    const ArchiveLink link =
        ArchiveLinker(session, clock).resolve(n.customer, n.drawingNumber, n.material, n.partName);
    // Holds the fields a user can edit, the links and the change time. Creation time and source
    // mail are not set here, so an edit does not touch them. An empty due date is written too and
    // removes the earlier one.
    OrdersCompanion edited;
    edited.customer = n.customer;
    edited.partName = n.partName;
    edited.drawingNumber = n.drawingNumber;
    edited.quantity = n.quantity;
    edited.material = n.material;
    edited.dueDate = dueDateText(n.dueDate);
    edited.status = orderStatusName(n.status);
    edited.updatedAt = now;
    edited.customerId = std::optional<QString>(link.customerId);
    edited.partId = std::optional<QString>(link.partId);
    edited.unitPriceCents = n.unitPriceCents;
    edited.notes = n.notes;
    ordersTable.update(session, edited, QStringLiteral("id = ?"), {id});
}

// Gives orders without a part their archive links. Deleted orders are included, since the
// condition looks at part_id alone. An order that has received a part is no longer selected on a
// later run.
void linkUnlinkedOrders(SqlConnection& session, const Clock& clock) {
    QList<OrderRow> orders = ordersTable.selectOnly(
        session, QStringLiteral("WHERE part_id IS NULL"), {}, &OrderRow::id, &OrderRow::customer,
        &OrderRow::partName, &OrderRow::drawingNumber, &OrderRow::material, &OrderRow::createdAt);
    // Oldest first by the instant: times written under different offsets do not sort as text.
    std::stable_sort(orders.begin(), orders.end(), [](const OrderRow& a, const OrderRow& b) {
        // Compares instants: 10:00 at an offset of two hours is 08:00 UTC and comes before 09:00
        // UTC, though its text sorts after it. Orders of the same instant keep the order in which
        // they were read.
        return a.createdAt.toMSecsSinceEpoch() < b.createdAt.toMSecsSinceEpoch();
    });

    // One linker serves the whole loop, in the mode that reads the archive once, unlike the single
    // saves above, which make a new one each time.
    ArchiveLinker linker(session, clock, ArchiveReads::once);
    for (const OrderRow& order : orders) {
        const ArchiveLink link =
            linker.resolve(order.customer, order.drawingNumber, order.material, order.partName);
        // Sets no change time, so linking does not make old orders look recently edited.
        OrdersCompanion linked;
        linked.customerId = std::optional<QString>(link.customerId);
        linked.partId = std::optional<QString>(link.partId);
        ordersTable.update(session, linked, QStringLiteral("id = ?"), {order.id});
    }
}

// Does not check that the order exists: an unknown id matches no row and passes silently. The
// second condition leaves an order that already has this status alone, so moving it to the same
// column does not renew its change time.
void setStatus(SqlConnection& session, const Clock& clock, const QString& id, OrderStatus status) {
    OrdersCompanion moved;
    moved.status = orderStatusName(status);
    moved.updatedAt = clock();
    ordersTable.update(session, moved, QStringLiteral("id = ? AND status <> ?"),
                       {id, orderStatusName(status)});
}

// Replaces any earlier source mail and leaves the change time as it was, because noting the origin
// is not an edit of the order.
void setSourceMail(SqlConnection& session, const QString& id, const QString& mailId) {
    OrdersCompanion source;
    source.sourceMailId = std::optional<QString>(mailId);
    ordersTable.update(session, source, QStringLiteral("id = ?"), {id});
}

// One mail can have led to several orders. The id decides between equal creation times, so the
// list comes in the same order on each call.
QList<Order> ordersFromMail(SqlConnection& session, const QString& mailId) {
    QList<Order> orders;
    ordersTable.forEach(session,
                        QStringLiteral("WHERE deleted_at IS NULL AND source_mail_id = ? "
                                       "ORDER BY created_at, id"),
                        {mailId}, [&](OrderRow&& row) { orders.append(fromRow(std::move(row))); });
    return orders;
}

// The row stays in the table and is merely marked, so orderById still finds it, while the live
// lists skip it and update refuses it.
void softDelete(SqlConnection& session, const Clock& clock, const QString& id) {
    OrdersCompanion deleted;
    deleted.deletedAt = std::optional<QDateTime>(clock());
    deleted.updatedAt = clock();
    ordersTable.update(session, deleted, QStringLiteral("id = ?"), {id});
}

void restore(SqlConnection& session, const Clock& clock, const QString& id) {
    OrdersCompanion restored;
    restored.deletedAt = std::optional<QDateTime>(null);
    restored.updatedAt = clock();
    ordersTable.update(session, restored, QStringLiteral("id = ?"), {id});
}

// Copies a part's new name into the orders linked to it, deleted ones included. Orders that
// already carry the name are skipped and keep their change time. The time comes from the caller,
// so it can match that of the caller's other writes.
void carryPartName(SqlConnection& session, const QString& partId, const QString& name,
                   const QDateTime& now) {
    OrdersCompanion change;
    change.partName = name;
    change.updatedAt = now;
    ordersTable.update(session, change, QStringLiteral("part_id = ? AND part_name <> ?"),
                       {partId, name});
}

// Finds the orders by the customer's id and not by the old name, so an order without a link keeps
// its text even if the name was the same.
void carryCustomerName(SqlConnection& session, const QString& customerId, const QString& name,
                       const QDateTime& now) {
    OrdersCompanion change;
    change.customer = name;
    change.updatedAt = now;
    ordersTable.update(session, change, QStringLiteral("customer_id = ? AND customer <> ?"),
                       {customerId, name});
}

// Writes the clock reading as it stands in the value, without converting it or noting an offset:
// five past seven in local time and in UTC both give "07:05:00.000" after the date. Text stored
// this way does not tell which of the two it was.
QString metaTimeText(const QDateTime& value) {
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace tervix::orderSql
