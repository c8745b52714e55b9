#include "features/attachments/data/view_folder.h"

#include "features/attachments/data/file_system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {

namespace {

// Opens the folder without following a link at its last component and checks that it is a
// folder of this user. Gives -1 with errno ENOENT when it does not exist.
int openOwnFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        // ELOOP: a link; ENOTDIR: something else than a folder.
        throw FileSystemException(folder, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        throw FileSystemException(folder, EPERM);
    }
    return fd;
}

void removeEntries(DIR* dir);

void removeEntry(int parentFd, const char* name) {
    struct stat info {};
    if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        removeEntries(dir);
        ::unlinkat(parentFd, name, AT_REMOVEDIR);
    } else {
        // A link is removed itself; what it points to stays untouched.
        ::unlinkat(parentFd, name, 0);
    }
}

// Removes everything below the folder and closes it.
void removeEntries(DIR* dir) {
    const int fd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        removeEntry(fd, entry->d_name);
    }
    ::closedir(dir);
}

} // namespace

QString viewFolderFor(const ProductInfo& productInfo) {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir::cleanPath(base + QLatin1Char('/') + productInfo.executableName +
                           QStringLiteral("-ansicht"));
}

void ensureViewFolder(const QString& folder) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw FileSystemException(folder, errno);
    const int fd = openOwnFolder(folder);
    if (fd < 0)
        throw FileSystemException(folder, ENOENT);
    const bool tightened = ::fchmod(fd, 0700) == 0;
    const int error = errno;
    ::close(fd);
    if (!tightened)
        throw FileSystemException(folder, error);
}

void emptyViewFolder(const QString& folder) {
    const int fd = openOwnFolder(folder);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw FileSystemException(folder, error);
    }
    removeEntries(dir);
}

} // namespace tervix
