/*
 * Implements the VaultDatabase interface on top of AppDatabase, so that code using the vault needs
 * to know neither SQL nor the connection. Single calls answer with a future, while
 * watchAttachments gives a feed that goes on delivering the list.
 */
#pragma once

#include "features/attachments/data/vault_database.h"

#include <memory>

namespace tervix {

class AppDatabase;

// The vault's view of the program's encrypted database.
class AppVaultDatabase : public VaultDatabase {
public:
    explicit AppVaultDatabase(std::shared_ptr<AppDatabase> database);

    QFuture<std::optional<QString>> getMeta(const QString& key) override;
    QFuture<QString> setMetaIfAbsent(const QString& key, const QString& value) override;
    QFuture<std::optional<Attachment>> findLiveAttachment(const QString& partId,
                                                          const QString& contentHash) override;
    QFuture<void> insertAttachment(const Attachment& attachment, const QString& contentHash,
                                   const QDateTime& now) override;
    QFuture<void> setAttachmentDeleted(const QString& id, const std::optional<QDateTime>& deletedAt,
                                       const QDateTime& now) override;
    std::shared_ptr<AttachmentFeed> watchAttachments() override;

private:
    // Shared ownership: the database stays alive at least as long as this view does.
    std::shared_ptr<AppDatabase> _database;
};

} // namespace tervix
