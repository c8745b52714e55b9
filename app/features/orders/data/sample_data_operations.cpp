/*
 * Inserts the sample orders at most once per database, and later finds and soft-deletes just those
 * orders. seedOnce writes the ids it inserted to the meta table as JSON, beside a marker that
 * blocks a second seeding. presentSampleOrderIds reads the ids back and keeps those whose live row
 * still looks like a sample, and remove works from that list. The functions share no state but the
 * database, reached through the session that each caller passes in.
 */
#include "features/orders/data/sample_data_operations.h"

#include "core/database/meta_values.h"
#include "core/database/rows.h"
#include "features/archive/data/archive_operations.h"
#include "features/archive/domain/archive_keys.h"
#include "features/attachments/data/attachment_operations.h"
#include "features/nc/data/nc_operations.h"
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

// A missing drawing number adds an empty text, so such a key ends in '|'.
QString sampleKey(const QString& customer, const QString& partName,
                  const std::optional<QString>& drawingNumber) {
    return archiveKey(customer) + u'|' + archiveKey(partName) + u'|' +
           (drawingNumber ? archiveKey(*drawingNumber) : QString());
}

QSet<QString> sampleKeys() {
    QSet<QString> keys;
    // The current time only fills the dates of these throwaway orders; the key uses none of them,
    // so each call gives the same set.
    for (const Order& order : sampleOrders(QDateTime::currentDateTime()))
        keys.insert(sampleKey(order.customer, order.partName, order.drawingNumber));
    return keys;
}

QSet<QString> seededIds(SqlConnection& session) {
    QSet<QString> ids;
    const std::optional<QString> stored = readMeta(session, orderIdsKey);
    if (!stored)
        return ids;
    // Text that is no JSON array yields an empty list, so nothing then counts as a sample and
    // nothing is removed.
    const QJsonArray list = QJsonDocument::fromJson(stored->toUtf8()).array();
    for (const QJsonValue& value : list)
        ids.insert(value.toString());
    return ids;
}

} // namespace

bool needsWelcome(SqlConnection& session) {
    if (readMeta(session, welcomeDoneKey))
        return false;
    if (readMeta(session, seededKey))
        return false;
    return !ordersTable.exists(session);
}

bool seedOnce(SqlConnection& session, const Clock& clock, const QList<Order>& orders) {
    if (readMeta(session, seededKey))
        return false;
    QJsonArray ids;
    // Taken by value so that the links can be cleared: a sample goes in unlinked, and
    // linkUnlinkedOrders connects it once all of them are stored.
    for (Order order : orders) {
        order.customerId.reset();
        order.partId.reset();
        orderSql::insert(session, order);
        ids.append(order.id);
    }
    orderSql::linkUnlinkedOrders(session, clock);
    writeMeta(session, orderIdsKey,
              QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)));
    // remove() leaves this marker in place, so samples that were removed are not seeded a second
    // time.
    writeMeta(session, seededKey, orderSql::metaTimeText(clock()));
    return true;
}

QStringList presentSampleOrderIds(SqlConnection& session) {
    const QSet<QString> seeded = seededIds(session);
    QStringList present;
    if (seeded.isEmpty())
        return present;
    const QSet<QString> keys = sampleKeys();
    // Only the four columns named at the end are requested, so the callback must not rely on any
    // other member of the row.
    ordersTable.forEachOnly(
        session, QStringLiteral("WHERE deleted_at IS NULL AND source_mail_id IS NULL"), {},
        [&](OrderRow&& row) {
            // Both tests are needed. The id alone would still accept a sample that the user has
            // rewritten into an order of their own, and the key alone would accept a user's order
            // with the same names. A changed quantity keeps the order a sample; a changed part
            // name takes it out.
            if (seeded.contains(row.id) &&
                keys.contains(sampleKey(row.customer, row.partName, row.drawingNumber)))
                present.append(row.id);
        },
        &OrderRow::id, &OrderRow::customer, &OrderRow::partName, &OrderRow::drawingNumber);
    return present;
}

// The order of the steps matters: the orders are marked deleted first so that they no longer hold
// their parts, and the parts go before the customers because a live part keeps its customer.
int remove(SqlConnection& session, const Clock& clock) {
    const QStringList ids = presentSampleOrderIds(session);
    if (ids.isEmpty())
        return 0;
    const QDateTime now = clock();

    QStringList partIds;
    QStringList customerIds;
    for (const QString& id : ids) {
        // front() needs a row to exist; the id was read through this same session just before.
        const OrderRow row = ordersTable
                                 .selectOnly(session, QStringLiteral("WHERE id = ?"), {id},
                                             &OrderRow::partId, &OrderRow::customerId)
                                 .front();
        if (row.partId && !partIds.contains(*row.partId))
            partIds.append(*row.partId);
        // Several samples share a customer, so each id is collected once.
        if (row.customerId && !customerIds.contains(*row.customerId))
            customerIds.append(*row.customerId);
        OrdersCompanion deleted;
        deleted.deletedAt = std::optional<QDateTime>(now);
        deleted.updatedAt = now;
        ordersTable.update(session, deleted, QStringLiteral("id = ?"), {id});
    }

    // A part stays while a live order or a live file needs it; its NC programs are taken off it.
    for (const QString& partId : partIds) {
        if (ordersTable.exists(session, QStringLiteral("part_id = ? AND deleted_at IS NULL"),
                               {partId}) ||
            attachmentSql::partHasLiveFiles(session, partId))
            continue;
        ncSql::releasePart(session, partId, now);
        archiveSql::softDeletePart(session, partId, now);
    }

    // A customer stays while it has notes or details of its own, a live part or a live contact.
    for (const QString& customerId : customerIds) {
        const std::optional<CustomerRow> customer = archiveSql::customerById(session, customerId);
        // Orders and parts are already changed at this point, so the exception relies on the
        // surrounding transaction to undo them.
        if (!customer)
            throw OrderException(QStringLiteral("Ein Kunde der Beispieldaten fehlt im Archiv."));
        // One filled field is enough to keep the customer.
        const bool hasOwnData = customer->notes || customer->customerNumber || customer->street ||
                                customer->postalCode || customer->city || customer->country ||
                                customer->phone || customer->email || customer->website ||
                                customer->vatId;
        if (hasOwnData || archiveSql::customerHasLiveParts(session, customerId) ||
            archiveSql::customerHasLiveContacts(session, customerId))
            continue;
        archiveSql::softDeleteCustomer(session, customerId, now);
    }
    return static_cast<int>(ids.size());
}

} // namespace tervix::sampleSql
