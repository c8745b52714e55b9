#pragma once

// Writing files so that a crash never leaves a half-written file under its final name: the
// content goes to "<name>.partial", is flushed to disk, renamed into place, and the folder is
// synced so the new name itself survives a power loss. Blocking calls: run them on a worker.

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <sys/types.h>

namespace tervix::durable {

// Creates the folder with its parents (mode 0700 for folders it makes). Throws
// FileSystemException.
void makeFolder(const QString& folder);

// Writes all bytes to the descriptor; throws FileSystemException naming path.
void writeAll(int fd, QByteArrayView bytes, const QString& path);

// Flushes the folder's entries (new names, renames) to disk.
void syncFolder(const QString& folder);

// Fills "<path>.partial" through fill (which gets a descriptor opened for writing on an empty
// file), flushes it, renames it to path (replacing a file there) and syncs the folder. On an
// error the partial file is removed and the error passed on. The partial file is created with
// mode; links are not followed. Only one writer of one path runs at a time in this process.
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
