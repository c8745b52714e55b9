#pragma once

// The table of part files (attachments) on the database worker, inside a run or transaction:
// what the vault's database view does and what other features may ask. No other feature writes
// SQL against this table.

#include "core/database/rows.h"
#include "core/database/sql_connection.h"
#include "features/attachments/domain/attachment.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace tervix::attachmentSql {

// The file from its row; an unknown kind fails with InvalidDataException.
Attachment fromRow(const AttachmentRow& row);

// The live files of all parts, newest first.
QList<Attachment> liveFiles(SqlConnection& session);
// The live files of one part, by file name.
QList<Attachment> liveFilesOfPart(SqlConnection& session, const QString& partId);
// Whether the part has a live file.
bool partHasLiveFiles(SqlConnection& session, const QString& partId);
// The oldest live file of the part with this content hash.
std::optional<Attachment> findLive(SqlConnection& session, const QString& partId,
                                   const QString& contentHash);

// Inserts the row; created_at and updated_at are now.
void insert(SqlConnection& session, const Attachment& attachment, const QString& contentHash,
            const QDateTime& now);
// Sets deleted_at (none: live again) and updated_at = now.
void setDeleted(SqlConnection& session, const QString& id,
                const std::optional<QDateTime>& deletedAt, const QDateTime& now);

} // namespace tervix::attachmentSql
