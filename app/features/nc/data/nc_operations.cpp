/*
 * Reads and clears the link between programs and a part through the session the caller passes in,
 * so both functions take part in the caller's run or transaction and start none of their own.
 */
#include "features/nc/data/nc_operations.h"

#include "core/database/rows.h"

namespace tervix::ncSql {

QStringList programPathsOfPart(SqlConnection& session, const QString& partId) {
    QStringList paths;
    ncProgramsTable.forEachOnly(
        session,
        QStringLiteral(
            "WHERE part_id = ? AND deleted_at IS NULL AND missing = 0 ORDER BY path ASC"),
        {partId}, [&](NcProgramRow&& row) { paths.append(row.path); }, &NcProgramRow::path);
    return paths;
}

// Deleted and missing programs are released as well, as the condition names only the part. A part
// without programs leaves the table unchanged.
void releasePart(SqlConnection& session, const QString& partId, const QDateTime& now) {
    NcProgramsCompanion released;
    released.partId = std::optional<QString>(null);
    released.assignedManually = false;
    released.updatedAt = now;
    ncProgramsTable.update(session, released, QStringLiteral("part_id = ?"), {partId});
}

} // namespace tervix::ncSql
