#pragma once

// The one POSIX file helper of the vault, the sealed files and the blob store: descriptors that
// close themselves, reads and writes that go on after EINTR and short transfers, and writing a
// file so that a crash never leaves a half-written file under its final name (the content goes
// to "<name>.partial", is flushed to disk, renamed into place, and the folder is synced so the
// new name itself survives a power loss). Every failure is a FileSystemException naming the
// path. Blocking calls: run them on a worker.

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace tervix::durable {

// An open file descriptor, closed when it goes out of scope.
class Descriptor {
public:
    // Opens the path (open(2) flags; O_CLOEXEC is added); throws FileSystemException.
    static Descriptor open(const QString& path, int flags, mode_t mode = 0600);

    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return _fd; }
    // Closes now and reports a failure (a delayed write error shows up here).
    void close(const QString& path);

private:
    int _fd;
};

// Creates the folder with its parents (mode 0700 for folders it makes).
void makeFolder(const QString& folder);

// The file's status (fstat).
struct stat status(int fd, const QString& path);

// Reads up to n bytes; fewer only at the end of the file. Returns how many it read.
std::size_t readFull(int fd, char* into, std::size_t n, const QString& path);
// Reads up to n bytes from the offset; fewer only at the end of the file.
std::size_t readFullAt(int fd, char* into, std::size_t n, qint64 offset, const QString& path);

// Writes all bytes (at the descriptor's position, or at the offset).
void writeAll(int fd, QByteArrayView bytes, const QString& path);
void writeAllAt(int fd, QByteArrayView bytes, qint64 offset, const QString& path);

// Flushes the file's content, or the folder's entries (new names, renames), to disk.
void syncFile(int fd, const QString& path);
void syncFolder(const QString& folder);

// Creates (or empties) a partial file for writing with mode, links not followed; an existing
// one gets the mode anew. On an error nothing is left.
Descriptor openPartial(const QString& partial, mode_t mode);

// Finishes a partial file: flushes and closes it, renames it to path (replacing a file there)
// and syncs the folder.
void commitPartial(Descriptor& partialFile, const QString& partial, const QString& path);

// Fills "<path>.partial" through fill (which gets a descriptor opened for writing on an empty
// file), then commits it. On an error the partial file is removed and the error passed on. The
// partial file is created with mode; links are not followed. Only one writer of one path runs
// at a time in this process.
void writeFile(const QString& path, const std::function<void(int fd)>& fill, mode_t mode = 0600);

// Holds the in-process lock of one partial file, so two writers of one path never share it.
class PartialLock {
public:
    explicit PartialLock(QString partialPath);
    ~PartialLock();
    PartialLock(const PartialLock&) = delete;
    PartialLock& operator=(const PartialLock&) = delete;

private:
    QString _path;
};

} // namespace tervix::durable
