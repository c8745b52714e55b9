#include "features/backup/data/backup_writer.h"

#include "core/database/database_key.h"
#include "features/attachments/data/durable_file.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/data/database_copy.h"
#include "features/backup/domain/backup_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tervix {

namespace {

void syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        backup_io::fail(path, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        backup_io::fail(path, error);
}

} // namespace

void writeBackupFile(BackupJob job) {
    const auto wipeKeys = qScopeGuard([&job] {
        wipe(job.dataKeyHex);
        wipe(job.databaseKeyHex);
    });
    database_copy::rekey(job.temporaryCopy, job.databaseKeyHex, job.dataKeyHex);
    const QString answer = database_copy::quickCheck(job.temporaryCopy, job.dataKeyHex);
    if (answer != QLatin1String("ok"))
        throw BackupException(BackupException::copyDamaged(answer));

    const QString partial = job.outputPath + QStringLiteral(".partial");
    const QByteArray partialName = QFile::encodeName(partial);
    try {
        BackupArchive::write(job.temporaryCopy, job.sealedFiles, job.manifest, partial);
        syncFile(partial);
        // Replaces a backup of the same second: its name says it is of the same time.
        if (::rename(partialName.constData(), QFile::encodeName(job.outputPath).constData()) != 0)
            backup_io::fail(job.outputPath, errno);
        durable::syncFolder(QFileInfo(job.outputPath).absolutePath());
    } catch (...) {
        ::unlink(partialName.constData());
        throw;
    }
}

} // namespace tervix
