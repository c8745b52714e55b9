#pragma once

// The sample data's work inside one transaction on the database worker.

#include "core/clock.h"
#include "core/database/sql_connection.h"
#include "features/orders/data/order_exception.h"
#include "features/orders/domain/order.h"

#include <QList>

namespace tervix::sampleSql {

// Meta keys: when the samples were inserted, when the welcome page was completed, and the ids of
// the orders the seeding inserted (a JSON list of texts), so that only those are ever removed.
extern const QString seededKey;
extern const QString welcomeDoneKey;
extern const QString orderIdsKey;

// No welcome_done, no sample_data_seeded, and no order row at all (deleted ones count).
bool needsWelcome(SqlConnection& session);

// Inserts the orders and links them, unless sample data was seeded before on this database.
// Returns whether it inserted.
bool seedOnce(SqlConnection& session, const Clock& clock, const QList<Order>& orders);

// The ids of the seeded orders still present: live, not from a mail, and still carrying the
// customer, part name and drawing number of a sample order (compared by archive key).
QStringList presentSampleOrderIds(SqlConnection& session);

// Soft-deletes the seeded orders still present, then their parts and customers that nothing
// else keeps. Returns how many orders it removed.
int remove(SqlConnection& session, const Clock& clock);

} // namespace tervix::sampleSql
