#include "features/settings/data/data_reset.h"

#include "core/data_folder.h"
#include "core/preferences.h"
#include "core/secrets/secret_store.h"
#include "core/view_folder.h"
#include "features/attachments/data/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace tervix {

namespace {

bool present(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void deleteFile(const QString& path) {
    if (present(path) && !QFile::remove(path))
        throw DataResetException(QStringLiteral("„%1“ ließ sich nicht löschen.").arg(path));
}

void deleteFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        deleteFile(path); // the link goes, never what it points to
        return;
    }
    if (info.exists() && !QDir(path).removeRecursively())
        throw DataResetException(
            QStringLiteral("„%1“ ließ sich nicht vollständig löschen.").arg(path));
}

} // namespace

namespace {

QString causeText(const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}

} // namespace

WipeUnfinishedException::WipeUnfinishedException(std::exception_ptr cause)
    : std::runtime_error(
          (QStringLiteral("Das Löschen aller Daten ist nicht abgeschlossen: ") + causeText(cause))
              .toStdString()),
      _cause(std::move(cause)) {}

void resetAllData(const QString& databaseFile, Preferences& preferences, SecretStore& secrets,
                  const QString& viewFolder) {
    // The mark goes down before anything is deleted: a wipe that does not get to its end is
    // finished by the next start instead of leaving half the data behind a new database.
    const QString marker = wipeMarkerFor(databaseFile);
    try {
        durable::writeFile(marker, [](int) {});
    } catch (const std::exception& e) {
        throw DataResetException(QStringLiteral("Das Löschen lässt sich nicht beginnen: %1")
                                     .arg(QString::fromUtf8(e.what())));
    }

    for (const char* suffix : {"-wal", "-shm", "-journal"})
        deleteFile(databaseFile + QLatin1String(suffix));
    deleteFile(databaseFile);

    const QDir folder = QFileInfo(databaseFile).absoluteDir();
    deleteFile(folder.filePath(kPreUpdateCopyName));
    deleteFolder(folder.filePath(kFilesFolderName));
    deleteFolder(folder.filePath(kUpdatesFolderName));
    for (const QString& leftover : dataFolderLeftovers(folder.absolutePath()))
        deleteFile(leftover);

    cleanViewFolder(viewFolder);

    // The credentials go before the preferences: a wipe that stops at a credential the keyring
    // will not delete (a locked keyring) has not yet taken the settings, which a restore that
    // ends the wipe keeps.
    for (const QString& name : knownSecretNames())
        secrets.remove(name);

    preferences.clear();

    if (!QFile::remove(marker))
        throw DataResetException(QStringLiteral("„%1“ ließ sich nicht löschen.").arg(marker));
}

} // namespace tervix
