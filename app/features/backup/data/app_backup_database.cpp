/*
 * Maps the backup's questions and records onto the program's database: named meta values and a
 * copy of the whole database. The work is handed to AppDatabase, which gives back a future.
 * Lambdas capture their values by copy, because the caller's references may be gone when they run.
 */
#include "features/backup/data/app_backup_database.h"

#include "core/database/app_database.h"
#include "core/database/meta_values.h"
#include "features/backup/data/database_copy.h"

namespace tervix {

AppBackupDatabase::AppBackupDatabase(std::shared_ptr<AppDatabase> database)
    : _database(std::move(database)) {}

QFuture<BackupMeta> AppBackupDatabase::readMeta() {
    return _database->run([](SqlConnection& c) {
        BackupMeta meta;
        // The qualifier is needed: inside this class, plain readMeta means the member function.
        meta.target = tervix::readMeta(c, BackupMeta::targetName);
        meta.key = tervix::readMeta(c, BackupMeta::keyName);
        meta.slots = tervix::readMeta(c, BackupMeta::slotsName);
        meta.lastSuccess = tervix::readMeta(c, BackupMeta::lastSuccessName);
        meta.lastAttempt = tervix::readMeta(c, BackupMeta::lastAttemptName);
        meta.lastError = tervix::readMeta(c, BackupMeta::lastErrorName);
        return meta;
    });
}

QFuture<void> AppBackupDatabase::setMeta(const QString& key, const QString& value) {
    return _database->setMeta(key, value);
}

QFuture<void> AppBackupDatabase::writeSetup(const QString& keyHex, const QString& slotsJson,
                                            const QString& target) {
    // One transaction, so that a failure cannot leave a new key beside old slots or an old target.
    return _database->transaction([keyHex, slotsJson, target](SqlConnection& c) {
        writeMeta(c, BackupMeta::keyName, keyHex);
        writeMeta(c, BackupMeta::slotsName, slotsJson);
        writeMeta(c, BackupMeta::targetName, target);
    });
}

QFuture<void> AppBackupDatabase::recordSuccess(const QString& time) {
    // The old error goes together with the new success, so that no reader finds both.
    return _database->transaction([time](SqlConnection& c) {
        writeMeta(c, BackupMeta::lastSuccessName, time);
        deleteMeta(c, BackupMeta::lastErrorName);
    });
}

QFuture<void> AppBackupDatabase::copyTo(const QString& path) {
    // Uses run and not transaction, because SQLite refuses VACUUM inside an open transaction.
    return _database->run([path](SqlConnection& c) { database_copy::vacuumInto(c, path); });
}

} // namespace tervix
