/*
 * Lists a folder through one shared helper that returns only regular files and throws when reading
 * fails. Pruning sorts those names, deletes the surplus and lets errors reach the caller. The
 * cleanup after killed runs skips whatever it cannot handle, and deletes only under a file's lock
 * or, where locks are unsupported, by age.
 */
#include "features/backup/data/backup_folder.h"

#include "features/backup/data/backup_io.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix::backup_folder {

namespace {

// The names of the regular files at the top level, in listing order. Links are left out.
QStringList regularFiles(const QString& folder, bool missingIsEmpty) {
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) {
        if (missingIsEmpty && errno == ENOENT)
            return {};
        backup_io::fail(folder, errno);
    }
    QStringList names;
    // readdir returns null both at the end and on an error; only errno tells them apart. It is
    // cleared again after each entry because fstatat may have set it.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool regular = entry->d_type == DT_REG;
        // Some file systems report no type in the listing, so the file itself is asked, without
        // following a link.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            regular = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(info.st_mode);
        }
        if (regular)
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    // Saved first because closedir may overwrite errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        backup_io::fail(folder, error);
    return names;
}

} // namespace

QStringList sealedFiles(const QString& filesFolder) {
    QStringList paths;
    for (const QString& name : regularFiles(filesFolder, true)) {
        if (name.endsWith(QLatin1String(".enc")))
            paths.append(filesFolder + QLatin1Char('/') + name);
    }
    return paths;
}

QStringList prune(const QString& folder, const QRegularExpression& pattern, int keep,
                  const QString& written) {
    QStringList names;
    for (const QString& name : regularFiles(folder, false)) {
        // The match may start anywhere in the name, so the pattern must bring its own ^ and $, or
        // longer names would count as backups too.
        if (pattern.match(name).hasMatch())
            names.append(name);
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    const QString writtenName = QFileInfo(written).fileName();
    QStringList deleted;
    // With keep 2 and five names, indexes 2 to 4 are deleted; if the written file is at index 3,
    // it is skipped and three remain.
    for (qsizetype i = keep; i < names.size(); ++i) {
        if (names.at(i) == writtenName)
            continue;
        const QString path = folder + QLatin1Char('/') + names.at(i);
        // A file that is already gone counts as deleted; any other error stops here and leaves the
        // later names in place.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            backup_io::fail(path, errno);
        deleted.append(path);
    }
    return deleted;
}

FileLock lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? FileLock::busy : FileLock::unsupported;
    }
    return FileLock::held;
}

QStringList removeLeftovers(const QString& folder, const QRegularExpression& backupPattern) {
    QString core = backupPattern.pattern();
    // The closing $ must go before the suffix is added: "^a$" becomes
    // "^a\.partial(\.[A-Za-z0-9]{6})?$".
    if (core.endsWith(QLatin1Char('$')))
        core.chop(1);
    const QRegularExpression leftover(core + QStringLiteral("\\.partial(\\.[A-Za-z0-9]{6})?$"));
    QStringList names;
    try {
        names = regularFiles(folder, true);
    } catch (const std::exception&) {
        return {};
    }
    constexpr qint64 kUnchangedFor = 3600;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList removed;
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        if (backupPattern.match(name).hasMatch()) {
            struct stat info {};
            // Only the owner's bits are kept, so 0644 becomes 0600.
            if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
                info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
                ::chmod(path.constData(), info.st_mode & 0700);
            continue;
        }
        if (!leftover.match(name).hasMatch())
            continue;
        // The name may have changed since the listing: O_NOFOLLOW refuses a link, and O_NONBLOCK
        // keeps a FIFO from blocking the open.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        const FileLock lock = lockExclusive(fd);
        // Removed under the lock, and only the file that was opened and checked.
        const bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                          ::lstat(path.constData(), &named) == 0 && opened.st_ino == named.st_ino &&
                          opened.st_dev == named.st_dev;
        // Without locks, a file modified 3599 seconds ago stays and one of 3600 seconds may go.
        const bool free =
            lock == FileLock::held ||
            (lock == FileLock::unsupported && now - qint64(opened.st_mtim.tv_sec) >= kUnchangedFor);
        if (same && free && ::unlink(path.constData()) == 0)
            removed.append(folder + QLatin1Char('/') + name);
        ::close(fd);
    }
    return removed;
}

} // namespace tervix::backup_folder
