#pragma once

// The background part of a backup run: the copy is re-keyed to the backup data key and checked,
// then packed with the sealed files into "<output>.partial", which is synced and renamed to the
// output. A crash at any point leaves no incomplete file under a backup file's name.

#include "features/backup/domain/backup_manifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace tervix {

struct BackupJob {
    QByteArray dataKeyHex;     // the backup data key; wiped when the job ends
    QByteArray databaseKeyHex; // the database key the copy is encrypted under; wiped likewise
    QStringList sealedFiles;
    BackupManifest manifest;
    QString outputPath;
    QString temporaryCopy;
};

// Runs on a worker with its own copy of the job. Throws BackupException for a copy that fails
// its integrity check, and the failure of any other step; the ".partial" file is removed then.
void writeBackupFile(BackupJob job);

} // namespace tervix
