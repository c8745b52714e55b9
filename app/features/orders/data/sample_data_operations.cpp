#include "features/orders/data/sample_data_operations.h"

#include "core/database/date_time_codec.h"
#include "features/archive/domain/archive_keys.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/sample_orders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace tervix::sampleSql {

const QString seededKey = QStringLiteral("sample_data_seeded");
const QString welcomeDoneKey = QStringLiteral("welcome_done");
const QString orderIdsKey = QStringLiteral("sample_data_order_ids");

namespace {

QString sampleKey(const QString& customer, const QString& partName,
                  const std::optional<QString>& drawingNumber) {
    return archiveKey(customer) + u'|' + archiveKey(partName) + u'|' +
           (drawingNumber ? archiveKey(*drawingNumber) : QString());
}

QSet<QString> sampleKeys() {
    QSet<QString> keys;
    for (const Order& order : sampleOrders(QDateTime::currentDateTime()))
        keys.insert(sampleKey(order.customer, order.partName, order.drawingNumber));
    return keys;
}

QSet<QString> seededIds(SqlConnection& session) {
    QSet<QString> ids;
    const std::optional<QString> stored = orderSql::meta(session, orderIdsKey);
    if (!stored)
        return ids;
    const QJsonArray list = QJsonDocument::fromJson(stored->toUtf8()).array();
    for (const QJsonValue& value : list)
        ids.insert(value.toString());
    return ids;
}

} // namespace

bool needsWelcome(SqlConnection& session) {
    if (orderSql::meta(session, welcomeDoneKey))
        return false;
    if (orderSql::meta(session, seededKey))
        return false;
    return session.select(QStringLiteral("SELECT 1 FROM orders LIMIT 1")).isEmpty();
}

bool seedOnce(SqlConnection& session, const Clock& clock, const QList<Order>& orders) {
    if (orderSql::meta(session, seededKey))
        return false;
    QJsonArray ids;
    for (Order order : orders) {
        order.customerId.reset();
        order.partId.reset();
        orderSql::insert(session, order);
        ids.append(order.id);
    }
    orderSql::linkUnlinkedOrders(session, clock);
    orderSql::setMeta(session, orderIdsKey,
                      QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)));
    orderSql::setMeta(session, seededKey, orderSql::metaTimeText(clock()));
    return true;
}

QStringList presentSampleOrderIds(SqlConnection& session) {
    const QSet<QString> seeded = seededIds(session);
    QStringList present;
    if (seeded.isEmpty())
        return present;
    const QSet<QString> keys = sampleKeys();
    const auto rows =
        session.select(QStringLiteral("SELECT id, customer, part_name, drawing_number FROM orders "
                                      "WHERE deleted_at IS NULL AND source_mail_id IS NULL"));
    for (const SqlRow& row : rows) {
        const QString id = row.value(0).toString();
        if (seeded.contains(id) &&
            keys.contains(sampleKey(row.value(1).toString(), row.value(2).toString(),
                                    optionalText(row.value(3)))))
            present.append(id);
    }
    return present;
}

int remove(SqlConnection& session, const Clock& clock) {
    const QStringList ids = presentSampleOrderIds(session);
    if (ids.isEmpty())
        return 0;
    const QString now = encodeDateTime(clock());

    QStringList partIds;
    QStringList customerIds;
    for (const QString& id : ids) {
        const auto rows = session.select(
            QStringLiteral("SELECT part_id, customer_id FROM orders WHERE id = ?"), {id});
        const SqlRow& row = rows.front();
        if (!row.value(0).isNull() && !partIds.contains(row.value(0).toString()))
            partIds.append(row.value(0).toString());
        if (!row.value(1).isNull() && !customerIds.contains(row.value(1).toString()))
            customerIds.append(row.value(1).toString());
        session.execute(
            QStringLiteral("UPDATE orders SET deleted_at = ?, updated_at = ? WHERE id = ?"),
            {now, now, id});
    }

    for (const QString& partId : partIds) {
        const bool used =
            !session
                 .select(QStringLiteral("SELECT 1 FROM orders WHERE part_id = ? AND "
                                        "deleted_at IS NULL LIMIT 1"),
                         {partId})
                 .empty() ||
            !session
                 .select(QStringLiteral("SELECT 1 FROM attachments WHERE part_id = ? AND "
                                        "deleted_at IS NULL LIMIT 1"),
                         {partId})
                 .empty();
        if (used)
            continue;
        session.execute(QStringLiteral("UPDATE nc_programs SET part_id = NULL, "
                                       "assigned_manually = 0, updated_at = ? WHERE part_id = ?"),
                        {now, partId});
        session.execute(
            QStringLiteral("UPDATE parts SET deleted_at = ?, updated_at = ? WHERE id = ?"),
            {now, now, partId});
    }

    for (const QString& customerId : customerIds) {
        const auto rows = session.select(
            QStringLiteral("SELECT notes, customer_number, street, postal_code, city, country, "
                           "phone, email, website, vat_id FROM customers WHERE id = ?"),
            {customerId});
        if (rows.size() != 1)
            throw OrderException(QStringLiteral("Ein Kunde der Beispieldaten fehlt im Archiv."));
        bool keep = false;
        for (const QVariant& value : rows.front().values())
            keep = keep || !value.isNull();
        keep = keep ||
               !session
                    .select(QStringLiteral("SELECT 1 FROM parts WHERE customer_id = ? AND "
                                           "deleted_at IS NULL LIMIT 1"),
                            {customerId})
                    .empty() ||
               !session
                    .select(QStringLiteral("SELECT 1 FROM customer_contacts WHERE customer_id = ? "
                                           "AND deleted_at IS NULL LIMIT 1"),
                            {customerId})
                    .empty();
        if (keep)
            continue;
        session.execute(
            QStringLiteral("UPDATE customers SET deleted_at = ?, updated_at = ? WHERE id = ?"),
            {now, now, customerId});
    }
    return static_cast<int>(ids.size());
}

} // namespace tervix::sampleSql
