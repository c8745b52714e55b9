// The backup writer's ZIP64 records, read back with libzip: more entries than the 16-bit count
// of the end record holds, and an entry and an offset past 4 GiB.
#include "backup_test_support.h"
#include "features/attachments/data/durable_file.h"
#include "features/backup/data/zip_writer.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tervix;
using namespace tervix::testing;

namespace {

const QDateTime kWhen(QDate(2026, 3, 5), QTime(7, 15, 2), Qt::LocalTime);

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Opened with libzip's consistency checks (the central directory against the local headers).
Archive openChecked(const QString& path) {
    int code = 0;
    Archive archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    EXPECT_NE(archive, nullptr) << "libzip error " << code;
    return archive;
}

bool isZero(const char* data, qsizetype size) {
    static const std::vector<char> zeros(1 << 20, 0);
    for (qsizetype at = 0; at < size; at += qsizetype(zeros.size())) {
        const size_t length = size_t(std::min<qsizetype>(size - at, qsizetype(zeros.size())));
        if (std::memcmp(data + at, zeros.data(), length) != 0)
            return false;
    }
    return true;
}

struct EntryRead {
    zip_uint64_t size = 0;
    zip_uint64_t compressedSize = 0;
    qint64 bytesRead = -1; // -1: libzip refused (a checksum or size that does not fit)
    QByteArray head;       // the first bytes, at most 64
    bool allZero = true;
};

// Reads one entry whole; libzip checks its CRC-32 and size at the end.
EntryRead readEntry(zip_t* archive, const QString& name) {
    EntryRead read;
    const QByteArray utf8 = name.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, utf8.constData(), 0, &stat) != 0)
        return read;
    read.size = stat.size;
    read.compressedSize = stat.comp_size;
    zip_file_t* file = zip_fopen(archive, utf8.constData(), 0);
    if (file == nullptr)
        return read;
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        if (read.head.size() < 64)
            read.head.append(buffer.data(), std::min<qsizetype>(qsizetype(n), 64));
        read.allZero = read.allZero && isZero(buffer.data(), qsizetype(n));
        total += n;
    }
    zip_fclose(file);
    read.bytesRead = n < 0 ? -1 : total;
    return read;
}

// Turns the pages of a growing file that hold only zeros into holes, behind its writer: the
// archive's gigabytes of zeros stay in the page cache for a moment and never reach the disk.
// Pages below the file's size minus a margin are final (the writer appends; it only goes back
// into an entry's local header, which is never a page of zeros).
class HolePuncher {
public:
    explicit HolePuncher(int fd) : _fd(fd), _thread([this] { run(); }) {}
    ~HolePuncher() { stop(); }

    // The last pages too, once the writer is done.
    void stop() {
        if (!_thread.joinable())
            return;
        _done = true;
        _thread.join();
        punchUpTo(fileSize());
    }

    static bool supported(int fd) {
        return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kPage) == 0;
    }

private:
    static constexpr off_t kPage = 4096;
    static constexpr off_t kChunk = 1 << 20;

    off_t fileSize() const {
        struct stat info {};
        return ::fstat(_fd, &info) == 0 ? info.st_size : 0;
    }

    void run() {
        while (!_done.load()) {
            const off_t before = _scanned;
            punchUpTo(std::max<off_t>(0, fileSize() - 4 * kChunk));
            if (_scanned == before)
                std::this_thread::yield();
        }
    }

    void punchUpTo(off_t end) {
        end -= end % kPage;
        std::vector<char> chunk(kChunk);
        while (_scanned < end) {
            const off_t length = std::min<off_t>(kChunk, end - _scanned);
            if (::pread(_fd, chunk.data(), size_t(length), _scanned) != length)
                return;
            off_t runStart = -1;
            for (off_t page = 0; page <= length; page += kPage) {
                const bool zero = page < length && isZero(chunk.data() + page, kPage);
                if (zero && runStart < 0)
                    runStart = page;
                if (!zero && runStart >= 0) {
                    ::fallocate(_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                _scanned + runStart, page - runStart);
                    runStart = -1;
                }
            }
            _scanned += length;
        }
    }

    int _fd;
    off_t _scanned = 0;
    std::atomic<bool> _done{false};
    std::thread _thread;
};

} // namespace

TEST(ZipWriterZip64, MoreEntriesThanTheEndRecordCountsAreReadBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("viele.zip"));
    touch(dir.filePath(QStringLiteral("quelle")), "Datenbank");
    constexpr int kStored = 66'000;
    const auto nameOf = [](int i) {
        return QStringLiteral("files/%1.enc").arg(i, 6, 10, QLatin1Char('0'));
    };
    {
        durable::Descriptor fd(::open(QFile::encodeName(path).constData(),
                                      O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_GE(fd.get(), 0);
        ZipWriter writer(fd.get(), path);
        writer.addFile(QStringLiteral("database.db"), dir.filePath(QStringLiteral("quelle")));
        for (int i = 0; i < kStored; ++i)
            writer.addStored(nameOf(i), QByteArray::number(i), kWhen);
        writer.finish();
    }

    // The 16-bit count of the end record is full; the ZIP64 record holds the real one.
    const QByteArray bytes = readFile(path);
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    ASSERT_GE(end, 0);
    EXPECT_EQ(quint8(bytes.at(end + 10)) | quint8(bytes.at(end + 11)) << 8, 0xffff);

    const Archive archive = openChecked(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive.get(), 0), kStored + 1);
    EXPECT_EQ(readEntry(archive.get(), QStringLiteral("database.db")).head,
              QByteArray("Datenbank"));
    for (const int i : {0, 65'533, 65'534, 65'535, kStored - 1}) {
        EXPECT_STREQ(zip_get_name(archive.get(), zip_uint64_t(i + 1), 0),
                     nameOf(i).toUtf8().constData());
        const EntryRead read = readEntry(archive.get(), nameOf(i));
        EXPECT_EQ(read.head, QByteArray::number(i)) << i;
        EXPECT_EQ(read.bytesRead, QByteArray::number(i).size()) << i;
    }
}

// Four gigabytes of zeros: read from a sparse file, written into an archive whose zero pages
// become holes at once, read back through libzip. Left to the plain pass: under the sanitizer
// every one of the four billion bytes goes through instrumented copies and checks, which takes
// many minutes and tests nothing the plain build does not.
TEST(ZipWriterZip64, AnEntryAndAnOffsetPastFourGiBAreReadBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "4 GiB through instrumented copies; runs in the plain pass";
#endif
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("gross.db"));
    const QString path = dir.filePath(QStringLiteral("gross.zip"));
    constexpr qint64 kBig = (4LL << 30) + 3 * 65'536 + 7;
    {
        durable::Descriptor fd(::open(QFile::encodeName(source).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(::ftruncate(fd.get(), kBig), 0); // sparse: no block on disk
    }
    touch(dir.filePath(QStringLiteral("danach.enc")), "hinter 4 GiB");

    durable::Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(fd.get(), 0);
    if (!HolePuncher::supported(fd.get()))
        GTEST_SKIP() << "the file system of the temporary folder cannot punch holes";
    {
        HolePuncher puncher(fd.get());
        ZipWriter writer(fd.get(), path);
        writer.addStored(QStringLiteral("manifest.json"), QByteArray("{}"), kWhen);
        writer.addFile(QStringLiteral("database.db"), source);
        writer.addFile(QStringLiteral("files/danach.enc"),
                       dir.filePath(QStringLiteral("danach.enc")));
        writer.finish();
        puncher.stop();
    }

    const Archive archive = openChecked(path);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive.get(), 0), 3);
    // The entry after the big one lies past 4 GiB: only the ZIP64 offset finds it.
    const EntryRead after = readEntry(archive.get(), QStringLiteral("files/danach.enc"));
    EXPECT_EQ(after.head, QByteArray("hinter 4 GiB"));
    EXPECT_EQ(after.bytesRead, 12);
    const EntryRead big = readEntry(archive.get(), QStringLiteral("database.db"));
    EXPECT_EQ(big.size, zip_uint64_t(kBig));
    EXPECT_EQ(big.compressedSize, zip_uint64_t(ZipWriter::storedDeflateSize(kBig)));
    EXPECT_EQ(big.bytesRead, kBig);
    EXPECT_TRUE(big.allZero);
    EXPECT_EQ(readEntry(archive.get(), QStringLiteral("manifest.json")).head, QByteArray("{}"));
}
