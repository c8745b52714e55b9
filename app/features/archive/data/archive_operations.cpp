/*
 * Small single-statement queries and soft deletes on the archive tables, run on the session the
 * caller passes in, so they join whatever transaction it has open. Deleting only stamps the row,
 * which is why the list and existence queries test deleted_at while the lookups by id do not.
 */
#include "features/archive/data/archive_operations.h"

namespace tervix::archiveSql {

std::optional<CustomerRow> customerById(SqlConnection& session, const QString& id) {
    return customersTable.selectOne(session, QStringLiteral("id = ?"), {id});
}

std::optional<PartRow> partById(SqlConnection& session, const QString& id) {
    return partsTable.selectOne(session, QStringLiteral("id = ?"), {id});
}

// exists takes the bare condition, while selectOnly and forEachOnly take a clause that begins with
// WHERE.
bool customerHasLiveParts(SqlConnection& session, const QString& customerId) {
    return partsTable.exists(session, QStringLiteral("customer_id = ? AND deleted_at IS NULL"),
                             {customerId});
}

bool customerHasLiveContacts(SqlConnection& session, const QString& customerId) {
    return customerContactsTable.exists(
        session, QStringLiteral("customer_id = ? AND deleted_at IS NULL"), {customerId});
}

QList<CustomerRow> liveCustomers(SqlConnection& session) {
    return customersTable.selectOnly(session, QStringLiteral("WHERE deleted_at IS NULL"), {},
                                     &CustomerRow::id, &CustomerRow::name, &CustomerRow::email);
}

QList<std::pair<QString, QString>> liveContactEmails(SqlConnection& session) {
    QList<std::pair<QString, QString>> emails;
    // Only the contact's own deleted_at is tested, so a live contact of a deleted customer is
    // listed too.
    customerContactsTable.forEachOnly(
        session, QStringLiteral("WHERE deleted_at IS NULL AND email IS NOT NULL"), {},
        [&](ContactRow&& row) {
            emails.append({row.customerId, row.email.value_or(QString())});
        },
        &ContactRow::customerId, &ContactRow::email);
    return emails;
}

// The caller supplies the time, so several rows deleted in one run can share a stamp. A second
// call on the same part overwrites the first deletion time.
void softDeletePart(SqlConnection& session, const QString& partId, const QDateTime& now) {
    PartsCompanion deleted;
    deleted.deletedAt = std::optional<QDateTime>(now);
    deleted.updatedAt = now;
    partsTable.update(session, deleted, QStringLiteral("id = ?"), {partId});
}

// Parts and contacts of the customer are not touched; customerHasLiveParts and
// customerHasLiveContacts tell a caller whether some remain.
void softDeleteCustomer(SqlConnection& session, const QString& customerId, const QDateTime& now) {
    CustomersCompanion deleted;
    deleted.deletedAt = std::optional<QDateTime>(now);
    deleted.updatedAt = now;
    customersTable.update(session, deleted, QStringLiteral("id = ?"), {customerId});
}

} // namespace tervix::archiveSql
