/*
 * Wraps system calls on files and turns their errno values into exceptions with German text. The
 * throwing helpers all go through one function, which builds the message from the path and the
 * mapped reason. Failures caught elsewhere are put into the same form, so the user reads one style
 * of message.
 */
#include "features/backup/data/backup_io.h"

#include "features/attachments/data/file_system_error.h"
#include "features/backup/domain/backup_errors.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tervix::backup_io {

QString reason(int errorCode) {
    switch (errorCode) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Auf dem Laufwerk ist nicht genug Speicherplatz frei.");
    case EFBIG:
        return QStringLiteral("Die Datei ist zu groß für das Laufwerk.");
    case EROFS:
        return QStringLiteral("Das Laufwerk ist schreibgeschützt.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Keine Berechtigung.");
    case ENOENT:
        return QStringLiteral("Nicht gefunden.");
    case EEXIST:
        return QStringLiteral("Der Name ist schon vergeben.");
    case ENAMETOOLONG:
        return QStringLiteral("Der Name ist zu lang.");
    case EIO:
        return QStringLiteral("Lese- oder Schreibfehler des Laufwerks.");
    default: {
        char buffer[256];
        // The GNU strerror_r returns the text, which may lie outside the buffer, so the return
        // value is used and not the buffer.
        return QStringLiteral("Systemfehler: ") +
               QString::fromLocal8Bit(strerror_r(errorCode, buffer, sizeof buffer));
    }
    }
}

void fail(const QString& path, int errorCode) {
    throw BackupIoException(QStringLiteral("„") + path + QStringLiteral("“: ") + reason(errorCode));
}

QString failureText(std::exception_ptr failure) {
    try {
        // Rethrowing is the way to reach the stored exception's type. The pointer must not be
        // null.
        std::rethrow_exception(failure);
    } catch (const FileSystemException& e) {
        return QStringLiteral("„") + e.path() + QStringLiteral("“: ") + reason(e.errorCode());
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}

void removeDatabaseFiles(const QString& path) {
    // The empty suffix stands for the database itself, which goes first. A missing file is
    // skipped; any other error throws and leaves the remaining suffixes untried.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QByteArray name = QFile::encodeName(path + QString::fromLatin1(suffix));
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            fail(path + QString::fromLatin1(suffix), errno);
    }
}

void removeTree(const QString& folder) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return;
    // A link or plain file at this path is itself unlinked; a link's target stays.
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(QFile::encodeName(folder).constData());
        return;
    }
    // QDir removes links themselves, never what they point to.
    QDir(folder).removeRecursively();
    // QDir gives no errno, so a folder that is still there is reported as EACCES whatever the
    // cause.
    if (exists(folder))
        fail(folder, EACCES);
}

std::optional<qint64> freeSpace(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize: 1000 blocks of 4096 bytes give 4,096,000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

void renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return;
    // EINVAL and ENOSYS mean the flag or the call is not supported, and lead to the fallback.
    // Other errors throw, naming the target when it is taken and otherwise the source.
    if (errno != EINVAL && errno != ENOSYS)
        fail(errno == EEXIST ? to : from, errno);
    // The file system cannot refuse a replacement itself.
    if (exists(to))
        fail(to, EEXIST);
    if (::rename(source.constData(), target.constData()) != 0)
        fail(from, errno);
}

// A link whose target is missing still counts, so the rename fallback does not replace it.
bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace tervix::backup_io
