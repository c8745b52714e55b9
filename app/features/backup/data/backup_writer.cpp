#include "features/backup/data/backup_writer.h"

#include "core/database/database_key.h"
#include "features/attachments/data/durable_file.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/data/backup_folder.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/data/database_copy.h"
#include "features/backup/domain/backup_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tervix {

namespace {

class PartialFile {
public:
    explicit PartialFile(QString path) : _path(std::move(path)) {}
    ~PartialFile() {
        if (_fd >= 0)
            ::close(_fd);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates or takes the file, private whatever the umask, and holds its lock while it is
    // written: the cleaning of the backup folder leaves a locked partial file alone.
    void open() {
        const QByteArray name = QFile::encodeName(_path);
        _fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (_fd < 0)
            backup_io::fail(_path, errno);
        if (backup_folder::lockExclusive(_fd) == backup_folder::FileLock::busy)
            backup_io::fail(_path, EBUSY);
        _locked = true;
        // A cleaning between open and lock may have removed the name: write only under it.
        struct stat opened {};
        struct stat named {};
        if (::fstat(_fd, &opened) != 0 || ::lstat(name.constData(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
            backup_io::fail(_path, ENOENT);
        if (::ftruncate(_fd, 0) != 0 || ::fchmod(_fd, 0600) != 0)
            backup_io::fail(_path, errno);
    }
    int fd() const { return _fd; }
    // Open and locked by this run.
    bool owned() const { return _fd >= 0 && _locked; }
    void sync() {
        if (::fsync(_fd) != 0)
            backup_io::fail(_path, errno);
    }
    // Closes (and unlocks) after the rename.
    void close() {
        const int fd = std::exchange(_fd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            backup_io::fail(_path, errno);
    }

private:
    QString _path;
    int _fd = -1;
    bool _locked = false;
};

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
    PartialFile file(partial);
    try {
        file.open();
        BackupArchive::write(job.temporaryCopy, job.sealedFiles, job.manifest, file.fd(), partial);
        file.sync();
        // Replaces a backup of the same second: its name says it is of the same time.
        if (::rename(partialName.constData(), QFile::encodeName(job.outputPath).constData()) != 0)
            backup_io::fail(job.outputPath, errno);
        file.close();
        durable::syncFolder(QFileInfo(job.outputPath).absolutePath());
    } catch (...) {
        // Still locked: nobody else removes or takes the name meanwhile.
        if (file.owned())
            ::unlink(partialName.constData());
        throw;
    }
}

} // namespace tervix
