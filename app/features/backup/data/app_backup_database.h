/*
 * Puts AppDatabase behind the BackupDatabase interface, so that the backup depends on a few named
 * operations. The object keeps no data of its own; results and failures arrive through the
 * returned futures.
 */
#pragma once

#include "features/backup/data/backup_database.h"

#include <memory>

namespace tervix {

class AppDatabase;

// The backup's view of the program's encrypted database.
class AppBackupDatabase : public BackupDatabase {
public:
    explicit AppBackupDatabase(std::shared_ptr<AppDatabase> database);

    QFuture<BackupMeta> readMeta() override;
    QFuture<void> setMeta(const QString& key, const QString& value) override;
    QFuture<void> writeSetup(const QString& keyHex, const QString& slotsJson,
                             const QString& target) override;
    QFuture<void> recordSuccess(const QString& time) override;
    QFuture<void> copyTo(const QString& path) override;

private:
    // Shared ownership: the database object lives at least as long as this one.
    std::shared_ptr<AppDatabase> _database;
};

} // namespace tervix
