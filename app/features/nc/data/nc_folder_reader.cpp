/*
 * Lists a folder tree through directory descriptors and hashes single files reached the same way.
 * Both listings rest on readFolder, which reads one folder and hands what it finds to callbacks:
 * ParallelListing spreads subfolders over pool threads and stops at an error, while walk recurses
 * on one thread. A listed NcFoundFile then goes to hashNcFile, which gives a hash only if size and
 * times held still, and the NcFileStamp from there goes to ncFileUnchanged for a later check.
 * Descriptors have one owner at a time: readFolder closes the one it is given, Fd those used for
 * hashing.
 */
#include "features/nc/data/nc_folder_reader.h"

#include "features/attachments/data/sealed_file.h"
#include "features/nc/data/nc_file_error.h"
#include "features/nc/domain/nc_files.h"
#include "features/nc/domain/nc_program.h"

#include <QFile>
#include <QThreadPool>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tervix {

namespace {

// Owns one descriptor and closes it on destruction; -1 means none. It can be moved but not copied,
// as two owners would close the same number twice, perhaps after it was given to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : _fd(other.release()) {}
    int get() const { return _fd; }
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }

private:
    int _fd;
};

// The name as text, or nothing when its bytes are not valid UTF-8 (such a name could not be
// turned back into the same file).
std::optional<QString> decodeName(const char* name, std::size_t length) {
    // Pure ASCII names skip the check. Others are encoded again and compared: a lone byte 0xFF
    // decodes to U+FFFD, which encodes as EF BF BD, so the name is refused.
    bool ascii = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return QString::fromLatin1(name, qsizetype(length));
    const QByteArrayView bytes(name, qsizetype(length));
    QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

// Half a millisecond before 1970 is tv_sec -1 and tv_nsec 999500000, giving -1000 + 999 = -1, not
// 0.
qint64 floorMillis(const struct timespec& time) {
    // Floors also before 1970: tv_nsec is never negative.
    return qint64(time.tv_sec) * 1000 + qint64(time.tv_nsec / 1'000'000);
}

enum class Kind { directory, file, other };

// Uses the type in the directory entry and asks the file system only for DT_UNKNOWN, which some
// file systems report. A link ends as Kind::other either way, so readFolder skips it. *haveInfo is
// set once info is filled, which spares onFile a second fstatat.
Kind kindOf(const struct dirent* entry, int dirFd, struct stat* info, bool* haveInfo) {
    switch (entry->d_type) {
    case DT_DIR:
        return Kind::directory;
    case DT_REG:
        return Kind::file;
    case DT_UNKNOWN:
        break;
    default:
        return Kind::other;
    }
    if (::fstatat(dirFd, entry->d_name, info, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::other;
    *haveInfo = true;
    if (S_ISDIR(info->st_mode))
        return Kind::directory;
    return S_ISREG(info->st_mode) ? Kind::file : Kind::other;
}

// Reads the one folder at dirFd (taken over and closed). onSubfolder(fd, key, path) gets each
// subfolder opened without following links (the descriptor is its own to close), onFile(dirFd,
// name bytes, key, path, info or null) each regular file with a program name; a folder that
// cannot be read goes to onUnreadable (which may throw).
template <typename OnSubfolder, typename OnFile, typename OnUnreadable>
void readFolder(int dirFd, const QString& prefix, const QString& absolute, OnSubfolder& onSubfolder,
                OnFile& onFile, OnUnreadable& onUnreadable) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        // Saved before close, which may overwrite errno. A failed fdopendir has not taken the
        // descriptor, so it is closed here.
        const int error = errno;
        ::close(dirFd);
        onUnreadable(absolute, error);
        return;
    }
    // Closes the folder also when a callback throws. The descriptor fd below belongs to dir, so
    // callbacks may use it only during their call.
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    const int fd = ::dirfd(dir);
    while (true) {
        // readdir returns null both at the end and on an error; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                onUnreadable(absolute, errno);
            return;
        }
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        struct stat info {};
        bool haveInfo = false;
        const Kind kind = kindOf(entry, fd, &info, &haveInfo);
        if (kind == Kind::other)
            continue;
        const std::optional<QString> name = decodeName(raw, std::strlen(raw));
        if (!name)
            continue;
        if (kind == Kind::directory) {
            const QString key = prefix.isEmpty() ? *name : prefix + QLatin1Char('/') + *name;
            const QString path = absolute + QLatin1Char('/') + *name;
            const int sub = ::openat(fd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                // Gone meanwhile, or replaced by a link or a file: not part of the folder now.
                if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                    continue;
                onUnreadable(path, errno);
                continue;
            }
            onSubfolder(sub, key, path);
        } else if (isNcProgramName(*name)) {
            const QString key = prefix.isEmpty() ? *name : prefix + QLatin1Char('/') + *name;
            onFile(fd, raw, key, absolute + QLatin1Char('/') + *name, haveInfo ? &info : nullptr);
        }
    }
}

// Walks the folder below dirFd depth first on this thread; onFolder sees each subfolder's path.
template <typename OnFolder, typename OnFile, typename OnUnreadable>
void walk(int dirFd, const QString& prefix, const QString& absolute, OnFolder& onFolder,
          OnFile& onFile, OnUnreadable& onUnreadable) {
    // Each level keeps its folder open until its subfolders are done, so open descriptors grow
    // with the depth of the tree.
    auto onSubfolder = [&](int sub, const QString& key, const QString& path) {
        onFolder(path);
        walk(sub, key, path, onFolder, onFile, onUnreadable);
    };
    readFolder(dirFd, prefix, absolute, onSubfolder, onFile, onUnreadable);
}

// Lists the program files below the folder at rootFd (taken over) with every free thread of the
// pool helping this one: each subfolder is a task of its own, so a tree of many folders is read
// side by side. The first error ends the listing and is thrown.
class ParallelListing {
public:
    static QList<NcFoundFile> run(int rootFd, const QString& folder) {
        auto shared = std::make_shared<ParallelListing>();
        shared->_tasks.push_back({rootFd, QString(), folder});
        shared->_maxHelpers = std::max(0, QThreadPool::globalInstance()->maxThreadCount() - 1);
        // The calling thread works too, so the listing completes even if the pool has no free
        // thread.
        shared->work(shared);
        std::unique_lock lock(shared->_mutex);
        // Helpers may still be merging their files; _found, _tasks and _error are final only when
        // the last one has left.
        shared->_idle.wait(lock, [&] { return shared->_helpers == 0; });
        for (const Task& task : shared->_tasks)
            ::close(task.fd); // left over after an error
        if (shared->_error)
            std::rethrow_exception(shared->_error);
        return std::move(shared->_found);
    }

private:
    struct Task {
        int fd;
        QString prefix;
        QString absolute;
    };
    // Beyond this many waiting subfolders a worker reads a subfolder itself instead of queueing
    // it, so the open descriptors stay few however wide the tree is.
    static constexpr std::size_t maxQueued = 64;

    // The loop of each worker, the calling thread included: it takes a queued folder, reads it,
    // and ends on an error or when nothing is queued and no worker is busy. Files go into a local
    // list that is merged once at the end, so onFile needs no lock.
    void work(const std::shared_ptr<ParallelListing>& self) {
        QList<NcFoundFile> found;
        auto onFile = [&found](int dirFd, const char* raw, const QString& key, const QString& path,
                               const struct stat* known) {
            struct stat info {};
            if (known) {
                info = *known;
            } else if (::fstatat(dirFd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return; // size and time unreadable: absent for this scan
            }
            // The entry may have been replaced since readdir named its type, so it is checked
            // again. A file of exactly ncMaxFileSize bytes is kept.
            if (!S_ISREG(info.st_mode) || info.st_size > ncMaxFileSize)
                return;
            found.append(NcFoundFile{key, path, qint64(info.st_size), floorMillis(info.st_mtim)});
        };
        auto onUnreadable = [](const QString& path, int error) {
            throw NcFileError(path, QStringLiteral("lässt sich nicht lesen"), error);
        };
        std::function<void(int, const QString&, const QString&)> onSubfolder =
            [&](int sub, const QString& key, const QString& path) {
                if (queue(self, {sub, key, path}))
                    return;
                readFolder(sub, key, path, onSubfolder, onFile, onUnreadable);
            };
        while (true) {
            Task task;
            {
                std::unique_lock lock(_mutex);
                ++_waiting;
                // An empty queue alone is not the end, since a busy worker can still queue
                // subfolders. With _tasks empty and _busy 1 the others wait; at _busy 0 nothing
                // can follow.
                _changed.wait(lock, [&] { return _error || !_tasks.empty() || _busy == 0; });
                --_waiting;
                if (_error || _tasks.empty())
                    break;
                task = std::move(_tasks.front());
                _tasks.pop_front();
                ++_busy;
            }
            std::exception_ptr error;
            try {
                readFolder(task.fd, task.prefix, task.absolute, onSubfolder, onFile, onUnreadable);
            } catch (...) {
                // Kept for run() to rethrow on the calling thread; leaving work() here would skip
                // the --_busy below, and the other workers would wait on.
                error = std::current_exception();
            }
            std::lock_guard lock(_mutex);
            --_busy;
            if (error && !_error)
                _error = error;
            if (_busy == 0 || _error)
                _changed.notify_all();
        }
        std::lock_guard lock(_mutex);
        _found.append(std::move(found));
    }

    // Queues the subfolder for any worker and wakes or starts one; false when the queue is full.
    bool queue(const std::shared_ptr<ParallelListing>& self, Task task) {
        std::unique_lock lock(_mutex);
        // With 64 tasks waiting the next is refused, and the caller, which still owns the
        // descriptor, reads that subfolder at once.
        if (_tasks.size() >= maxQueued)
            return false;
        _tasks.push_back(std::move(task));
        if (_waiting > 0) {
            _changed.notify_one();
            return true;
        }
        if (_helpers < _maxHelpers) {
            // Counted before the thread starts, because a quick helper can count itself down
            // before tryStart returns.
            ++_helpers;
            lock.unlock();
            // Only a thread that is free now helps; the listing never waits for one.
            const bool started = QThreadPool::globalInstance()->tryStart([self] {
                self->work(self);
                std::lock_guard lock(self->_mutex);
                --self->_helpers;
                self->_idle.notify_all();
            });
            if (!started) {
                // The task stays queued; the worker that queued it returns to the queue after its
                // current folder.
                lock.lock();
                --_helpers;
            }
        }
        return true;
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::condition_variable _idle;
    std::deque<Task> _tasks;
    // Workers reading a folder now; _waiting counts those in the wait, _helpers the pool threads
    // not yet done.
    int _busy = 0;
    int _waiting = 0;
    int _helpers = 0;
    int _maxHelpers = 0;
    std::exception_ptr _error;
    QList<NcFoundFile> _found;
};

NcException unreachable(const QString& folder) {
    return NcException(ncFolderUnreachableMessage(folder));
}

} // namespace

int openNcFolder(const QString& folder) {
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openNcParent(int folderFd, const QStringList& segments, bool create) {
    // A duplicate, so closing it on the way leaves folderFd with the caller. For a key of one
    // segment it is also the result.
    Fd current(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -1;
    // Stops before the last segment, the file: for a, b, x.nc it opens a, then b below it, and
    // returns b.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const QByteArray name = segments.at(i).toUtf8();
        int next = ::openat(current.get(), name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means the folder was made by someone else in between; the open below, still
            // without following links, decides whether it can be used.
            if (::mkdirat(current.get(), name.constData(), 0755) != 0 && errno != EEXIST)
                return -1;
            next = ::openat(current.get(), name.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
            return -1;
        current.reset(next);
    }
    return current.release();
}

QHash<QString, NcFoundFile> listNcProgramFiles(const QString& folder) {
    struct stat rootInfo {};
    // Tells a folder that is not there from one that cannot be read: any failure of stat, or a
    // path that is no folder, gives the NcException. If the folder vanishes before the open below,
    // the same exception is thrown there.
    if (::stat(QFile::encodeName(folder).constData(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode))
        throw unreachable(folder);
    const int root = openNcFolder(folder);
    if (root < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw unreachable(folder);
        throw NcFileError(folder, QStringLiteral("lässt sich nicht lesen"), errno);
    }
    const QList<NcFoundFile> files = ParallelListing::run(root, folder);
    QHash<QString, NcFoundFile> found;
    found.reserve(files.size());
    for (const NcFoundFile& file : files)
        found.insert(file.key, file);
    return found;
}

NcFolderTree listNcFolderTree(const QString& folder) {
    const int root = openNcFolder(folder);
    if (root < 0)
        throw NcFileError(folder, QStringLiteral("lässt sich nicht lesen"), errno);
    NcFolderTree tree;
    tree.folders.append(folder);
    auto onFolder = [&tree](const QString& path) { tree.folders.append(path); };
    auto onFile = [&tree](int, const char*, const QString&, const QString& path,
                          const struct stat*) { tree.files.append(path); };
    // Errors are dropped and the walk goes on; what was found before a folder's reading broke off
    // stays in the tree.
    auto onUnreadable = [](const QString&, int) {};
    walk(root, QString(), folder, onFolder, onFile, onUnreadable);
    return tree;
}

namespace {

// Keeps nanoseconds where the listing has whole milliseconds; device and inode tell apart two
// files that share size and modification time.
NcFileStamp stampOf(const struct stat& info) {
    return NcFileStamp{quint64(info.st_dev),         quint64(info.st_ino),
                       qint64(info.st_size),         qint64(info.st_mtim.tv_sec),
                       qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                       qint64(info.st_ctim.tv_nsec)};
}

// The parent folder of the key below the folder, reached without following links; -1 when the
// key is unsafe or a segment cannot be opened.
int openParentOf(const QString& folder, const NcFoundFile& file, QByteArray* name) {
    const std::optional<QStringList> segments = ncKeySegments(file.key);
    if (!segments)
        return -1;
    Fd root(openNcFolder(folder));
    if (root.get() < 0)
        return -1;
    *name = segments->last().toUtf8();
    return openNcParent(root.get(), *segments, false);
}

} // namespace

// When the result is empty, a caller that passed alsoRead must discard the pieces it got, as a
// change may show only during or after the read.
std::optional<NcFileHash> hashNcFile(const QString& folder, const NcFoundFile& file,
                                     NcFileStamp* stamp,
                                     const std::function<void(QByteArrayView)>& alsoRead) {
    QByteArray name;
    Fd parent(openParentOf(folder, file, &name));
    if (parent.get() < 0)
        return std::nullopt;
    // Non-blocking, so a pipe put in place of the file cannot stall the worker.
    Fd fd(::openat(parent.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    const auto unchanged = [&file](const struct stat& info) {
        return S_ISREG(info.st_mode) && qint64(info.st_size) == file.size &&
               floorMillis(info.st_mtim) == file.modifiedMs;
    };
    struct stat before {};
    // Checked on the open descriptor, so the file tested is the file read, whatever the name leads
    // to by then.
    if (::fstat(fd.get(), &before) != 0 || !unchanged(before))
        return std::nullopt;

    constexpr qsizetype headSize = 2048;
    constexpr qsizetype pieceSize = 128 * 1024;
    QByteArray piece(pieceSize, Qt::Uninitialized);
    QByteArray head;
    Sha256 sha;
    qint64 total = 0;
    while (true) {
        // One read may return less than a piece; a file of 300000 bytes gives at best 131072,
        // 131072 and 37856.
        const ssize_t got = ::read(fd.get(), piece.data(), std::size_t(pieceSize));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        total += got;
        if (total > file.size)
            return std::nullopt; // grew while we read
        const QByteArrayView bytes(piece.constData(), got);
        if (head.size() < headSize)
            head.append(bytes.first(qMin<qsizetype>(got, headSize - head.size())));
        sha.update(bytes);
        if (alsoRead)
            alsoRead(bytes);
    }
    struct stat after {};
    // The change time catches a write after which the modification time was set back, where size
    // and modification time still match the listing.
    if (total != file.size || ::fstat(fd.get(), &after) != 0 || !unchanged(after) ||
        after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        return std::nullopt;
    if (stamp)
        *stamp = stampOf(after);
    return NcFileHash{sha.finishHex(), QString::fromLatin1(head)};
}

// Looks the name up again instead of using an old descriptor, so another file put in its place is
// compared too. Any failure on the way counts as changed.
bool ncFileUnchanged(const QString& folder, const NcFoundFile& file, const NcFileStamp& stamp) {
    QByteArray name;
    Fd parent(openParentOf(folder, file, &name));
    if (parent.get() < 0)
        return false;
    struct stat info {};
    return ::fstatat(parent.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && stampOf(info) == stamp;
}

} // namespace tervix
