#pragma once

// The archive's own tables (customers, parts, customer_contacts) as other features may reach
// them, on the database worker inside their caller's run or transaction. No other feature writes
// SQL against these tables.

#include "core/database/rows.h"
#include "core/database/sql_connection.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace tervix::archiveSql {

// The row with the id, deleted or not; none when there is none.
std::optional<CustomerRow> customerById(SqlConnection& session, const QString& id);
std::optional<PartRow> partById(SqlConnection& session, const QString& id);

// Whether the customer has a part, or a contact, that is not deleted.
bool customerHasLiveParts(SqlConnection& session, const QString& customerId);
bool customerHasLiveContacts(SqlConnection& session, const QString& customerId);

// The live customers (id, name and mail address only), in the table's order.
QList<CustomerRow> liveCustomers(SqlConnection& session);
// The customer id and mail address of every live contact that has an address, in the table's
// order.
QList<std::pair<QString, QString>> liveContactEmails(SqlConnection& session);

// Sets deleted_at and updated_at to now.
void softDeletePart(SqlConnection& session, const QString& partId, const QDateTime& now);
void softDeleteCustomer(SqlConnection& session, const QString& customerId, const QDateTime& now);

} // namespace tervix::archiveSql
