/*
 * Maps a checked id to one path in a folder and reads, measures or writes the bytes there, whole
 * or by range. The asynchronous calls copy the store and their arguments into a job for a worker,
 * where ranged jobs and size run the blocking Now methods. Paths come from file(), so a bad id is
 * refused before the disk is touched. Successive ranged writes share no state in memory: the
 * length of the partial file says where the next piece must begin.
 */
#include "features/attachments/data/local_blob_store.h"

#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/file_system_error.h"
#include "features/attachments/data/worker.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {

// The base class is initialised first, so the text for what() is built before name and message are
// moved into the members.
BlobArgumentError::BlobArgumentError(QString name, QString message, QString value)
    : std::invalid_argument(
          (QStringLiteral("Ungültiges Argument (%1): %2").arg(name, message)).toStdString()),
      _name(std::move(name)), _message(std::move(message)), _value(std::move(value)) {}

BlobStateError::BlobStateError()
    : std::logic_error(
          QStringLiteral("Teil passt nicht zur bisherigen Übertragung").toStdString()) {}

// Neither a dot nor a slash passes, so an id cannot lead out of the folder once file() puts it
// into a path. Letters outside ASCII fail too, and so does a 65th character.
void checkBlobId(const QString& id) {
    bool valid = !id.isEmpty() && id.size() <= 64;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
              u == '-')) {
            valid = false;
            break;
        }
    }
    if (!valid)
        throw BlobArgumentError(QStringLiteral("id"), QStringLiteral("keine gültige Datei-Kennung"),
                                id);
}

LocalBlobStore::LocalBlobStore(QString folder) : _folder(std::move(folder)) {}

QString LocalBlobStore::file(const QString& id) const {
    checkBlobId(id);
    return _folder + QLatin1Char('/') + id + QStringLiteral(".enc");
}

QFuture<std::optional<QByteArray>> LocalBlobStore::read(const QString& id) const {
    return runOnWorker([self = *this, id]() -> std::optional<QByteArray> {
        const QString path = self.file(id);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Looked at only after open has failed: a missing file is a normal empty result, an
            // existing one that does not open is an error.
            if (!file.exists())
                return std::nullopt;
            throw FileSystemException(path, EACCES);
        }
        return file.readAll();
    });
}

QFuture<std::optional<qint64>> LocalBlobStore::size(const QString& id) const {
    return runOnWorker([self = *this, id] { return self.sizeNow(id); });
}

QFuture<void> LocalBlobStore::write(const QString& id, const QByteArray& bytes) const {
    return runOnWorker([self = *this, id, bytes] {
        const QString path = self.file(id);
        self.writeWith(id, [&](int fd) { durable::writeAll(fd, bytes, path); });
    });
}

QFuture<QByteArray> LocalBlobStore::readRange(const QString& id, qint64 offset,
                                              qint64 length) const {
    return runOnWorker(
        [self = *this, id, offset, length] { return self.readRangeNow(id, offset, length); });
}

QFuture<void> LocalBlobStore::writeRange(const QString& id, qint64 offset, const QByteArray& bytes,
                                         bool last) const {
    return runOnWorker(
        [self = *this, id, offset, bytes, last] { self.writeRangeNow(id, offset, bytes, last); });
}

std::optional<qint64> LocalBlobStore::sizeNow(const QString& id) const {
    const QString path = file(id);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // An existing empty file gives 0 instead. Bytes still in the partial file are not counted,
        // since the final name is what gets measured.
        if (errno == ENOENT)
            return std::nullopt;
        throw FileSystemException(path, errno);
    }
    return qint64(info.st_size);
}

QByteArray LocalBlobStore::readRangeNow(const QString& id, qint64 offset, qint64 length) const {
    const QString path = file(id);
    if (offset < 0)
        throw BlobArgumentError(QStringLiteral("offset"), QStringLiteral("darf nicht negativ sein"),
                                QString::number(offset));
    if (length < 0 || length > maxRangeLength)
        throw BlobArgumentError(QStringLiteral("length"),
                                QStringLiteral("muss zwischen 0 und %1 liegen").arg(maxRangeLength),
                                QString::number(length));
    const durable::Descriptor fd = durable::Descriptor::open(path, O_RDONLY);
    // Allocate only what the file can still give.
    const qint64 available =
        qMax<qint64>(0, qint64(durable::status(fd.get(), path).st_size) - offset);
    // For a 100-byte file, offset 90 and length 20 give a buffer of 10 bytes; offset 150 gives
    // -50, raised to 0, and an empty result.
    QByteArray bytes(qMin(length, available), Qt::Uninitialized);
    const std::size_t done =
        durable::readFullAt(fd.get(), bytes.data(), std::size_t(bytes.size()), offset, path);
    bytes.truncate(qsizetype(done));
    return bytes;
}

void LocalBlobStore::writeRangeNow(const QString& id, qint64 offset, const QByteArray& bytes,
                                   bool last) const {
    const QString path = file(id);
    if (offset < 0)
        throw BlobArgumentError(QStringLiteral("offset"), QStringLiteral("darf nicht negativ sein"),
                                QString::number(offset));
    durable::makeFolder(_folder);
    const QString partial = path + QStringLiteral(".partial");
    // Lives until the method returns, so the length check, the append and the rename all happen
    // under it.
    durable::PartialLock lock(partial);

    durable::Descriptor fd;
    try {
        // Offset 0 discards what an earlier attempt left. Other offsets omit O_CREAT, so a
        // transfer that was never begun fails with ENOENT, which becomes BlobStateError below.
        fd = durable::Descriptor::open(partial, O_WRONLY | O_NOFOLLOW |
                                                    (offset == 0 ? O_CREAT | O_TRUNC : O_APPEND));
    } catch (const FileSystemException& e) {
        if (offset != 0 && e.errorCode() == ENOENT)
            throw BlobStateError();
        throw;
    }
    // After a first piece of 1000 bytes, only offset 1000 continues; a repeated or skipped piece
    // must stop here because O_APPEND would add it at the end regardless of its offset.
    if (offset != 0 && qint64(durable::status(fd.get(), partial).st_size) != offset)
        throw BlobStateError();
    durable::writeAll(fd.get(), bytes, partial);
    if (last)
        durable::commitPartial(fd, partial, path);
}

void LocalBlobStore::writeWith(const QString& id, const std::function<void(int fd)>& fill) const {
    const QString path = file(id);
    durable::makeFolder(_folder);
    durable::writeFile(path, fill);
}

} // namespace tervix
