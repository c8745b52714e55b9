/*
 * Wraps POSIX file calls so that failures become a FileSystemException and short reads, short
 * writes and interrupted calls are handled in one place. writeFile combines them into a
 * replacement that leaves either the old file or the complete new one: it locks the partial name,
 * fills the partial file, flushes it, renames it over the target and flushes the folder. The
 * locked names are shared by the threads of this process; other processes do not see them.
 */
#include "features/attachments/data/durable_file.h"

#include "core/error_texts.h"
#include "features/attachments/data/file_system_error.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {

// The base class is built first, so it still reads path before the move into _path. The message
// names just the file, while detail gives the full path.
FileSystemException::FileSystemException(QString path, int errorCode)
    : std::runtime_error(QStringLiteral("„%1“: %2.")
                             .arg(QFileInfo(path).fileName(), systemFailureReason(errorCode))
                             .toStdString()),
      _path(std::move(path)), _reason(systemFailureDetail(errorCode)), _errorCode(errorCode) {}

QString FileSystemException::detail() const {
    return _path + QStringLiteral(": ") + _reason;
}

namespace durable {

namespace {

std::mutex lockMutex;
std::condition_variable lockReleased;
std::set<QString> lockedPaths;

} // namespace

Descriptor Descriptor::open(const QString& path, int flags, mode_t mode) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs started from here. mode
    // matters only when flags let the file be created.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        throw FileSystemException(path, errno);
    return Descriptor(fd);
}

Descriptor::~Descriptor() {
    if (_fd >= 0)
        ::close(_fd);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

void Descriptor::close(const QString& path) {
    const int fd = _fd;
    // Given up before the call, so the destructor does not close the same number again when close
    // fails; by then it could belong to another file.
    _fd = -1;
    if (::close(fd) != 0)
        throw FileSystemException(path, errno);
}

// Blocks until no other holder has this path. It is not recursive: a thread that locks a path it
// already holds waits forever.
PartialLock::PartialLock(QString partialPath) : _path(std::move(partialPath)) {
    std::unique_lock lock(lockMutex);
    lockReleased.wait(lock, [this] { return !lockedPaths.contains(_path); });
    lockedPaths.insert(_path);
}

PartialLock::~PartialLock() {
    {
        std::lock_guard lock(lockMutex);
        lockedPaths.erase(_path);
    }
    // Waiters for different paths share one condition, so all are woken; waking one could pick a
    // thread whose path is still locked.
    lockReleased.notify_all();
}

void makeFolder(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(folder));
    // Create each missing component in turn, so every folder made here gets mode 0700.
    qsizetype from = native.startsWith('/') ? 1 : 0;
    // For "/a/b" the search starts at 1, finds the slash at 2 and makes "/a", then finds none from
    // 3 and makes "/a/b". A component that already exists is accepted and keeps its mode.
    while (true) {
        const qsizetype slash = native.indexOf('/', from);
        const QByteArray part = slash < 0 ? native : native.left(slash);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemException(QFile::decodeName(part), errno);
        if (slash < 0)
            break;
        from = slash + 1;
    }
    // EEXIST is also reported for a plain file of that name, so the end result is checked.
    if (!QFileInfo(folder).isDir())
        throw FileSystemException(folder, ENOTDIR);
}

struct stat status(int fd, const QString& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileSystemException(path, errno);
    return info;
}

// Reads until n bytes are there or the file ends, so a result below n means the end was reached;
// callers must compare it.
std::size_t readFull(int fd, char* into, std::size_t n, const QString& path) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, into + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemException(path, errno);
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

std::size_t readFullAt(int fd, char* into, std::size_t n, qint64 offset, const QString& path) {
    std::size_t done = 0;
    while (done < n) {
        // pread leaves the descriptor's own position unchanged, so the offset is advanced by what
        // has been read.
        const ssize_t got = ::pread(fd, into + done, n - done, off_t(offset + qint64(done)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemException(path, errno);
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

void writeAll(int fd, QByteArrayView bytes, const QString& path) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemException(path, errno);
        }
        // write may take fewer bytes than asked: if 4 of 10 are written, the next round starts at
        // byte 4 with 6 left.
        data += written;
        left -= written;
    }
}

void writeAllAt(int fd, QByteArrayView bytes, qint64 offset, const QString& path) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(left), off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemException(path, errno);
        }
        data += written;
        left -= written;
        offset += written;
    }
}

void syncFile(int fd, const QString& path) {
    if (::fsync(fd) != 0)
        throw FileSystemException(path, errno);
}

void syncFolder(const QString& folder) {
    Descriptor fd = Descriptor::open(folder, O_RDONLY | O_DIRECTORY);
    syncFile(fd.get(), folder);
}

// The order matters: the content must be on disk before the rename, or a crash could leave the
// final name on an incomplete file. Flushing the folder makes the rename itself last. If that last
// step fails, the error is reported although the new file already has its name.
void commitPartial(Descriptor& partialFile, const QString& partial, const QString& path) {
    syncFile(partialFile.get(), partial);
    partialFile.close(partial);
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0)
        throw FileSystemException(path, errno);
    syncFolder(QFileInfo(path).absolutePath());
}

Descriptor openPartial(const QString& partial, mode_t mode) {
    // O_NOFOLLOW makes the open fail if the partial name is a symbolic link, instead of emptying
    // the file it points to.
    Descriptor fd = Descriptor::open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    // An existing partial file keeps its old mode through O_CREAT; set it anew.
    if (::fchmod(fd.get(), mode) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(QFile::encodeName(partial).constData());
        throw FileSystemException(partial, error);
    }
    return fd;
}

// fill must write through the descriptor it gets, and must not call writeFile for the same path,
// as that would wait for its own lock.
void writeFile(const QString& path, const std::function<void(int fd)>& fill, mode_t mode) {
    const QString partial = path + QStringLiteral(".partial");
    // Declared before the descriptor, so it is released last, after the file is closed and any
    // leftover removed.
    PartialLock lock(partial);
    Descriptor fd = openPartial(partial, mode);
    try {
        fill(fd.get());
        commitPartial(fd, partial, path);
    } catch (...) {
        ::unlink(QFile::encodeName(partial).constData());
        // The caller gets the original error; a file already at path is untouched if filling
        // failed.
        throw;
    }
}

} // namespace durable

} // namespace tervix
