/*
 * Carries the vault's database calls over to the shared AppDatabase. Apart from getMeta, which is
 * passed straight on, each method packs its arguments into a lambda that gets a SqlConnection and
 * leaves the SQL to attachmentSql or writeMetaIfAbsent. Results and failures come back through the
 * returned future, or for watchAttachments through a feed that is set again at each change.
 */
#include "features/attachments/data/app_vault_database.h"

#include "core/database/app_database.h"
#include "core/database/meta_values.h"
#include "features/attachments/data/attachment_operations.h"

namespace tervix {

AppVaultDatabase::AppVaultDatabase(std::shared_ptr<AppDatabase> database)
    : _database(std::move(database)) {}

QFuture<std::optional<QString>> AppVaultDatabase::getMeta(const QString& key) {
    return _database->getMeta(key);
}

QFuture<QString> AppVaultDatabase::setMetaIfAbsent(const QString& key, const QString& value) {
    // A transaction rather than a plain run, so that looking for the key and writing it are one
    // step for other writers.
    return _database->transaction(
        [key, value](SqlConnection& c) { return writeMetaIfAbsent(c, key, value); });
}

QFuture<std::optional<Attachment>> AppVaultDatabase::findLiveAttachment(const QString& partId,
                                                                        const QString& hash) {
    // The lambda copies its arguments, because the caller's references may be gone by the time it
    // runs.
    return _database->run(
        [partId, hash](SqlConnection& c) { return attachmentSql::findLive(c, partId, hash); });
}

QFuture<void> AppVaultDatabase::insertAttachment(const Attachment& attachment,
                                                 const QString& contentHash, const QDateTime& now) {
    return _database->run([attachment, contentHash, now](SqlConnection& c) {
        attachmentSql::insert(c, attachment, contentHash, now);
    });
}

QFuture<void> AppVaultDatabase::setAttachmentDeleted(const QString& id,
                                                     const std::optional<QDateTime>& deletedAt,
                                                     const QDateTime& now) {
    return _database->run([id, deletedAt, now](SqlConnection& c) {
        attachmentSql::setDeleted(c, id, deletedAt, now);
    });
}

std::shared_ptr<AttachmentFeed> AppVaultDatabase::watchAttachments() {
    auto query = _database->watch([](SqlConnection& c) { return attachmentSql::liveFiles(c); });
    auto feed = std::make_shared<AttachmentFeed>();
    auto* raw = query.get();
    // The feed is the context object, so its end cuts the connection and the raw feed pointer
    // cannot dangle. A shared pointer here would tie feed and query into a cycle.
    QObject::connect(raw, &WatchedQueryBase::changed, feed.get(), [feed = feed.get(), raw] {
        feed->setValue(AsyncValue<QList<Attachment>>::data(*raw->value()));
    });
    QObject::connect(raw, &WatchedQueryBase::failed, feed.get(),
                     [feed = feed.get()](const QString& message) {
                         feed->setValue(AsyncValue<QList<Attachment>>::error(message));
                     });
    // The lambdas hold plain pointers, so the feed has to take the query along; the local pointer
    // ends with this method.
    feed->keep(query);
    return feed;
}

} // namespace tervix
