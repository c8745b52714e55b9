#pragma once

// What the backup service needs of the open database: its meta keys and a consistent copy.

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <optional>

namespace tervix {

// The meta keys of the backup, as stored (all text).
struct BackupMeta {
    static inline const QString keyName = QStringLiteral("backup_key");
    static inline const QString slotsName = QStringLiteral("backup_slots");
    static inline const QString targetName = QStringLiteral("backup_target");
    static inline const QString lastAttemptName = QStringLiteral("backup_last_attempt");
    static inline const QString lastSuccessName = QStringLiteral("backup_last_success");
    static inline const QString lastErrorName = QStringLiteral("backup_last_error");

    std::optional<QString> key;
    std::optional<QString> slots;
    std::optional<QString> target;
    std::optional<QString> lastAttempt;
    std::optional<QString> lastSuccess;
    std::optional<QString> lastError;
};

class BackupDatabase {
public:
    virtual ~BackupDatabase() = default;
    // The six meta keys, read one after another.
    virtual QFuture<BackupMeta> readMeta() = 0;
    virtual QFuture<void> setMeta(const QString& key, const QString& value) = 0;
    // Writes backup_key, backup_slots and backup_target in one transaction, in this order.
    virtual QFuture<void> writeSetup(const QString& keyHex, const QString& slotsJson,
                                     const QString& target) = 0;
    // Writes backup_last_success and deletes backup_last_error.
    virtual QFuture<void> recordSuccess(const QString& time) = 0;
    // A consistent copy of the live database at path ("VACUUM INTO"), encrypted like it.
    virtual QFuture<void> copyTo(const QString& path) = 0;
};

} // namespace tervix
