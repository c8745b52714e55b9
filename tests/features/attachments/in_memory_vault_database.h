/*
 * Answers each call at once with a finished future, from a map for the meta values and a list for
 * the attachment rows. Inserting and deleting change the list and then call publish(), which
 * rebuilds the live rows as a whole and sets them on the one feed that every watcher shares.
 * Deleting only stamps a row, so it stays in the list and can come back.
 */
#pragma once

// A stand-in for the database in vault tests: the meta table and the attachments rows in memory,
// with a change stream that is fed after every write.

#include "features/attachments/data/vault_database.h"

#include <QMap>

namespace tervix::testing {

class InMemoryVaultDatabase : public VaultDatabase {
public:
    struct Row {
        Attachment attachment;
        QString contentHash;
        QDateTime createdAt;
        QDateTime updatedAt;
        std::optional<QDateTime> deletedAt;
    };

    QFuture<std::optional<QString>> getMeta(const QString& key) override {
        const auto it = meta.constFind(key);
        return QtFuture::makeReadyFuture(it == meta.constEnd() ? std::optional<QString>()
                                                               : std::optional<QString>(*it));
    }
    QFuture<QString> setMetaIfAbsent(const QString& key, const QString& value) override {
        // Counts calls, not new keys: two calls for one key give 2, while the value of the first
        // call stays and is returned to both.
        ++metaInserts;
        if (!meta.contains(key))
            meta.insert(key, value);
        return QtFuture::makeReadyFuture(meta.value(key));
    }
    QFuture<std::optional<Attachment>> findLiveAttachment(const QString& partId,
                                                          const QString& hash) override {
        for (const Row& row : rows) {
            if (!row.deletedAt && row.attachment.partId == partId && row.contentHash == hash)
                return QtFuture::makeReadyFuture(std::optional<Attachment>(row.attachment));
        }
        return QtFuture::makeReadyFuture(std::optional<Attachment>());
    }
    QFuture<void> insertAttachment(const Attachment& attachment, const QString& hash,
                                   const QDateTime& now) override {
        rows.append(Row{attachment, hash, now, now, std::nullopt});
        publish();
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> setAttachmentDeleted(const QString& id, const std::optional<QDateTime>& deletedAt,
                                       const QDateTime& now) override {
        // An empty deletedAt brings the row back. createdAt is left alone, so a restored row
        // returns to its old place in the order.
        for (Row& row : rows) {
            if (row.attachment.id == id) {
                row.deletedAt = deletedAt;
                row.updatedAt = now;
            }
        }
        publish();
        return QtFuture::makeReadyFuture();
    }
    std::shared_ptr<AttachmentFeed> watchAttachments() override {
        // Publishing first gives the feed a value even when nothing has been written yet.
        publish();
        return feed;
    }

    void publish() {
        QList<Row> live;
        for (const Row& row : rows) {
            if (!row.deletedAt)
                live.append(row);
        }
        // Newest first; rows with the same createdAt keep the order of their insertion.
        std::stable_sort(live.begin(), live.end(),
                         [](const Row& a, const Row& b) { return a.createdAt > b.createdAt; });
        QList<Attachment> list;
        for (const Row& row : live)
            list.append(row.attachment);
        feed->setValue(AsyncValue<QList<Attachment>>::data(list));
    }

    QMap<QString, QString> meta;
    QList<Row> rows;
    int metaInserts = 0;
    std::shared_ptr<AttachmentFeed> feed = std::make_shared<AttachmentFeed>();
};

} // namespace tervix::testing
