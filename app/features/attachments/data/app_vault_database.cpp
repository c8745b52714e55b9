#include "features/attachments/data/app_vault_database.h"

#include "core/database/app_database.h"
#include "core/database/database_errors.h"

namespace tervix {

namespace {

const QString attachmentColumns =
    QStringLiteral("\"id\", \"part_id\", \"kind\", \"file_name\", \"size\"");

Attachment attachmentOf(const SqlCursor& row) {
    const QString kindName = row.text(2);
    const std::optional<AttachmentKind> kind = AttachmentKind::fromName(kindName);
    if (!kind)
        throw InvalidDataException(QStringLiteral("attachments"), QStringLiteral("kind"),
                                   QStringLiteral("„%1“ ist keine Dateiart").arg(kindName));
    return Attachment{row.text(0), row.text(1), *kind, row.text(3), row.int64(4)};
}

} // namespace

AppVaultDatabase::AppVaultDatabase(std::shared_ptr<AppDatabase> database)
    : _database(std::move(database)) {}

QFuture<std::optional<QString>> AppVaultDatabase::getMeta(const QString& key) {
    return _database->getMeta(key);
}

QFuture<QString> AppVaultDatabase::setMetaIfAbsent(const QString& key, const QString& value) {
    return _database->transaction([key, value](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO \"app_meta\" (\"key\", \"value\") VALUES (?, ?) "
                                 "ON CONFLICT (\"key\") DO NOTHING"),
                  {key, value});
        return c
            .selectValue(QStringLiteral("SELECT \"value\" FROM \"app_meta\" WHERE \"key\" = ?"),
                         {key})
            .value_or(QVariant())
            .toString();
    });
}

QFuture<std::optional<Attachment>> AppVaultDatabase::findLiveAttachment(const QString& partId,
                                                                        const QString& hash) {
    return _database->run([partId, hash](SqlConnection& c) {
        std::optional<Attachment> found;
        // With several live copies of one content, the oldest one is named.
        c.forEach(QStringLiteral("SELECT ") + attachmentColumns +
                      QStringLiteral(" FROM \"attachments\" WHERE \"part_id\" = ? AND "
                                     "\"content_hash\" = ? AND \"deleted_at\" IS NULL "
                                     "ORDER BY \"created_at\" LIMIT 1"),
                  {partId, hash}, [&](const SqlCursor& row) { found = attachmentOf(row); });
        return found;
    });
}

QFuture<void> AppVaultDatabase::insertAttachment(const Attachment& attachment,
                                                 const QString& contentHash, const QDateTime& now) {
    return _database->customStatement(
        QStringLiteral("INSERT INTO \"attachments\" (\"id\", \"created_at\", \"updated_at\", "
                       "\"part_id\", \"kind\", \"file_name\", \"size\", \"content_hash\") "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {attachment.id, now, now, attachment.partId, attachment.kind.name(), attachment.fileName,
         attachment.size, contentHash});
}

QFuture<void> AppVaultDatabase::setAttachmentDeleted(const QString& id,
                                                     const std::optional<QDateTime>& deletedAt,
                                                     const QDateTime& now) {
    return _database->customStatement(
        QStringLiteral("UPDATE \"attachments\" SET \"deleted_at\" = ?, \"updated_at\" = ? "
                       "WHERE \"id\" = ?"),
        {deletedAt ? QVariant(*deletedAt) : QVariant(), now, id});
}

std::shared_ptr<AttachmentFeed> AppVaultDatabase::watchAttachments() {
    auto query = _database->watch([](SqlConnection& c) {
        QList<Attachment> list;
        c.forEach(QStringLiteral("SELECT ") + attachmentColumns +
                      QStringLiteral(" FROM \"attachments\" WHERE \"deleted_at\" IS NULL "
                                     "ORDER BY \"created_at\" DESC"),
                  {}, [&](const SqlCursor& row) { list.append(attachmentOf(row)); });
        return list;
    });
    auto feed = std::make_shared<AttachmentFeed>();
    auto* raw = query.get();
    QObject::connect(raw, &WatchedQueryBase::changed, feed.get(), [feed = feed.get(), raw] {
        feed->setValue(AsyncValue<QList<Attachment>>::data(*raw->value()));
    });
    QObject::connect(raw, &WatchedQueryBase::failed, feed.get(),
                     [feed = feed.get()](const QString& message) {
                         feed->setValue(AsyncValue<QList<Attachment>>::error(message));
                     });
    feed->keep(query);
    return feed;
}

} // namespace tervix
