#pragma once

// The NC program library's tables (nc_programs, nc_versions) as other features may reach them,
// on the database worker inside their caller's run or transaction. No other feature writes SQL
// against these tables.

#include "core/database/sql_connection.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tervix::ncSql {

// The paths of the part's programs that are not deleted and not missing, sorted by path.
QStringList programPathsOfPart(SqlConnection& session, const QString& partId);

// Takes every program off the part: no part, not assigned by hand, updated now.
void releasePart(SqlConnection& session, const QString& partId, const QDateTime& now);

} // namespace tervix::ncSql
