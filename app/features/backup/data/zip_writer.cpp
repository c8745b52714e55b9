/*
 * Writes the archive in one direction while _position counts the bytes, because each entry's
 * offset is needed again in the central directory. addStored and addFile write a local header and
 * the content, then keep the entry in _entries; finish turns that list into the directory and the
 * end records, so it comes last and once. Since stored blocks have a predictable size, addFile can
 * write its header before reading the content. Only the CRC is patched in later, at a fixed place
 * in the header. File system errors leave as backup errors.
 */
#include "features/backup/data/zip_writer.h"

#include "core/lazy_library.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/file_system_error.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/domain/backup_errors.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

// Loaded with the first backup instead of at every start (core/lazy_library.h).
namespace {
constinit tervix::LazyLibrary zlib{TERVIX_ZLIB_LIBRARY};
} // namespace
#define ZLIB(function) TERVIX_LAZY(zlib, function)

namespace tervix {

namespace {

// Record signatures. Written low byte first, each begins with the letters "PK": 0x04034b50 becomes
// 50 4b 03 04.
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEnd = 0x06054b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint16 kUtf8Names = 0x0800;
constexpr quint16 kMethodStore = 0;
constexpr quint16 kMethodDeflate = 8;
// Made on Unix (3) by a writer of ZIP 4.5, the version that knows ZIP64.
constexpr quint16 kMadeBy = (3 << 8) | 45;
// The largest values of the 32-bit and 16-bit fields. In ZIP they mean that the real value stands
// in a ZIP64 record, so a real value equal to one of them needs ZIP64 as well; hence the
// comparisons with >=.
constexpr quint32 kMax32 = 0xffffffff;
constexpr quint16 kMax16 = 0xffff;
// Blocks per read: about 1 MiB, which stays in the cache between reading, summing and writing.
constexpr qint64 kBlocksPerPiece = 16;

// Collects record fields in little-endian order, as ZIP requires on every machine. Each call keeps
// only the low bytes that fit its width, so callers must replace larger values by the maximum
// first.
class Bytes {
public:
    void u16(quint64 value) { put(value, 2); }
    void u32(quint64 value) { put(value, 4); }
    void u64(quint64 value) { put(value, 8); }
    void raw(const QByteArray& bytes) { _bytes.append(bytes); }
    const QByteArray& bytes() const { return _bytes; }
    void clear() { _bytes.clear(); }

private:
    void put(quint64 value, int size) {
        for (int i = 0; i < size; ++i)
            _bytes.append(char((value >> (8 * i)) & 0xff));
    }
    QByteArray _bytes;
};

bool needsZip64(qint64 size, qint64 compressedSize) {
    return quint64(size) >= kMax32 || quint64(compressedSize) >= kMax32;
}

// Packs local time into the two 16-bit DOS fields. The year has 7 bits from 1980, hence the limit
// 2107, and seconds are halved. 2026-03-05 07:15:02 gives date (46 << 9) | (3 << 5) | 5 = 23653
// and time (7 << 11) | (15 << 5) | 1 = 14817.
void dosTime(const QDateTime& when, quint16& time, quint16& date) {
    const QDateTime local = when.toLocalTime();
    if (!local.isValid() || local.date().year() < 1980 || local.date().year() > 2107) {
        time = 0;
        date = (1 << 5) | 1; // 1980-01-01
        return;
    }
    const QDate d = local.date();
    const QTime t = local.time();
    date = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

[[noreturn]] void unreadable(int errorCode) {
    throw BackupIoException(QStringLiteral("Eine Datei für die Sicherung ließ sich nicht lesen: ") +
                            backup_io::reason(errorCode));
}

// Writes every byte of the vectors, continuing after short writes.
void writeVectors(int fd, iovec* vectors, int count, const QString& path) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, vectors, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            backup_io::fail(path, errno);
        }
        size_t done = size_t(n);
        // Skips the vectors written whole and shortens the one cut in the middle. With lengths 5
        // and 100 and 45 bytes written, the first is dropped and the second starts 40 bytes
        // further with 60 left. The caller's array is changed by this.
        while (count > 0 && done >= vectors->iov_len) {
            done -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<char*>(vectors->iov_base) + done;
            vectors->iov_len -= done;
        }
    }
}

} // namespace

ZipWriter::ZipWriter(int fd, QString path) : _fd(fd), _path(std::move(path)) {}

qint64 ZipWriter::storedDeflateSize(qint64 size) {
    // Rounds up, with at least one block since even empty content needs a final one: 0 bytes give
    // 5, 65,535 give 65,540 and 65,536 need two blocks and give 65,546.
    const qint64 blocks = std::max<qint64>(1, (size + kBlockBytes - 1) / kBlockBytes);
    return size + 5 * blocks;
}

void ZipWriter::write(const char* data, qint64 size) {
    try {
        durable::writeAll(_fd, QByteArrayView(data, size), _path);
    } catch (const FileSystemException& e) {
        backup_io::fail(_path, e.errorCode());
    }
    _position += size;
}

// Needs both sizes set, as they decide on ZIP64. The CRC may still be 0: addFile fills it in after
// the content.
void ZipWriter::writeLocalHeader(Entry& entry) {
    entry.offset = _position;
    const bool zip64 = needsZip64(entry.size, entry.compressedSize);
    Bytes header;
    header.u32(kLocalHeader);
    header.u16(zip64 ? 45 : 20);
    header.u16(kUtf8Names);
    header.u16(entry.method);
    header.u16(entry.time);
    header.u16(entry.date);
    header.u32(entry.crc);
    header.u32(zip64 ? kMax32 : quint64(entry.compressedSize));
    header.u32(zip64 ? kMax32 : quint64(entry.size));
    header.u16(quint64(entry.name.size()));
    header.u16(zip64 ? 20 : 0);
    header.raw(entry.name);
    if (zip64) {
        header.u16(0x0001);
        header.u16(16);
        // The ZIP64 field has the original size first and the compressed size second, the reverse
        // of the 32-bit fields above. Its 4 bytes of head and 16 of sizes make the extra length of
        // 20.
        header.u64(quint64(entry.size));
        header.u64(quint64(entry.compressedSize));
    }
    write(header.bytes().constData(), header.bytes().size());
}

void ZipWriter::addStored(const QString& name, const QByteArray& bytes, const QDateTime& modified) {
    Entry entry;
    entry.name = name.toUtf8();
    entry.method = kMethodStore;
    dosTime(modified, entry.time, entry.date);
    entry.crc = quint32(
        ZLIB(crc32)(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
    entry.size = bytes.size();
    entry.compressedSize = bytes.size();
    writeLocalHeader(entry);
    write(bytes.constData(), bytes.size());
    _entries.push_back(std::move(entry));
}

void ZipWriter::addFile(const QString& name, const QString& sourcePath) {
    durable::Descriptor source(
        ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        unreadable(errno);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        unreadable(errno);
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Entry entry;
    entry.name = name.toUtf8();
    entry.method = kMethodDeflate;
    dosTime(QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec), entry.time, entry.date);
    // This size is binding, because it goes into the header before the content is read. Bytes
    // appended to the file later are left out.
    entry.size = qint64(info.st_size);
    entry.compressedSize = storedDeflateSize(entry.size);
    writeLocalHeader(entry);

    const qint64 piece = kBlocksPerPiece * kBlockBytes;
    _buffer.resize(size_t(piece));
    // The vectors point into these headers and into _buffer, so neither may be reused before
    // writeVectors returns. Each block takes up to two vectors, its header and its content.
    unsigned char headers[kBlocksPerPiece][5];
    iovec vectors[2 * kBlocksPerPiece];
    uLong crc = ZLIB(crc32)(0, nullptr, 0);
    qint64 remaining = entry.size;
    // Runs once even for an empty file, which still needs its final block.
    do {
        const qint64 n = std::min(piece, remaining);
        if (n > 0) {
            std::size_t got = 0;
            try {
                got = durable::readFull(source.get(), _buffer.data(), size_t(n), sourcePath);
            } catch (const FileSystemException& e) {
                unreadable(e.errorCode());
            }
            if (qint64(got) != n)
                throw BackupIoException(
                    QStringLiteral("Eine Datei wurde während der Sicherung gekürzt: „") +
                    sourcePath + QStringLiteral("“"));
            crc = ZLIB(crc32)(crc, reinterpret_cast<const Bytef*>(_buffer.data()), uInt(n));
        }
        remaining -= n;
        // The stored blocks of this piece; the last block of the entry is marked final. Empty
        // content is one final block of length 0.
        int blocks = 0;
        int count = 0;
        qint64 at = 0;
        do {
            const qint64 length = std::min(kBlockBytes, n - at);
            // Final only when no later piece follows and this block ends the current one. A reader
            // stops at the first final block, so marking one too early would cut the entry short.
            const bool last = remaining == 0 && at + length == n;
            unsigned char* header = headers[blocks++];
            header[0] = last ? 1 : 0;
            header[1] = quint8(length & 0xff);
            header[2] = quint8(length >> 8);
            // Deflate repeats the length with all bits inverted as a check. A length of 10 gives
            // the bytes 0a 00 f5 ff.
            header[3] = quint8(~length & 0xff);
            header[4] = quint8((~length >> 8) & 0xff);
            vectors[count++] = {header, 5};
            if (length > 0)
                vectors[count++] = {_buffer.data() + at, size_t(length)};
            at += length;
        } while (at < n);
        writeVectors(_fd, vectors, count, _path);
        _position += n + 5 * blocks;
    } while (remaining > 0);
    entry.crc = quint32(crc);
    // Compares the bytes written with what the header promised: 30 fixed bytes, the name, the
    // ZIP64 field and the content. A difference would put every later offset wrong, so the write
    // fails instead.
    if (_position != entry.offset + qint64(30 + entry.name.size()) +
                         (needsZip64(entry.size, entry.compressedSize) ? 20 : 0) +
                         entry.compressedSize)
        backup_io::fail(_path, EIO);

    Bytes crcBytes;
    crcBytes.u32(entry.crc);
    try {
        // The CRC follows the signature (4 bytes) and five 16-bit fields, which makes 14.
        // _position stays as it is, since nothing is added to the end.
        durable::writeAllAt(_fd, crcBytes.bytes(), entry.offset + 14, _path);
    } catch (const FileSystemException& e) {
        backup_io::fail(_path, e.errorCode());
    }
    _entries.push_back(std::move(entry));
}

void ZipWriter::finish() {
    const qint64 directoryStart = _position;
    Bytes out;
    for (const Entry& entry : _entries) {
        const bool zip64Sizes = needsZip64(entry.size, entry.compressedSize);
        const bool zip64Offset = quint64(entry.offset) >= kMax32;
        Bytes extra;
        if (zip64Sizes || zip64Offset) {
            extra.u16(0x0001);
            // Holds only the values that don't fit their normal fields. A small entry that starts
            // beyond 4 GiB gets 8 bytes for the offset, while its sizes stay in the 32-bit fields.
            extra.u16((zip64Sizes ? 16 : 0) + (zip64Offset ? 8 : 0));
            if (zip64Sizes) {
                extra.u64(quint64(entry.size));
                extra.u64(quint64(entry.compressedSize));
            }
            if (zip64Offset)
                extra.u64(quint64(entry.offset));
        }
        out.u32(kCentralHeader);
        out.u16(kMadeBy);
        out.u16(zip64Sizes || zip64Offset ? 45 : 20);
        out.u16(kUtf8Names);
        out.u16(entry.method);
        out.u16(entry.time);
        out.u16(entry.date);
        out.u32(entry.crc);
        out.u32(zip64Sizes ? kMax32 : quint64(entry.compressedSize));
        out.u32(zip64Sizes ? kMax32 : quint64(entry.size));
        out.u16(quint64(entry.name.size()));
        out.u16(quint64(extra.bytes().size()));
        out.u16(0);              // comment
        out.u16(0);              // disk
        out.u16(0);              // internal attributes
        out.u32(0100600u << 16); // a regular file, readable by its owner only
        out.u32(zip64Offset ? kMax32 : quint64(entry.offset));
        out.raw(entry.name);
        out.raw(extra.bytes());
        // Writes the directory in portions of about 1 MiB, so many entries don't pile up in
        // memory.
        if (out.bytes().size() >= (1 << 20)) {
            write(out.bytes().constData(), out.bytes().size());
            out.clear();
        }
    }
    write(out.bytes().constData(), out.bytes().size());
    out.clear();
    const qint64 directorySize = _position - directoryStart;
    const quint64 count = _entries.size();
    const bool zip64 =
        count >= kMax16 || quint64(directorySize) >= kMax32 || quint64(directoryStart) >= kMax32;
    if (zip64) {
        // The buffer is empty here, so the ZIP64 record will start exactly at _position; the
        // locator below points readers to it.
        const qint64 recordAt = _position;
        out.u32(kZip64End);
        // The size of the rest of the record, without the signature and this field: two 16-bit,
        // two 32-bit and four 64-bit values, 4 + 8 + 32 = 44.
        out.u64(44);
        out.u16(kMadeBy);
        out.u16(45);
        out.u32(0);
        out.u32(0);
        out.u64(count);
        out.u64(count);
        out.u64(quint64(directorySize));
        out.u64(quint64(directoryStart));
        out.u32(kZip64Locator);
        out.u32(0);
        out.u64(quint64(recordAt));
        out.u32(1);
    }
    out.u32(kEnd);
    out.u16(0);
    out.u16(0);
    // The plain end record is written in either case, as readers look for it first. Its maximum
    // values send them on to the ZIP64 record.
    out.u16(zip64 ? kMax16 : count);
    out.u16(zip64 ? kMax16 : count);
    out.u32(zip64 ? kMax32 : quint64(directorySize));
    out.u32(zip64 ? kMax32 : quint64(directoryStart));
    out.u16(0);
    write(out.bytes().constData(), out.bytes().size());
}

} // namespace tervix
