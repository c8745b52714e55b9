/*
 * Describes one table in two shapes: a complete row as read, and a companion whose values are set
 * one by one for writing. Both expose a fields() tuple that ties column name, camelCase name and
 * member together, and both list the same nine columns in the same order. The table object at the
 * end joins the two shapes with the schema entry, and the enum names give the kind column its text
 * form.
 */
#pragma once

// Row and companion of the table "attachments" (the files of a part). Its kind is the file
// vault's AttachmentKind, stored by name.

#include "core/database/rows.h"
#include "features/attachments/domain/attachment_kind.h"

namespace tervix {

// from() and index() pass the enumerator's number through unchanged, and from() does no range
// check. The order of names() therefore has to follow the enumerator numbers: a kind with number 1
// pairs with "photo".
template <> struct EnumNames<AttachmentKind> {
    static constexpr const char* type = "AttachmentKind";
    static const QStringList& names() {
        static const QStringList list{QStringLiteral("drawing"), QStringLiteral("photo"),
                                      QStringLiteral("other")};
        return list;
    }
    static AttachmentKind from(int index) { return AttachmentKind(AttachmentKind::Value(index)); }
    static int index(AttachmentKind v) { return int(AttachmentKind::Value(v)); }
};

struct AttachmentRow : RowBase<AttachmentRow> {
    static constexpr const char* className = "AttachmentRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString partId;
    AttachmentKind kind = AttachmentKind::other;
    QString fileName;
    // The initial 0 matters, because a default-constructed row would otherwise hold an
    // indeterminate size.
    qint64 size = 0;
    QString contentHash;

    // A new column needs a member and an entry here, and the same pair in the companion.
    static constexpr auto fields() {
        return std::make_tuple(field("id", "id", &AttachmentRow::id),
                               field("created_at", "createdAt", &AttachmentRow::createdAt),
                               field("updated_at", "updatedAt", &AttachmentRow::updatedAt),
                               field("deleted_at", "deletedAt", &AttachmentRow::deletedAt),
                               field("part_id", "partId", &AttachmentRow::partId),
                               field("kind", "kind", &AttachmentRow::kind),
                               field("file_name", "fileName", &AttachmentRow::fileName),
                               field("size", "size", &AttachmentRow::size),
                               field("content_hash", "contentHash", &AttachmentRow::contentHash));
    }
    bool operator==(const AttachmentRow&) const = default;
};

struct AttachmentsCompanion : CompanionBase<AttachmentsCompanion> {
    static constexpr const char* className = "AttachmentsCompanion";
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    // Two layers: the Value tells whether the column was set, and the optional inside tells
    // whether it was set to null.
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> partId;
    Value<AttachmentKind> kind;
    Value<QString> fileName;
    Value<qint64> size;
    Value<QString> contentHash;

    // The insert form: every column that is NOT NULL without a default.
    static AttachmentsCompanion insert(const QString& id, const QDateTime& createdAt,
                                       const QDateTime& updatedAt, const QString& partId,
                                       AttachmentKind kind, const QString& fileName, qint64 size,
                                       const QString& contentHash) {
        // deletedAt is the one member left unset. Several neighbouring parameters share a type, so
        // swapping createdAt and updatedAt would still compile.
        AttachmentsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.partId = partId;
        c.kind = kind;
        c.fileName = fileName;
        c.size = size;
        c.contentHash = contentHash;
        return c;
    }
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &AttachmentsCompanion::id),
            field("created_at", "createdAt", &AttachmentsCompanion::createdAt),
            field("updated_at", "updatedAt", &AttachmentsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &AttachmentsCompanion::deletedAt),
            field("part_id", "partId", &AttachmentsCompanion::partId),
            field("kind", "kind", &AttachmentsCompanion::kind),
            field("file_name", "fileName", &AttachmentsCompanion::fileName),
            field("size", "size", &AttachmentsCompanion::size),
            field("content_hash", "contentHash", &AttachmentsCompanion::contentHash));
    }
    bool operator==(const AttachmentsCompanion&) const = default;
};

// As an inline variable this is one object for the whole program, however many files include the
// header.
inline const Table<AttachmentRow, AttachmentsCompanion> attachmentsTable{&tables::attachments};

} // namespace tervix
