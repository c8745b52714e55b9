#pragma once

// The engine of the backup: reads the backup settings and history from the meta table, sets
// backups up, changes the folder, and runs one backup (a checked copy of the database under the
// backup data key, packed with the sealed files into a backup file, then pruning). It never asks
// anybody: every run after set-up uses the data key kept in the meta table.

#include "core/clock.h"
#include "core/product_info.h"
#include "features/backup/data/backup_database.h"
#include "features/backup/domain/backup_state.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <memory>

namespace tervix {

class SecretStore;

class BackupService : public QObject {
    Q_OBJECT
public:
    static constexpr int keptBackups = 30;
    static constexpr int minimumPasswordLength = 12;
    static inline const QString temporaryCopyName = QStringLiteral("sicherung-tmp.db");
    static inline const QString databaseKeyName = QStringLiteral("database-key");

    BackupService(std::shared_ptr<BackupDatabase> database, QString databaseFile,
                  QString filesFolder, std::shared_ptr<SecretStore> secrets, ProductInfo product,
                  Clock clock, QObject* parent = nullptr);

    // The state as stored; never running.
    QFuture<BackupState> loadState();
    // Sets backups up or changes password and code. The data key is made once and then kept, so
    // backups written before stay readable with the slots they carry. A password of fewer than
    // 12 characters fails with std::invalid_argument "Passwort zu kurz".
    QFuture<void> configure(const QString& password, const QString& recoveryCode,
                            const QString& target);
    QFuture<void> changeTarget(const QString& target);
    // Runs one backup and gives the file written. Fails with BackupException (its message is
    // stored as the last error), or with the failure to store the start time itself.
    QFuture<QString> runBackup();
    // Removes what killed runs left in the backup folder (backup_folder::removeLeftovers); a run
    // does the same before it writes.
    QFuture<void> removeLeftovers(const QString& target);

    const QString& temporaryCopy() const { return _temporaryCopy; }

private:
    QFuture<QString> attempt(const QDateTime& now);

    std::shared_ptr<BackupDatabase> _database;
    QString _databaseFile;
    QString _filesFolder;
    QString _temporaryCopy;
    std::shared_ptr<SecretStore> _secrets;
    ProductInfo _product;
    Clock _clock;
};

// The state of a stored meta picture.
BackupState backupStateOf(const BackupMeta& meta);

// Removes the copies that a killed backup or restore left in the data folder: the backup's
// temporary copy and the restore's prepared database (each with its journal files) and files
// folder. Only at start, before anything of this process can use them, and after an interrupted
// restore has been finished; while its marker still lies there, the restore's items stay.
// Failures leave the item for the next start.
void removeDataFolderLeftovers(const QString& databaseFile);

} // namespace tervix
