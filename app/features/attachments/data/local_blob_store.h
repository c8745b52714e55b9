#pragma once

// One file per blob in a single folder: "<folder>/<id>.enc". Knows nothing of encryption. Whole
// writes and ranged writes reach the final name only when complete, through
// "<folder>/<id>.enc.partial". The asynchronous operations run on the thread pool; the
// ...Now variants block and are for code that already runs on a worker.

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace tervix {

// An argument that the blob store refuses: the argument's name, the message and the value.
class BlobArgumentError : public std::invalid_argument {
public:
    BlobArgumentError(QString name, QString message, QString value);
    const QString& name() const { return _name; }
    const QString& message() const { return _message; }
    const QString& value() const { return _value; }

private:
    QString _name;
    QString _message;
    QString _value;
};

// A ranged piece that does not continue the partial file.
class BlobStateError : public std::logic_error {
public:
    BlobStateError();
    QString message() const { return QString::fromUtf8(what()); }
};

// Refuses an id that does not match ^[A-Za-z0-9-]{1,64}$ with BlobArgumentError for "id",
// "keine gültige Datei-Kennung".
void checkBlobId(const QString& id);

class LocalBlobStore {
public:
    // The longest piece a ranged read hands out at once.
    static constexpr qint64 maxRangeLength = 64 * 1024 * 1024;

    explicit LocalBlobStore(QString folder);
    const QString& folder() const { return _folder; }

    // The path of the blob's file; checks the id.
    QString file(const QString& id) const;

    // All bytes of the blob, or nothing when there is no file.
    QFuture<std::optional<QByteArray>> read(const QString& id) const;
    // The length of the blob's file, or nothing when there is no file.
    QFuture<std::optional<qint64>> size(const QString& id) const;
    // Writes the whole blob through the partial file.
    QFuture<void> write(const QString& id, const QByteArray& bytes) const;
    // At most length bytes from offset; fewer near the end, none at or after it. A missing file
    // fails with FileSystemException. Negative offsets and lengths above maxRangeLength are
    // refused before the file is touched.
    QFuture<QByteArray> readRange(const QString& id, qint64 offset, qint64 length) const;
    // One piece of a transfer: offset 0 starts the partial file anew, any other offset must equal
    // its length (else BlobStateError and nothing is written); last renames it into place.
    QFuture<void> writeRange(const QString& id, qint64 offset, const QByteArray& bytes,
                             bool last) const;

    std::optional<qint64> sizeNow(const QString& id) const;
    QByteArray readRangeNow(const QString& id, qint64 offset, qint64 length) const;
    void writeRangeNow(const QString& id, qint64 offset, const QByteArray& bytes, bool last) const;
    // Writes the whole blob through the partial file, filled by fill(descriptor).
    void writeWith(const QString& id, const std::function<void(int fd)>& fill) const;

private:
    QString _folder;
};

} // namespace tervix
