#include "features/attachments/data/durable_file.h"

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

namespace {

QString reasonText(int errorCode) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(errorCode, buffer, sizeof buffer));
}

} // namespace

FileSystemException::FileSystemException(QString path, int errorCode)
    : std::runtime_error((path + QStringLiteral(": ") + reasonText(errorCode)).toStdString()),
      _path(std::move(path)), _reason(reasonText(errorCode)), _errorCode(errorCode) {}

namespace durable {

namespace {

std::mutex lockMutex;
std::condition_variable lockReleased;
std::set<QString> lockedPaths;

class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // Closes now and reports a failure (a delayed write error shows up here).
    void close(const QString& path) {
        const int fd = _fd;
        _fd = -1;
        if (::close(fd) != 0)
            throw FileSystemException(path, errno);
    }

private:
    int _fd;
};

} // namespace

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
    lockReleased.notify_all();
}

void makeFolder(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(folder));
    // Create each missing component in turn, so every folder made here gets mode 0700.
    qsizetype from = native.startsWith('/') ? 1 : 0;
    while (true) {
        const qsizetype slash = native.indexOf('/', from);
        const QByteArray part = slash < 0 ? native : native.left(slash);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemException(QFile::decodeName(part), errno);
        if (slash < 0)
            break;
        from = slash + 1;
    }
    if (!QFileInfo(folder).isDir())
        throw FileSystemException(folder, ENOTDIR);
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
        data += written;
        left -= written;
    }
}

void syncFolder(const QString& folder) {
    Descriptor fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw FileSystemException(folder, errno);
    if (::fsync(fd.get()) != 0)
        throw FileSystemException(folder, errno);
}

void writeFile(const QString& path, const std::function<void(int fd)>& fill, mode_t mode) {
    const QString partial = path + QStringLiteral(".partial");
    const QByteArray partialName = QFile::encodeName(partial);
    PartialLock lock(partial);
    Descriptor fd(::open(partialName.constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
        throw FileSystemException(partial, errno);
    try {
        // An existing partial file keeps its old mode through O_CREAT; set it anew.
        if (::fchmod(fd.get(), mode) != 0)
            throw FileSystemException(partial, errno);
        fill(fd.get());
        if (::fsync(fd.get()) != 0)
            throw FileSystemException(partial, errno);
        fd.close(partial);
        if (::rename(partialName.constData(), QFile::encodeName(path).constData()) != 0)
            throw FileSystemException(path, errno);
    } catch (...) {
        ::unlink(partialName.constData());
        throw;
    }
    syncFolder(QFileInfo(path).absolutePath());
}

} // namespace durable

} // namespace tervix
