#include "features/archive/data/archive_operations.h"

namespace tervix::archiveSql {

std::optional<CustomerRow> customerById(SqlConnection& session, const QString& id) {
    return customersTable.selectOne(session, QStringLiteral("id = ?"), {id});
}

std::optional<PartRow> partById(SqlConnection& session, const QString& id) {
    return partsTable.selectOne(session, QStringLiteral("id = ?"), {id});
}

bool customerHasLiveParts(SqlConnection& session, const QString& customerId) {
    return partsTable.exists(session, QStringLiteral("customer_id = ? AND deleted_at IS NULL"),
                             {customerId});
}

bool customerHasLiveContacts(SqlConnection& session, const QString& customerId) {
    return customerContactsTable.exists(
        session, QStringLiteral("customer_id = ? AND deleted_at IS NULL"), {customerId});
}

void softDeletePart(SqlConnection& session, const QString& partId, const QDateTime& now) {
    PartsCompanion deleted;
    deleted.deletedAt = std::optional<QDateTime>(now);
    deleted.updatedAt = now;
    partsTable.update(session, deleted, QStringLiteral("id = ?"), {partId});
}

void softDeleteCustomer(SqlConnection& session, const QString& customerId, const QDateTime& now) {
    CustomersCompanion deleted;
    deleted.deletedAt = std::optional<QDateTime>(now);
    deleted.updatedAt = now;
    customersTable.update(session, deleted, QStringLiteral("id = ?"), {customerId});
}

} // namespace tervix::archiveSql
