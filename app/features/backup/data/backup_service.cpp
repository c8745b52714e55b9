/*
 * Turns the stored settings into a finished backup file, and the outcome back into stored history.
 * A run records its start time, reads the settings, has the database copied to a temporary file
 * beside the live one and lets a worker re-key, pack and prune; however that ends, it then tries
 * to remove the copy and stores either the success or the error text. Continuations take the
 * service as their context and so run in its thread, while key derivation and slow file work go to
 * workers. Runs share one temporary path, so they must follow one another.
 */
#include "features/backup/data/backup_service.h"

#include "core/database/database_errors.h"
#include "core/database/database_key.h"
#include "core/object_continuation.h"
#include "core/secrets/secret_store.h"
#include "features/attachments/data/worker.h"
#include "features/backup/data/backup_folder.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/data/backup_writer.h"
#include "features/backup/data/restore_swap.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/domain/backup_manifest.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <functional>
#include <stdexcept>

namespace tervix {

namespace {

// No text gives no time, and an empty answer of the parser is passed on the same way, so callers
// cannot tell a time never stored from one that did not parse.
std::optional<QDateTime> timeOf(const std::optional<QString>& text) {
    return text ? parseBackupTime(*text) : std::nullopt;
}

// The stored data key as lower-case hex of its 32 bytes.
QByteArray dataKeyHex(const QString& stored) {
    // Going through the raw bytes proves the length: 32 bytes come back as the 64 hex digits that
    // database_copy::rekey insists on.
    QByteArray bytes = unhexKey(stored.toLatin1());
    // Runs on the throw below as well as on the return, where the hex text is built before the
    // bytes are wiped.
    const auto wipeBytes = qScopeGuard([&bytes] { wipe(bytes); });
    if (bytes.size() != 32)
        throw DatabaseStateException(
            QStringLiteral("Der Schlüssel der Datensicherung hat eine ungültige Länge."));
    return hexKey(bytes);
}

QList<KeySlot> slotsOf(const QString& stored) {
    ordered_json json;
    try {
        // Only text that is not JSON is translated into the message below; what KeySlots::fromJson
        // throws for a wrong content passes through unchanged.
        json = ordered_json::parse(stored.toStdString());
    } catch (const nlohmann::json::exception&) {
        throw ManifestException(QStringLiteral(
            "Die gespeicherten Schlüsselplätze der Datensicherung sind beschädigt."));
    }
    return KeySlots::fromJson(json);
}

// The worker's part of a run: what killed runs left in the folder goes, then the file is
// written and the folder pruned. Gives the file written.
QString writeAndPrune(BackupJob job, const QString& filesFolder, const QString& target,
                      const QRegularExpression& pattern) {
    backup_folder::removeLeftovers(target, pattern);
    // Kept now because the job is moved away before the path is needed again for pruning and as
    // the result.
    const QString output = job.outputPath;
    // Listed after the database was copied, so a file sealed in between may be packed without a
    // row in the copy; a restore accepts that, but not a row without its file.
    job.sealedFiles = backup_folder::sealedFiles(filesFolder);
    job.manifest.fileCount = job.sealedFiles.size();
    writeBackupFile(std::move(job));
    // Reached only when the new file has been written, so a failed run prunes no older backup.
    backup_folder::prune(target, pattern, BackupService::keptBackups, output);
    return output;
}

// The type of a stored exception can only be told by throwing it again, so the pointer must not be
// null. A BackupException keeps its own message; anything else is wrapped in the general failure
// text.
QString messageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BackupException& e) {
        return e.message();
    } catch (...) {
        return BackupException::failed(backup_io::failureText(std::current_exception()));
    }
}

} // namespace

BackupState backupStateOf(const BackupMeta& meta) {
    BackupState state;
    // Both are needed: a target without a key, which changeTarget alone can leave, still counts as
    // not configured.
    state.configured = meta.key.has_value() && meta.target.has_value();
    state.backupTarget = meta.target;
    state.lastSuccess = timeOf(meta.lastSuccess);
    state.lastAttempt = timeOf(meta.lastAttempt);
    state.lastError = meta.lastError;
    return state;
}

// The temporary path is built from the member _databaseFile, since the parameter has been moved
// from by then; this relies on _databaseFile being declared before _temporaryCopy. A database at
// /d/a.db gives /d/sicherung-tmp.db.
BackupService::BackupService(std::shared_ptr<BackupDatabase> database, QString databaseFile,
                             QString filesFolder, std::shared_ptr<SecretStore> secrets,
                             ProductInfo product, Clock clock, QObject* parent)
    : QObject(parent), _database(std::move(database)), _databaseFile(std::move(databaseFile)),
      _filesFolder(std::move(filesFolder)), _temporaryCopy(QFileInfo(_databaseFile).absolutePath() +
                                                           QLatin1Char('/') + temporaryCopyName),
      _secrets(std::move(secrets)), _product(std::move(product)), _clock(std::move(clock)) {}

QFuture<BackupState> BackupService::loadState() {
    return onUi(_database->readMeta()).then(this, [](const BackupMeta& meta) {
        return backupStateOf(meta);
    });
}

QFuture<void> BackupService::configure(const QString& password, const QString& recoveryCode,
                                       const QString& target) {
    // Counts UTF-16 units: 11 are refused, 12 pass. The refusal arrives through the future like
    // other failures, before anything is read or stored.
    if (password.size() < minimumPasswordLength)
        return failedFuture<void>(
            std::make_exception_ptr(std::invalid_argument("Passwort zu kurz")));
    // The steps return futures themselves; the two unwrap calls flatten them, so the caller's
    // future finishes only when the set-up has been written.
    return onUi(_database->readMeta())
        .then(this,
              [this, password, recoveryCode, target](const BackupMeta& meta) {
                  QByteArray key = meta.key ? unhexKey(meta.key->toLatin1()) : randomKey();
                  if (key.size() != 32) {
                      wipe(key);
                      throw DatabaseStateException(QStringLiteral(
                          "Der Schlüssel der Datensicherung hat eine ungültige Länge."));
                  }
                  // Deriving the slots is left to a worker. The lambda is mutable because its
                  // guard wipes the captured key.
                  return onUi(runOnWorker([key, password, recoveryCode]() mutable {
                             const auto wipeKey = qScopeGuard([&key] { wipe(key); });
                             // Both slots are made from the same data key, so the password and the
                             // recovery code each lead to it independently.
                             const QList<KeySlot> slots{
                                 KeySlots::forPassword(key, password),
                                 KeySlots::forRecoveryCode(key, recoveryCode)};
                             return std::make_pair(
                                 QString::fromLatin1(hexKey(key)),
                                 QString::fromStdString(KeySlots::toJson(slots).dump()));
                         }))
                      .then(this,
                            [this, target](const std::pair<QString, QString>& made) {
                                // Key, slots and target are handed over in one call, after the
                                // slots exist, so a failed derivation leaves the earlier set-up
                                // untouched.
                                return _database->writeSetup(made.first, made.second, target);
                            })
                      .unwrap();
              })
        .unwrap();
}

// Stores the path without looking at it; whether the folder can be reached is checked by the next
// run. Existing backups are not moved.
QFuture<void> BackupService::changeTarget(const QString& target) {
    return _database->setMeta(BackupMeta::targetName, target);
}

QFuture<QString> BackupService::runBackup() {
    // Read once, so the attempt time, the manifest, the file name and the success time of a run
    // all agree.
    const QDateTime now = _clock();
    // A failure to store the start time propagates as it is and stores nothing else.
    return onUi(_database->setMeta(BackupMeta::lastAttemptName, backupTimeText(now)))
        .then(this, [this, now] { return attempt(now); })
        .unwrap();
}

QFuture<void> BackupService::removeLeftovers(const QString& target) {
    // The pattern is built here, so the worker gets copies and never touches the service.
    return runOnWorker([target, pattern = backupFilePattern(_product)] {
        backup_folder::removeLeftovers(target, pattern);
    });
}

void removeDataFolderLeftovers(const QString& databaseFile) {
    const RestorePaths restore = RestorePaths::beside(databaseFile);
    // Wraps each removal separately, so that one failing does not keep the others from being
    // tried.
    const auto quietly = [](const std::function<void()>& remove) {
        try {
            remove();
        } catch (const std::exception&) {
            // Tried again at the next start.
        }
    };
    // Must name the same path as the constructor. It comes before the marker check because the
    // backup's copy plays no part in a restore.
    quietly([&] {
        backup_io::removeDatabaseFiles(QFileInfo(databaseFile).absolutePath() + QLatin1Char('/') +
                                       BackupService::temporaryCopyName);
    });
    if (backup_io::exists(restore.marker))
        return;
    quietly([&] { backup_io::removeDatabaseFiles(restore.temporaryDatabase); });
    quietly([&] { backup_io::removeTree(restore.temporaryFolder); });
}

QFuture<QString> BackupService::attempt(const QDateTime& now) {
    const QString temporary = _temporaryCopy;
    const QString nowText = backupTimeText(now);
    QFuture<QString> run =
        onUi(_database->readMeta())
            .then(this,
                  [this, now, temporary](const BackupMeta& meta) {
                      // Whatever is thrown in here becomes the failure of run and reaches the
                      // second half below, which stores its message.
                      if (!meta.key || !meta.slots || !meta.target)
                          throw BackupException(BackupException::notConfigured());
                      const QString target = *meta.target;
                      if (!QFileInfo(target).isDir())
                          throw BackupException(BackupException::folderUnreachable(target));
                      std::optional<QByteArray> databaseKey = _secrets->read(databaseKeyName);
                      if (!databaseKey)
                          throw DatabaseKeyMissingException(_databaseFile);
                      // The keys live in one job whose last owner wipes them.
                      const auto job = std::shared_ptr<BackupJob>(new BackupJob, [](BackupJob* j) {
                          // Runs when the last continuation or worker lets go of the job, so the
                          // keys are wiped even if a later step throws, such as a stored data key
                          // of the wrong length.
                          wipe(j->dataKeyHex);
                          wipe(j->databaseKeyHex);
                          delete j;
                      });
                      job->databaseKeyHex = hexKey(*databaseKey);
                      wipe(*databaseKey);
                      job->dataKeyHex = dataKeyHex(*meta.key);
                      job->manifest.createdAt = now;
                      job->manifest.product = _product.name;
                      job->manifest.keySlots = slotsOf(*meta.slots);
                      job->outputPath = target + QLatin1Char('/') + backupFileName(_product, now);
                      job->temporaryCopy = temporary;
                      // A copy left over from a crashed run, with any journal beside it.
                      backup_io::removeDatabaseFiles(temporary);
                      return onUi(_database->copyTo(temporary))
                          .then(this,
                                [this, job, target] {
                                    return runOnWorker([job, target, files = _filesFolder,
                                                        pattern = backupFilePattern(_product)] {
                                        // Passes a copy of the job: the writer wipes the keys in
                                        // its own, the deleter above those in the shared one.
                                        return writeAndPrune(*job, files, target, pattern);
                                    });
                                })
                          .unwrap();
                  })
            .unwrap();
    // Taking the finished future instead of its value makes this step run after a failure too, so
    // the temporary copy is dealt with on both paths.
    return onUi(run)
        .then(this,
              [this, nowText, temporary](QFuture<QString> finished) -> QFuture<QString> {
                  try {
                      backup_io::removeDatabaseFiles(temporary);
                  } catch (...) {
                      // A copy that cannot be removed now is removed by the next run.
                  }
                  try {
                      // Throws the failure of the run again, if there was one, which leads to the
                      // catch below.
                      const QString output = finished.result();
                      return onUi(_database->recordSuccess(nowText)).then([output] {
                          return output;
                      });
                  } catch (...) {
                      const QString message = messageOf(std::current_exception());
                      // The message is stored first and thrown afterwards, so a caller that sees
                      // the BackupException can already read the same text as the last error.
                      return onUi(_database->setMeta(BackupMeta::lastErrorName, message))
                          .then([message]() -> QString { throw BackupException(message); });
                  }
              })
        .unwrap();
}

} // namespace tervix
