#include "features/backup/data/restore_service.h"

#include "core/database/database_errors.h"
#include "core/database/database_key.h"
#include "core/object_continuation.h"
#include "core/secrets/secret_store.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/worker.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/data/database_copy.h"
#include "features/backup/domain/backup_errors.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <future>

namespace tervix {

namespace {

void removeTemporaries(const RestorePaths& paths) {
    backup_io::removeDatabaseFiles(paths.temporaryDatabase);
    backup_io::removeTree(paths.temporaryFolder);
}

// Every sealed file the restored database names must have come with the backup: one that is
// missing would be lost for good once the restore is applied. (A file that no row names is
// restored like the rest: a running program backs up such files, sealed but their row never
// written, and the start removes them.)
void checkNamedFiles(const QString& folder, const QSet<QString>& named) {
    QStringList missing;
    for (const QString& id : named) {
        if (!backup_io::exists(folder + QLatin1Char('/') + id + QStringLiteral(".enc")))
            missing.append(id + QStringLiteral(".enc"));
    }
    if (missing.isEmpty())
        return;
    missing.sort();
    throw BackupFormatException(BackupFormatException::incomplete(
        missing.size() == 1 ? QStringLiteral("es fehlt eine Datei, die ihre Datenbank nennt: „") +
                                  missing.first() + QStringLiteral("“")
                            : QStringLiteral("es fehlen ") + QString::number(missing.size()) +
                                  QStringLiteral(" Dateien, die ihre Datenbank nennt, etwa „") +
                                  missing.first() + QStringLiteral("“")));
}

// Extracts the backup beside the data, re-keys the copy from the backup's data key to this PC's
// key, checks it and counts its orders. On a failure nothing of it stays on disk.
PreparedRestore prepare(const QString& file, const RestorePaths& paths, const ArchiveLimits& limits,
                        const SecretBytes& dataKey, const SecretBytes& target) {
    durable::makeFolder(QFileInfo(paths.databaseFile).absolutePath());
    // An earlier attempt's items, and any journal beside the database, which would otherwise be
    // played back into the new copy.
    removeTemporaries(paths);
    QByteArray fromHex = hexKey(dataKey.bytes());
    QByteArray toHex = hexKey(target.bytes());
    const auto wipeKeys = qScopeGuard([&] {
        wipe(fromHex);
        wipe(toHex);
    });
    // The database is re-keyed and checked on a thread of its own while the sealed files are
    // extracted: the two take about as long as the files alone.
    std::future<database_copy::CopyCheck> checked;
    try {
        BackupArchive::extract(file, paths.temporaryDatabase, paths.temporaryFolder, limits, [&] {
            checked = std::async(std::launch::async, [&] {
                database_copy::rekey(paths.temporaryDatabase, fromHex, toHex);
                return database_copy::checkAndCount(paths.temporaryDatabase, toHex);
            });
        });
        database_copy::CopyCheck result;
        try {
            result = checked.get();
        } catch (const SqlException& e) {
            // A database that does not open under the key the slot gave, or breaks on reading.
            throw BackupFormatException(BackupFormatException::damaged(e.message()));
        }
        if (result.answer != QLatin1String("ok"))
            throw BackupFormatException(BackupFormatException::damaged(result.answer));
        checkNamedFiles(paths.temporaryFolder, result.namedFiles);
        PreparedRestore prepared;
        prepared.databaseFile = paths.temporaryDatabase;
        prepared.filesFolder = paths.temporaryFolder;
        prepared.orderCount = result.orderCount;
        return prepared;
    } catch (...) {
        // The database work ends before anything of it is removed.
        if (checked.valid())
            checked.wait();
        try {
            removeTemporaries(paths);
        } catch (...) {
            // What cannot be removed now is removed by the next unlock.
        }
        throw;
    }
}

template <typename T> QFuture<T> ready(T value) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}

} // namespace

SecretBytes::SecretBytes(QByteArray bytes) : _bytes(std::move(bytes)) {
    _bytes.detach();
}

SecretBytes::~SecretBytes() {
    wipe(_bytes);
}

RestoreService::RestoreService(QString databaseFile, std::shared_ptr<SecretStore> secrets,
                               Clock clock, ArchiveLimits limits, QObject* parent)
    : QObject(parent), _paths(RestorePaths::beside(databaseFile)), _secrets(std::move(secrets)),
      _clock(std::move(clock)), _limits(std::move(limits)) {}

QFuture<BackupManifest> RestoreService::inspect(const QString& file) {
    return runOnWorker(
        [file, limits = _limits] { return BackupArchive::readManifest(file, limits); });
}

QFuture<std::optional<PreparedRestore>>
RestoreService::unlock(const QString& file, KeySlotType type, const QString& secret) {
    using Result = std::optional<PreparedRestore>;
    using Key = std::shared_ptr<const SecretBytes>;
    return onUi(inspect(file))
        .then(this,
              [this, file, type, secret](const BackupManifest& manifest) {
                  // Refused before any key is derived.
                  if (manifest.schemaVersion > highestSchemaVersion)
                      throw BackupFormatException(BackupFormatException::tooNew());
                  return onUi(runOnWorker([slots = manifest.keySlots, type, secret] {
                             auto key = KeySlots::open(slots, type, secret);
                             return key ? std::make_shared<const SecretBytes>(std::move(*key))
                                        : Key();
                         }))
                      .then(this,
                            [this, file, manifest](const Key& dataKey) -> QFuture<Result> {
                                if (!dataKey)
                                    return ready<Result>(std::nullopt);
                                Key target;
                                Key made;
                                if (auto stored = _secrets->read(databaseKeyName)) {
                                    target = std::make_shared<const SecretBytes>(*stored);
                                    wipe(*stored);
                                } else {
                                    made = std::make_shared<const SecretBytes>(randomKey());
                                    target = made;
                                }
                                if (target->bytes().size() != 32)
                                    throw BackupIoException(
                                        QStringLiteral("Der Datenbankschlüssel dieses Rechners "
                                                       "hat eine ungültige Länge."));
                                return runOnWorker([file, paths = _paths, limits = _limits, dataKey,
                                                    target, made,
                                                    createdAt = manifest.createdAt]() -> Result {
                                    PreparedRestore prepared =
                                        prepare(file, paths, limits, *dataKey, *target);
                                    prepared.createdAt = createdAt;
                                    prepared.newDatabaseKey = made;
                                    return prepared;
                                });
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<std::optional<QString>> RestoreService::apply(const PreparedRestore& prepared) {
    try {
        const QString stamp = restoreStamp(_clock());
        // The old database could not be opened without a key either, so storing the new one
        // before anything moves changes nothing that worked.
        if (prepared.newDatabaseKey)
            _secrets->write(databaseKeyName, prepared.newDatabaseKey->bytes());
        RestorePaths paths = _paths;
        paths.temporaryDatabase = prepared.databaseFile;
        paths.temporaryFolder = prepared.filesFolder;
        return ready(RestoreSwap::apply(paths, stamp));
    } catch (...) {
        return failedFuture<std::optional<QString>>(std::current_exception());
    }
}

QFuture<void> RestoreService::discard(const PreparedRestore& prepared) {
    RestorePaths paths = _paths;
    paths.temporaryDatabase = prepared.databaseFile;
    paths.temporaryFolder = prepared.filesFolder;
    return runOnWorker([paths] { removeTemporaries(paths); });
}

} // namespace tervix
