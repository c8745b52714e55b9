#pragma once

// Writes a ZIP archive front to back into an open file. Entries are either stored (method 0) or
// deflate (method 8) made of stored blocks only: the content is already encrypted and does not
// compress, so the deflate stream only frames the bytes (5 bytes per 65,535) and every ZIP
// reader inflates it as usual. The bytes are copied and checksummed in one pass; the sizes are
// known before an entry is written, so only its CRC-32 is filled in afterwards. ZIP64 records
// are written where a size, an offset or the number of entries needs them.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

namespace tervix {

class ZipWriter {
public:
    // The largest content of one stored deflate block.
    static constexpr qint64 kBlockBytes = 65535;

    // Writes from the descriptor's start; the descriptor stays the caller's. path names the
    // output in error messages.
    ZipWriter(int fd, QString path);

    // A stored entry with the bytes.
    void addStored(const QString& name, const QByteArray& bytes, const QDateTime& modified);
    // A deflate entry with the content of the file, read once from its start to the size it has
    // when it is opened. A file that ends early fails the write.
    void addFile(const QString& name, const QString& sourcePath);
    // Writes the central directory and the end records. Nothing is synced.
    void finish();

    // The deflate size of content of the given size framed in stored blocks.
    static qint64 storedDeflateSize(qint64 size);

private:
    struct Entry {
        QByteArray name;
        quint16 method = 0;
        quint16 time = 0;
        quint16 date = 0;
        quint32 crc = 0;
        qint64 size = 0;
        qint64 compressedSize = 0;
        qint64 offset = 0;
    };

    void writeLocalHeader(Entry& entry);
    void write(const char* data, qint64 size);

    int _fd;
    QString _path;
    qint64 _position = 0;
    std::vector<Entry> _entries;
    std::vector<char> _buffer;
};

} // namespace tervix
