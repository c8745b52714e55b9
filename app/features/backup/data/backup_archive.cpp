/*
 * Writes a backup as a ZIP archive and unpacks one whose contents are not taken on trust. Reading
 * always goes through openArchive: it bounds the number of entries before libzip parses the
 * directory, then finds and decodes the manifest. extract next checks names, types, declared
 * sizes, the file count and the free space, and only then writes the database, the sealed files
 * and one final sync. Declared sizes are only claims, so inflate counts the real bytes again while
 * unpacking. Damage, missing parts and I/O errors are thrown as different errors.
 */
#include "features/backup/data/backup_archive.h"

#include "core/lazy_library.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/file_system_error.h"
#include "features/attachments/domain/format_file_size.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/data/zip_writer.h"
#include "features/backup/domain/backup_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

// Loaded with the first call instead of at every start (core/lazy_library.h).
namespace {
// constinit makes sure that no constructor runs at program start; calls reach the library through
// the LIBZIP macro below.
constinit tervix::LazyLibrary libzip{TERVIX_ZIP_LIBRARY};
} // namespace
#define LIBZIP(function) TERVIX_LAZY(libzip, function)

namespace tervix {

namespace {

// 1 MiB, the upper limit of the buffer in inflate.
constexpr qint64 kReadPiece = 1 << 20;

// For content that cannot be read or goes past a limit. Like the two helpers below it does not
// return, so the checks that call it need no return of their own.
[[noreturn]] void damaged(const QString& answer) {
    throw BackupFormatException(BackupFormatException::damaged(answer));
}

// For an archive that can be read but contradicts itself: repeated names, a sealed entry that is
// no file, or a count that differs from the manifest.
[[noreturn]] void incomplete(const QString& what) {
    throw BackupFormatException(BackupFormatException::incomplete(what));
}

[[noreturn]] void notABackup() {
    throw BackupFormatException(BackupFormatException::notABackup());
}

// The name comes from the archive and can be very long, so the message shows at most 80
// characters.
QString entryText(const QString& name) {
    return QStringLiteral("Eintrag „") + name.left(80) + QStringLiteral("“");
}

// Owns a file descriptor and closes it on every way out, exceptions included. It cannot be copied,
// as two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // Closes and reports the failure, which the destructor cannot do. The member is cleared first,
    // so that the destructor does not close the number again even when this throws.
    void close(const QString& path) {
        const int fd = std::exchange(_fd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            backup_io::fail(path, errno);
    }

private:
    int _fd;
};

// Reads a little-endian number of up to 8 bytes, from the last byte to the first. The bytes 50 4b
// 05 06 give 06, 0605, 06054b and at last 0x06054b50.
quint64 le(const unsigned char* bytes, int size) {
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Fills the whole buffer or returns false, also when the file ends early. A short read continues
// where it stopped, and one interrupted by a signal is repeated.
bool readAt(int fd, unsigned char* buffer, qint64 size, qint64 offset) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Looks at every end-of-directory record the ZIP reader could take (the last 64 KiB of the
// file) and refuses an archive that declares more entries than allowed, before the reader
// allocates its directory.
void checkDeclaredEntries(int fd, qint64 fileSize, qint64 maxEntries) {
    constexpr qint64 eocdSize = 22;
    // The record has 22 bytes and may be followed by a comment of up to 65535, so it begins within
    // the last 65557 bytes.
    const qint64 tailSize = std::min<qint64>(fileSize, eocdSize + 0xffff);
    if (tailSize < eocdSize)
        return; // too short for a ZIP archive; the reader says so
    const qint64 tailStart = fileSize - tailSize;
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (!readAt(fd, tail.data(), tailSize, tailStart))
        return;
    // Does not stop at the first match: the comment can itself contain the signature, and the
    // reader might settle on another record than this loop would.
    for (qint64 p = tailSize - eocdSize; p >= 0; --p) {
        const unsigned char* record = tail.data() + p;
        if (le(record, 4) != 0x06054b50)
            continue;
        quint64 entries = le(record + 10, 2);
        // A field filled with ones means that the real value stands in the ZIP64 record, as the
        // 16-bit count ends at 65535.
        const bool zip64 = entries == 0xffff || le(record + 12, 4) == 0xffffffff ||
                           le(record + 16, 4) == 0xffffffff;
        // The ZIP64 locator has 20 bytes and stands directly before the end record.
        const qint64 locatorAt = tailStart + p - 20;
        unsigned char locator[20];
        unsigned char eocd64[56];
        if (zip64 && locatorAt >= 0 && readAt(fd, locator, 20, locatorAt) &&
            le(locator, 4) == 0x07064b50) {
            // Offset 8 of the locator gives the position of the ZIP64 record, and offset 32 there
            // the total count. The larger of the two counts is kept, so the limit holds whichever
            // one the reader uses.
            const quint64 at = le(locator + 8, 8);
            if (at <= quint64(fileSize) - 56 && readAt(fd, eocd64, 56, qint64(at)) &&
                le(eocd64, 4) == 0x06064b50)
                entries = std::max(entries, le(eocd64 + 32, 8));
        }
        if (entries > quint64(maxEntries))
            damaged(QStringLiteral("zu viele Einträge: ") + QString::number(entries));
    }
}

// False for an entry that a ZIP tool marked as a link, folder or other special file; entries
// without Unix attributes (or with none set) count as files.
bool isRegularFile(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (LIBZIP(zip_file_get_external_attributes)(archive, index, 0, &system, &attributes) != 0)
        damaged(QStringLiteral("Verzeichnis nicht lesbar"));
    // Attributes from other systems hold no Unix file mode to judge by.
    if (system != ZIP_OPSYS_UNIX)
        return true;
    // The Unix mode sits in the upper 16 bits. Attributes of 0x81A40000 give 0x81A4, octal 100644,
    // whose type is a regular file; a link with 0xA1FF, octal 120777, is refused.
    const zip_uint32_t type = (attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG;
}

// zip_discard closes without writing anything back, which fits an archive that is only read.
struct ArchiveDeleter {
    void operator()(zip_t* archive) const { LIBZIP(zip_discard)(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDeleter>;

// What the archive's directory claims about one entry; the sizes are not yet compared with the
// real data.
struct Entry {
    zip_uint64_t index = 0;
    QString name;
    qint64 size = 0;
    qint64 compressedSize = 0;
};

Entry statEntry(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    LIBZIP(zip_stat_init)(&stat);
    // libzip fills a field only when its valid bit is set, so size, compressed size and name are
    // tested before use.
    if (LIBZIP(zip_stat_index)(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE) ||
        !(stat.valid & ZIP_STAT_NAME))
        damaged(QStringLiteral("Verzeichnis nicht lesbar"));
    Entry entry;
    entry.index = index;
    entry.name = QString::fromUtf8(stat.name);
    // A larger value would turn negative as qint64 and slip under the limits checked later.
    if (stat.size > quint64(std::numeric_limits<qint64>::max()) ||
        stat.comp_size > quint64(std::numeric_limits<qint64>::max()))
        damaged(entryText(entry.name) + QStringLiteral(" ist zu groß"));
    entry.size = qint64(stat.size);
    entry.compressedSize = qint64(stat.comp_size);
    return entry;
}

// The largest unpacked size accepted for the entry's compressed size. With a ratio of 100 and an
// allowance of 1000, 50 compressed bytes may become 6000. The division tests for overflow before
// multiplying and then gives the largest qint64; max(..., 1) keeps a ratio of 0 from dividing by
// zero.
qint64 ratioLimit(const Entry& entry, const ArchiveLimits& limits) {
    if (entry.compressedSize > (std::numeric_limits<qint64>::max() - limits.ratioAllowance) /
                                   std::max<qint64>(limits.maxRatio, 1))
        return std::numeric_limits<qint64>::max();
    return entry.compressedSize * limits.maxRatio + limits.ratioAllowance;
}

// Judges the declared sizes alone, so that an oversized entry is refused before any of it is
// unpacked.
void checkDeclared(const Entry& entry, qint64 maxSize, const ArchiveLimits& limits) {
    if (entry.size > maxSize)
        damaged(entryText(entry.name) + QStringLiteral(" ist zu groß: ") +
                formatFileSize(entry.size));
    if (entry.size > ratioLimit(entry, limits))
        damaged(entryText(entry.name) + QStringLiteral(" ist ungewöhnlich stark komprimiert"));
}

// Inflates one entry piece by piece into sink, stopping at the first piece that would pass its
// declared size or the ratio bound, before that piece is handed on.
void inflate(zip_t* archive, const Entry& entry, const QString& archivePath,
             const ArchiveLimits& limits, const std::function<void(const char*, qint64)>& sink) {
    zip_file_t* file = LIBZIP(zip_fopen_index)(archive, entry.index, 0);
    if (!file)
        damaged(entryText(entry.name) + QStringLiteral(" lässt sich nicht öffnen"));
    // Closes the entry on the throwing ways too, also when sink throws.
    const auto closeFile = qScopeGuard([file] { LIBZIP(zip_fclose)(file); });
    const qint64 bound = std::min(entry.size, ratioLimit(entry, limits));
    // One byte more than the bound, so that a small entry running over it shows in the first read:
    // a bound of 10 gives 11 bytes, a bound of 0 gives 2, and a bound of 5 MiB gives the full
    // piece of 1 MiB.
    std::vector<char> buffer(size_t(std::min<qint64>(kReadPiece, std::max<qint64>(bound, 1) + 1)));
    qint64 total = 0;
    while (true) {
        const zip_int64_t n = LIBZIP(zip_fread)(file, buffer.data(), buffer.size());
        // A read error from the operating system is reported with its error number as a problem of
        // the file or drive; anything else means that the entry's data is bad.
        if (n < 0) {
            zip_error_t* error = LIBZIP(zip_file_get_error)(file);
            if (LIBZIP(zip_error_code_zip)(error) == ZIP_ER_READ &&
                LIBZIP(zip_error_system_type)(error) == ZIP_ET_SYS)
                backup_io::fail(archivePath, LIBZIP(zip_error_code_system)(error));
            damaged(entryText(entry.name) + QStringLiteral(" lässt sich nicht entpacken"));
        }
        if (n == 0)
            break;
        total += n;
        // bound is never above the declared size, so the second test decides only where the ratio
        // is the tighter limit.
        if (total > entry.size)
            damaged(entryText(entry.name) + QStringLiteral(" ist größer als angegeben"));
        if (total > bound)
            damaged(entryText(entry.name) + QStringLiteral(" ist ungewöhnlich stark komprimiert"));
        sink(buffer.data(), qint64(n));
    }
    // An entry that ends early is refused as well. The sink has its bytes by then, so a caller
    // must not use them when this throws.
    if (total != entry.size)
        damaged(entryText(entry.name) + QStringLiteral(" ist kleiner als angegeben"));
}

// Keeps the libzip handle together with what was found through it; the indexes are valid only for
// this handle.
struct OpenArchive {
    ArchivePtr archive;
    zip_int64_t databaseIndex = -1;
    BackupManifest manifest;
};

// Opens and decodes the archive and checks its manifest.
OpenArchive openArchive(const QString& path, const ArchiveLimits& limits) {
    const QByteArray native = QFile::encodeName(path);
    {
        // The descriptor serves only the checks in this block and is closed before libzip opens
        // the path for itself.
        Descriptor fd(::open(native.constData(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            backup_io::fail(path, errno);
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            backup_io::fail(path, errno);
        if (!S_ISREG(info.st_mode))
            notABackup();
        checkDeclaredEntries(fd.get(), qint64(info.st_size), limits.maxEntries);
    }
    // When zip_open fails there is no archive to ask, so the reason comes back through this
    // variable.
    int code = 0;
    OpenArchive result;
    result.archive.reset(LIBZIP(zip_open)(native.constData(), ZIP_RDONLY, &code));
    if (!result.archive) {
        if (code == ZIP_ER_MEMORY)
            damaged(QStringLiteral("Verzeichnis zu groß"));
        notABackup();
    }
    zip_t* archive = result.archive.get();
    const zip_int64_t count = LIBZIP(zip_get_num_entries)(archive, 0);
    // The first check read the raw records; this one takes the count that libzip arrived at, which
    // the loops rely on.
    if (count < 0 || count > limits.maxEntries)
        damaged(QStringLiteral("zu viele Einträge: ") + QString::number(count));
    const zip_int64_t manifestIndex =
        LIBZIP(zip_name_locate)(archive, "manifest.json", ZIP_FL_ENC_RAW);
    result.databaseIndex = LIBZIP(zip_name_locate)(archive, "database.db", ZIP_FL_ENC_RAW);
    // A ZIP archive without both entries is some other file, not a damaged backup.
    if (manifestIndex < 0 || result.databaseIndex < 0)
        notABackup();

    const Entry entry = statEntry(archive, zip_uint64_t(manifestIndex));
    checkDeclared(entry, limits.maxManifestBytes, limits);
    QByteArray text;
    // Reserving is acceptable only after checkDeclared, which has held the claimed size to
    // maxManifestBytes.
    text.reserve(entry.size);
    inflate(archive, entry, path, limits,
            [&text](const char* data, qint64 size) { text.append(data, size); });
    result.manifest = BackupManifest::fromJsonText(text);
    return result;
}

// Accepts lowercase hex digits and hyphens followed by ".enc". "3f-a0.enc" passes; ".enc",
// "A1.enc" and "../a.enc" do not. With no slash and no further dot allowed, an accepted name
// cannot lead out of the target folder.
bool matchesSealed(QStringView segment) {
    if (!segment.endsWith(QLatin1String(".enc")) || segment.size() <= 4)
        return false;
    for (const QChar c : segment.chopped(4)) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || u == '-'))
            return false;
    }
    return true;
}

} // namespace

// The descriptor stays the caller's, as the overload below shows by closing it afterwards. finish
// comes last because a ZIP directory lists the entries written before it.
void BackupArchive::write(const QString& databaseCopy, const QStringList& sealedFiles,
                          const BackupManifest& manifest, int fd, const QString& outputPath) {
    ZipWriter writer(fd, outputPath);
    writer.addStored(manifestEntry, manifest.toJsonText(), manifest.createdAt);
    writer.addFile(databaseEntry, databaseCopy);
    // Only the file name goes into the archive, so sealed files from different folders must not
    // share one.
    for (const QString& path : sealedFiles)
        writer.addFile(filesPrefix + QFileInfo(path).fileName(), path);
    writer.finish();
}

void BackupArchive::write(const QString& databaseCopy, const QStringList& sealedFiles,
                          const BackupManifest& manifest, const QString& outputPath) {
    // O_NOFOLLOW makes the open fail if the path itself is a symbolic link, instead of writing to
    // the link's destination.
    Descriptor fd(::open(QFile::encodeName(outputPath).constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        backup_io::fail(outputPath, errno);
    // An existing file keeps its mode through O_TRUNC, and the umask may take bits away.
    if (::fchmod(fd.get(), 0600) != 0)
        backup_io::fail(outputPath, errno);
    write(databaseCopy, sealedFiles, manifest, fd.get(), outputPath);
    // Closed by hand, because an error that shows only at closing would otherwise be lost and the
    // backup taken as written.
    fd.close(outputPath);
}

// Only the manifest is unpacked; the archive is closed again on return.
BackupManifest BackupArchive::readManifest(const QString& file, const ArchiveLimits& limits) {
    return openArchive(file, limits).manifest;
}

BackupManifest BackupArchive::extract(const QString& file, const QString& databasePath,
                                      const QString& filesFolder, const ArchiveLimits& limits,
                                      const std::function<void()>& databaseWritten) {
    // The handle lives in opened, so opened must last until the last entry is written.
    OpenArchive opened = openArchive(file, limits);
    zip_t* archive = opened.archive.get();

    // What will be written, checked against the bounds and the free space before anything is.
    const Entry database = statEntry(archive, zip_uint64_t(opened.databaseIndex));
    checkDeclared(database, limits.maxDatabaseBytes, limits);
    if (!isRegularFile(archive, zip_uint64_t(opened.databaseIndex)))
        damaged(entryText(databaseEntry) + QStringLiteral(" ist keine Datei"));
    // A backup that is not whole is refused here, before anything is written: every name once
    // (a second "database.db" or sealed file would be taken for the first, or over it), every
    // sealed file a file, and as many of them as the manifest counts.
    std::vector<std::pair<Entry, QString>> files;
    // Two checks are needed: x/1.enc and y/1.enc below the prefix are different names, but both
    // would be written to 1.enc.
    QSet<QByteArray> names;
    QSet<QString> segments;
    // Starts with the database, so that the total limit and the free space cover everything
    // written.
    qint64 total = database.size;
    const zip_int64_t count = LIBZIP(zip_get_num_entries)(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = LIBZIP(zip_get_name)(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw)
            damaged(QStringLiteral("Verzeichnis nicht lesbar"));
        const QString name = QString::fromUtf8(raw);
        // Compared as raw bytes, since decoding can turn different invalid names into the same
        // text.
        const QByteArray key(raw);
        if (names.contains(key))
            incomplete(entryText(name) + QStringLiteral(" kommt mehrfach vor"));
        names.insert(key);
        // Entries outside the prefix and folder entries are passed over, but their names have
        // already been checked for repeats.
        if (!name.startsWith(filesPrefix) || name.endsWith(QLatin1Char('/')))
            continue;
        // Only the last part of the name is kept; folders named in the archive are never created.
        const QString segment = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        if (!matchesSealed(segment))
            continue;
        // Refused instead of skipped: the name claims a sealed file, and leaving it out would lose
        // that file silently.
        if (!isRegularFile(archive, zip_uint64_t(i)))
            incomplete(entryText(name) + QStringLiteral(" ist keine Datei"));
        if (segments.contains(segment))
            incomplete(QStringLiteral("die Datei „") + segment +
                       QStringLiteral("“ kommt mehrfach vor"));
        segments.insert(segment);
        Entry entry = statEntry(archive, zip_uint64_t(i));
        checkDeclared(entry, limits.maxFileBytes, limits);
        // Tested after each addition, so the sum cannot grow on through many entries before it is
        // noticed.
        total += entry.size;
        if (total > limits.maxTotalBytes)
            damaged(QStringLiteral("zu groß: mehr als ") + formatFileSize(limits.maxTotalBytes));
        files.emplace_back(std::move(entry), segment);
    }
    // Backups of early versions may lack the count; the restore still checks the files against
    // the database.
    if (opened.manifest.fileCountGiven && opened.manifest.fileCount != qint64(files.size()))
        incomplete(QStringLiteral("laut Inhaltsverzeichnis ") +
                   QString::number(opened.manifest.fileCount) +
                   QStringLiteral(" Dateien, im Archiv ") + QString::number(files.size()));

    const QString dataFolder = QFileInfo(databasePath).absolutePath();
    // Made before the question for free space, which is asked about this folder.
    durable::makeFolder(dataFolder);
    const auto available =
        limits.freeSpace ? limits.freeSpace(dataFolder) : backup_io::freeSpace(dataFolder);
    // When the free space cannot be found out, the restore goes on. Otherwise 300 MB of content
    // with a reserve of 100 MB needs 400 MB free.
    if (available && *available < total + limits.spaceReserve)
        throw BackupIoException(
            QStringLiteral("Für die Wiederherstellung ist nicht genug Speicherplatz frei: nötig "
                           "sind ") +
            formatFileSize(total + limits.spaceReserve) + QStringLiteral(", frei sind ") +
            formatFileSize(*available) + QStringLiteral("."));

    // Unpacks one entry into its target, replacing an existing file. inflate may throw halfway,
    // and the partly written file then stays for the caller to deal with.
    const auto writeEntry = [&](const Entry& entry, const QString& target) {
        Descriptor fd(::open(QFile::encodeName(target).constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            backup_io::fail(target, errno);
        inflate(archive, entry, file, limits, [&](const char* data, qint64 size) {
            try {
                // Write errors are passed through backup_io::fail with their error number, like
                // the open and close errors around them.
                durable::writeAll(fd.get(), QByteArrayView(data, size), target);
            } catch (const FileSystemException& e) {
                backup_io::fail(target, e.errorCode());
            }
        });
        // One sync of the whole file system at the end makes everything durable.
        fd.close(target);
    };
    // The database comes first, and databaseWritten is called before any sealed file is written;
    // an empty function is skipped.
    writeEntry(database, databasePath);
    if (databaseWritten)
        databaseWritten();
    bool folderMade = false;
    for (const auto& [entry, segment] : files) {
        // The folder is made with the first sealed file, so a backup without any leaves no empty
        // folder behind.
        if (!folderMade) {
            durable::makeFolder(filesFolder);
            folderMade = true;
        }
        writeEntry(entry, filesFolder + QLatin1Char('/') + segment);
    }
    // syncfs flushes the file system that holds this folder, so filesFolder is covered only when
    // it lies on the same one. The manifest is returned only after this succeeds.
    Descriptor folder(
        ::open(QFile::encodeName(dataFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::syncfs(folder.get()) != 0)
        backup_io::fail(dataFolder, errno);
    return opened.manifest;
}

// The same rule that extract uses: a file whose name fails here would be skipped when a backup is
// unpacked.
bool BackupArchive::isSealedFileName(const QString& segment) {
    return matchesSealed(segment);
}

} // namespace tervix
