/*
 * Reads and writes the attachments table through the typed table object, on a connection that the
 * caller provides. Deleting is a mark in deleted_at, so the readers here each ask for rows where
 * it is NULL. The readers that return files go through liveFilesWhere, which turns rows into
 * Attachment values with fromRow.
 */
#include "features/attachments/data/attachment_operations.h"

#include "core/database/database_errors.h"

namespace tervix::attachmentSql {

namespace {

// Adds no condition of its own: the tail must itself contain "deleted_at IS NULL", or deleted
// files are returned too. One row with an unknown kind makes the whole query fail, since fromRow
// throws inside the loop.
QList<Attachment> liveFilesWhere(SqlConnection& session, const QString& tail, const SqlArgs& args) {
    QList<Attachment> files;
    // The five columns listed are exactly those fromRow reads; a field added there has to be added
    // here as well.
    attachmentsTable.forEachOnly(
        session, tail, args, [&](AttachmentRow&& row) { files.append(fromRow(row)); },
        &AttachmentRow::id, &AttachmentRow::partId, &AttachmentRow::kind, &AttachmentRow::fileName,
        &AttachmentRow::size);
    return files;
}

} // namespace

Attachment fromRow(const AttachmentRow& row) {
    const std::optional<AttachmentKind> kind = AttachmentKind::fromName(row.kind);
    if (!kind)
        throw InvalidDataException(QStringLiteral("attachments"), QStringLiteral("kind"),
                                   QStringLiteral("„%1“ ist keine Dateiart").arg(row.kind));
    return Attachment{row.id, row.partId, *kind, row.fileName, row.size};
}

QList<Attachment> liveFiles(SqlConnection& session) {
    return liveFilesWhere(session,
                          QStringLiteral("WHERE deleted_at IS NULL ORDER BY created_at DESC"), {});
}

QList<Attachment> liveFilesOfPart(SqlConnection& session, const QString& partId) {
    return liveFilesWhere(
        session, QStringLiteral("WHERE part_id = ? AND deleted_at IS NULL ORDER BY file_name ASC"),
        {partId});
}

bool partHasLiveFiles(SqlConnection& session, const QString& partId) {
    // Takes a bare condition without WHERE, unlike the tails passed to liveFilesWhere.
    return attachmentsTable.exists(session, QStringLiteral("part_id = ? AND deleted_at IS NULL"),
                                   {partId});
}

std::optional<Attachment> findLive(SqlConnection& session, const QString& partId,
                                   const QString& contentHash) {
    // With several live copies of one content, the oldest one is named.
    const QList<Attachment> found =
        liveFilesWhere(session,
                       QStringLiteral("WHERE part_id = ? AND content_hash = ? AND deleted_at IS "
                                      "NULL ORDER BY created_at LIMIT 1"),
                       {partId, contentHash});
    if (found.isEmpty())
        return std::nullopt;
    return found.front();
}

void insert(SqlConnection& session, const Attachment& attachment, const QString& contentHash,
            const QDateTime& now) {
    // The kind is stored as its name, the text that fromRow later looks up with fromName.
    attachmentsTable.insert(
        session, AttachmentsCompanion::insert(attachment.id, now, now, attachment.partId,
                                              attachment.kind.name(), attachment.fileName,
                                              attachment.size, contentHash));
}

void setDeleted(SqlConnection& session, const QString& id,
                const std::optional<QDateTime>& deletedAt, const QDateTime& now) {
    // The change carries just these two fields; an empty deletedAt is written as NULL, which
    // brings the file back into the live queries.
    AttachmentsCompanion change;
    change.deletedAt = deletedAt;
    change.updatedAt = now;
    attachmentsTable.update(session, change, QStringLiteral("id = ?"), {id});
}

} // namespace tervix::attachmentSql
