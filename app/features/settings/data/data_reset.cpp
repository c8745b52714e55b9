#include "features/settings/data/data_reset.h"

#include "core/data_folder.h"
#include "core/preferences.h"
#include "core/secrets/secret_store.h"
#include "core/view_folder.h"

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

void resetAllData(const QString& databaseFile, Preferences& preferences, SecretStore& secrets,
                  const QString& viewFolder) {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        deleteFile(databaseFile + QLatin1String(suffix));
    deleteFile(databaseFile);

    const QDir folder = QFileInfo(databaseFile).absoluteDir();
    deleteFile(folder.filePath(kPreUpdateCopyName));
    deleteFolder(folder.filePath(kFilesFolderName));
    deleteFolder(folder.filePath(kUpdatesFolderName));

    cleanViewFolder(viewFolder);

    for (const QString& name : knownSecretNames())
        secrets.remove(name);

    preferences.clear();
}

} // namespace tervix
