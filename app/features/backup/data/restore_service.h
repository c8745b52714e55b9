#pragma once

// Brings a backup file back in two phases. Unlocking runs while the program works normally: the
// data key is opened with the password or the recovery code, the database copy and the sealed
// files are extracted beside the data, the copy is re-keyed to this PC's database key, checked
// and its orders counted. Applying runs as the action of the restart hook, while the database is
// closed: the current data move aside under time-stamped names and the prepared ones take their
// places. Nothing is deleted.

#include "core/clock.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/data/restore_swap.h"
#include "features/backup/domain/backup_manifest.h"
#include "features/backup/domain/key_slot.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tervix {

class SecretStore;

// Key bytes that are wiped when the last holder lets them go.
class SecretBytes {
public:
    explicit SecretBytes(QByteArray bytes);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const QByteArray& bytes() const { return _bytes; }

private:
    QByteArray _bytes;
};

struct PreparedRestore {
    QString databaseFile; // "wiederherstellung-tmp.db", under this PC's database key
    QString filesFolder;  // "dateien.wiederherstellung-tmp" (absent for a backup without files)
    QDateTime createdAt;
    qint64 orderCount = 0;
    // A database key made because this PC had none; stored by apply.
    std::shared_ptr<const SecretBytes> newDatabaseKey;
};

class RestoreService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 highestSchemaVersion = 9;
    static inline const QString databaseKeyName = QStringLiteral("database-key");

    RestoreService(QString databaseFile, std::shared_ptr<SecretStore> secrets, Clock clock,
                   ArchiveLimits limits = {}, QObject* parent = nullptr);

    QFuture<BackupManifest> inspect(const QString& file);
    // Nothing when no slot of the type opens with the secret (then nothing has been written).
    // A backup of a newer schema is refused before any key is derived.
    QFuture<std::optional<PreparedRestore>> unlock(const QString& file, KeySlotType type,
                                                   const QString& secret);
    // Only while the database is closed. Gives where the earlier database now lies.
    QFuture<std::optional<QString>> apply(const PreparedRestore& prepared);
    QFuture<void> discard(const PreparedRestore& prepared);

    QString filesDirectory() const { return _paths.filesFolder; }
    const RestorePaths& paths() const { return _paths; }

private:
    RestorePaths _paths;
    std::shared_ptr<SecretStore> _secrets;
    Clock _clock;
    ArchiveLimits _limits;
};

} // namespace tervix
