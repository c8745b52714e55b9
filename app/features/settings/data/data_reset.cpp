#include "features/settings/data/data_reset.h"

#include "core/data_folder.h"
#include "core/preferences.h"
#include "core/secrets/secret_store.h"
#include "core/view_folder.h"
#include "features/attachments/data/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

QString wipeMarkerFor(const QString& databaseFile) {
    return QFileInfo(databaseFile).absoluteDir().filePath(kWipeMarkerName);
}

bool wipeInterrupted(const QString& databaseFile) {
    return present(wipeMarkerFor(databaseFile));
}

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

    preferences.clear();

    // The credentials go last: until the rest is gone, the key of the data stays.
    for (const QString& name : knownSecretNames())
        secrets.remove(name);

    if (!QFile::remove(marker))
        throw DataResetException(QStringLiteral("„%1“ ließ sich nicht löschen.").arg(marker));
}

} // namespace tervix
