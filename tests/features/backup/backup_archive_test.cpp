/*
 * Exercises BackupArchive from both sides: archives it writes are opened with libzip and taken
 * apart byte by byte, and archives built or altered by hand are given to readManifest and extract.
 * Refusals are compared by their full message, so a test also pins which check stopped the
 * archive. Where a refusal must come before writing, the test then looks for the output paths,
 * which have to be absent. The tests share only the fixture's temporary folder, with extraction
 * going to paths below "out".
 */
#include "backup_test_support.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/domain/backup_errors.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Every test gets a fresh instance and with it a fresh temporary folder, which is removed when the
// instance is destroyed. Archives and output can therefore reuse the same short names from test to
// test.
class BackupArchiveTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return _dir.filePath(name); }

    // Every file below the folder, relative to it.
    QStringList filesBelow(const QString& folder) const {
        // Links to folders are not descended into, and empty folders leave no trace in the list. A
        // folder that does not exist gives an empty list.
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(folder).relativeFilePath(it.next()));
        // The iterator promises no order, so the list is sorted to be comparable with a fixed one.
        // Expected lists must be written in sorted order too.
        found.sort();
        return found;
    }

    // Turns a refusal into its message for comparison. If the action succeeds, the placeholder
    // comes back, which matches no expected message and shows up in the test output. Exceptions of
    // another type pass through and fail the test.
    QString formatFailure(const std::function<void()>& action) const {
        try {
            action();
        } catch (const BackupFormatException& e) {
            return e.message();
        }
        return QStringLiteral("<no BackupFormatException>");
    }

    // Extracts to the fixed targets "out/db" and "out/files". Tests that look for leftovers after
    // a refusal must check exactly these two paths.
    QString extractFailure(const QString& archive, const ArchiveLimits& limits = {}) const {
        return formatFailure([&] {
            BackupArchive::extract(archive, path(QStringLiteral("out/db")),
                                   path(QStringLiteral("out/files")), limits);
        });
    }

    QTemporaryDir _dir;
};

const QString kId = QStringLiteral("0190f3a2-7c1d-7e55-9d2e-5b8a1c2d3e4f");

} // namespace

TEST_F(BackupArchiveTest, WritesTheLayoutAndReadsItBack) {
    // Database and first sealed file are both longer than 65,535 bytes, the most one stored
    // deflate block can hold, so their entries need several blocks.
    const QByteArray database = randomBytes(300'000);
    const QByteArray first = randomBytes(70'000);
    touch(path("copy.db"), database);
    touch(path("store/" + kId + ".enc"), first);
    touch(path("store/0190aaaa-0000-7000-8000-000000000001.enc"), QByteArray("zweite"));
    const BackupManifest manifest = plainManifest(2);
    const QString archive = path("backup.sicherung");
    BackupArchive::write(
        path("copy.db"),
        {path("store/" + kId + ".enc"), path("store/0190aaaa-0000-7000-8000-000000000001.enc")},
        manifest, archive);

    // The order counts: manifest first, then the database, then the sealed files in the order they
    // were passed, not sorted by name.
    const std::vector<std::pair<QString, int>> expected{
        {QStringLiteral("manifest.json"), ZIP_CM_STORE},
        {QStringLiteral("database.db"), ZIP_CM_DEFLATE},
        {"files/" + kId + ".enc", ZIP_CM_DEFLATE},
        {QStringLiteral("files/0190aaaa-0000-7000-8000-000000000001.enc"), ZIP_CM_DEFLATE}};
    EXPECT_EQ(zipEntries(archive), expected);
    // The manifest is stored without compression, so its JSON text must appear literally at the
    // entry's data offset.
    EXPECT_EQ(readFile(archive).mid(entryDataOffset(archive, QStringLiteral("manifest.json")),
                                    manifest.toJsonText().size()),
              manifest.toJsonText());

    EXPECT_EQ(BackupArchive::readManifest(archive), manifest);
    EXPECT_EQ(BackupArchive::extract(archive, path("out/tmp.db"), path("out/files")), manifest);
    EXPECT_EQ(readFile(path("out/tmp.db")), database);
    EXPECT_EQ(readFile(path("out/files/" + kId + ".enc")), first);
    // The names come back sorted, so "0190aaaa…" stands before kId here although it was written
    // after it.
    EXPECT_EQ(filesBelow(path("out/files")),
              QStringList({"0190aaaa-0000-7000-8000-000000000001.enc", kId + ".enc"}));
}

TEST_F(BackupArchiveTest, WithoutSealedFilesThereAreTwoEntriesAndNoFilesFolder) {
    touch(path("copy.db"), QByteArray("db"));
    BackupArchive::write(path("copy.db"), {}, plainManifest(0), path("b.sicherung"));
    EXPECT_EQ(zipEntries(path("b.sicherung")).size(), 2u);
    EXPECT_EQ(BackupArchive::extract(path("b.sicherung"), path("out/tmp.db"), path("out/files"))
                  .fileCount,
              0);
    EXPECT_TRUE(QFileInfo::exists(path("out/tmp.db")));
    // The folder for sealed files is made only when there is something to put in it; an empty
    // backup must not leave one behind.
    EXPECT_FALSE(QFileInfo::exists(path("out/files")));
}

// Sealed entries are picked by name and lose their folders: "files/a/0abc-1.enc" becomes
// "out/files/0abc-1.enc", and "files/../../00ff.enc" becomes "out/files/00ff.enc" instead of
// climbing out. Upper-case names, other endings, an empty stem and entries outside "files/" are
// skipped without an error.
TEST_F(BackupArchiveTest, OnlySealedFileNamesAreTakenAndWrittenFlat) {
    makeBackupZip(path("b.sicherung"), QByteArray("db"),
                  {{QStringLiteral("files/ABC.enc"), "upper"},
                   {QStringLiteral("files/readme.txt"), "text"},
                   {QStringLiteral("notes.txt"), "notes"},
                   {QStringLiteral("files/"), QByteArray(), false},
                   {"files/" + kId + ".enc", "taken"},
                   {QStringLiteral("files/a/0abc-1.enc"), "deeper"},
                   {QStringLiteral("files/../../00ff.enc"), "climbing"},
                   {QStringLiteral("files/..\\..\\evil.enc"), "backslashes"},
                   {QStringLiteral("database.db/../0def.enc"), "not below files/"},
                   {QStringLiteral("files/.enc"), "no name"}});
    BackupArchive::extract(path("b.sicherung"), path("out/tmp.db"), path("out/files"));
    // Listing all of "out" rather than "out/files" also shows a file that landed one level too
    // high.
    EXPECT_EQ(filesBelow(path("out")), QStringList({"files/00ff.enc", "files/" + kId + ".enc",
                                                    "files/0abc-1.enc", "tmp.db"}));
    EXPECT_EQ(readFile(path("out/files/0abc-1.enc")), QByteArray("deeper"));
    // The whole temporary folder is searched, because a backslash may end up as part of a file
    // name or as a separator, depending on who reads it.
    EXPECT_EQ(filesBelow(_dir.path()).filter(QStringLiteral("evil")), QStringList());
}

// A backup that is not whole is refused before anything of it is written.
TEST_F(BackupArchiveTest, ABackupThatIsNotWholeIsRefusedBeforeWriting) {
    const QString sealed = "files/" + kId + ".enc";
    const auto incomplete = [](const QString& what) {
        return BackupFormatException::incomplete(what);
    };
    struct Case {
        std::vector<ZipItem> items;
        QString message;
    };
    // Trouble with sealed files and a repeated "database.db" count as incomplete, while a
    // "database.db" that is a link counts as damaged. The third count is 2^62, which has to be
    // compared and printed in 64 bits. In the fifth case the entry names differ, but
    // "files/<id>.enc" and "files/a/<id>.enc" flatten to the same target, so the second would
    // overwrite the first.
    const std::vector<Case> cases{
        // A link where a sealed file belongs.
        {{{QStringLiteral("manifest.json"), plainManifest(1).toJsonText(), false},
          {QStringLiteral("database.db"), "db"},
          {sealed, "/etc/passwd", false, 0, S_IFLNK | 0777}},
         incomplete("Eintrag „" + sealed + "“ ist keine Datei")},
        // Files missing: the manifest counts three.
        {{{QStringLiteral("manifest.json"), plainManifest(3).toJsonText(), false},
          {QStringLiteral("database.db"), "db"},
          {sealed, "sealed"}},
         incomplete(QStringLiteral("laut Inhaltsverzeichnis 3 Dateien, im Archiv 1"))},
        {{{QStringLiteral("manifest.json"), plainManifest(4611686018427387904LL).toJsonText(),
           false},
          {QStringLiteral("database.db"), "db"}},
         incomplete(QStringLiteral("laut Inhaltsverzeichnis 4611686018427387904 Dateien, im "
                                   "Archiv 0"))},
        // A second "database.db" (renamed in the bytes below: the library adds no name twice).
        {{{QStringLiteral("manifest.json"), plainManifest().toJsonText(), false},
          {QStringLiteral("database.db"), "db"},
          {QStringLiteral("database.zz"), "other db"}},
         incomplete(QStringLiteral("Eintrag „database.db“ kommt mehrfach vor"))},
        {{{QStringLiteral("manifest.json"), plainManifest(2).toJsonText(), false},
          {QStringLiteral("database.db"), "db"},
          {sealed, "first"},
          {"files/a/" + kId + ".enc", "second"}},
         incomplete("die Datei „" + kId + ".enc“ kommt mehrfach vor")},
        {{{QStringLiteral("manifest.json"), plainManifest().toJsonText(), false},
          {QStringLiteral("database.db"), "/etc/passwd", false, 0, S_IFLNK | 0777}},
         BackupFormatException::damaged(QStringLiteral("Eintrag „database.db“ ist keine Datei"))},
    };
    for (const Case& c : cases) {
        makeZip(path("b.sicherung"), c.items);
        // Both names have eleven characters, so the replacement moves no byte and all offsets in
        // the archive stay valid. It reaches the local header and the central directory alike.
        // Archives without "database.zz" are written back unchanged.
        touch(path("b.sicherung"),
              readFile(path("b.sicherung")).replace("database.zz", "database.db"));
        EXPECT_EQ(extractFailure(path("b.sicherung")), c.message);
        EXPECT_FALSE(QFileInfo::exists(path("out/db"))) << c.message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("out/files"))) << c.message.toStdString();
    }

    // A manifest of an early version without a count is read as before.
    ordered_json manifest = plainManifest(1).toJson();
    manifest.erase("fileCount");
    makeZip(path("b.sicherung"),
            {{QStringLiteral("manifest.json"), QByteArray::fromStdString(manifest.dump(2)), false},
             {QStringLiteral("database.db"), "db"},
             {sealed, "sealed"}});
    BackupArchive::extract(path("b.sicherung"), path("out/tmp.db"), path("out/files"));
    EXPECT_EQ(readFile(path("out/files/" + kId + ".enc")), QByteArray("sealed"));
}

TEST_F(BackupArchiveTest, WhatIsNoBackupIsSaidSo) {
    touch(path("random.sicherung"), randomBytes(5000));
    touch(path("empty.sicherung"), QByteArray());
    makeZip(path("manifest-only.sicherung"),
            {{QStringLiteral("manifest.json"), plainManifest().toJsonText(), false}});
    makeZip(path("database-only.sicherung"), {{QStringLiteral("database.db"), "db"}});
    makeBackupZip(path("whole.sicherung"), randomBytes(40'000));
    const QByteArray whole = readFile(path("whole.sicherung"));
    // The end record of a zip without a comment is 22 bytes long, so cutting 30 removes it
    // entirely along with the last 8 bytes before it.
    touch(path("truncated.sicherung"), whole.left(whole.size() - 30));
    touch(path("half.sicherung"), whole.left(whole.size() / 2));
    // A folder exists under the expected name but cannot be read as an archive, and is answered
    // like any other file that is no backup.
    QDir().mkpath(path("folder.sicherung"));

    for (const char* name :
         {"random", "empty", "manifest-only", "database-only", "truncated", "half", "folder"}) {
        const QString file = path(QString::fromLatin1(name) + ".sicherung");
        EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(file); }),
                  BackupFormatException::notABackup())
            << name;
    }
    // A missing file says nothing about its content, so it is an input/output error and not "no
    // backup".
    EXPECT_THROW(BackupArchive::readManifest(path("missing.sicherung")), BackupIoException);
}

TEST_F(BackupArchiveTest, DamagedBytesAreFoundWhileInflating) {
    makeBackupZip(path("b.sicherung"), randomBytes(50'000));
    const QString manifestCopy = path("m.sicherung");
    // The copy is taken before the first flip, so each archive has exactly one damaged entry and
    // the message can name only that one.
    QFile::copy(path("b.sicherung"), manifestCopy);
    flipByte(path("b.sicherung"), entryDataOffset(path("b.sicherung"), "database.db") + 100);
    EXPECT_EQ(extractFailure(path("b.sicherung")),
              BackupFormatException::damaged("Eintrag „database.db“ lässt sich nicht entpacken"));
    // The damage is reported as a failure to unpack, not as bad JSON: a changed byte inside a text
    // value could still parse.
    flipByte(manifestCopy, entryDataOffset(manifestCopy, "manifest.json") + 20);
    EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(manifestCopy); }),
              BackupFormatException::damaged("Eintrag „manifest.json“ lässt sich nicht entpacken"));
}

TEST_F(BackupArchiveTest, EntryCountIsBoundedBeforeTheDirectoryIsRead) {
    // With the manifest and the database the two sealed files make four entries, one more than the
    // limit of three set below.
    makeBackupZip(path("b.sicherung"), "db",
                  {{"files/" + kId + ".enc", "1"}, {QStringLiteral("files/0a.enc"), "2"}});
    ArchiveLimits limits;
    limits.maxEntries = 3;
    EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(path("b.sicherung"), limits); }),
              BackupFormatException::damaged("zu viele Einträge: 4"));

    // End records that claim 2^40 entries in a file of a few hundred bytes.
    QByteArray bytes = readFile(path("b.sicherung"));
    // The end record is the last structure of the file, so the search runs from the back; the same
    // four bytes might also occur in entry data.
    const qsizetype end = bytes.lastIndexOf("PK\x05\x06");
    QByteArray zip64;
    // Zip numbers are little-endian: le(45, 2) gives the bytes 2D 00.
    const auto le = [](quint64 value, int size) {
        QByteArray out;
        for (int i = 0; i < size; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
        return out;
    };
    // The ZIP64 end record has 56 bytes, and its size field leaves out the signature and itself:
    // 56 - 4 - 8 = 44. Both entry counts, for this disk and in total, claim 2^40.
    zip64 += QByteArray("PK\x06\x06") + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
             le(1ULL << 40, 8) + le(1ULL << 40, 8) + le(46, 8) + le(0, 8);
    // The new record is inserted where the old end record began, so that position is the offset
    // the locator has to carry.
    const qint64 zip64At = end;
    zip64 += QByteArray("PK\x06\x07") + le(0, 4) + le(quint64(zip64At), 8) + le(1, 4);
    QByteArray tail = bytes.mid(end);
    // Bytes 8 to 19 of the classic end record hold the two entry counts and the size and offset of
    // the directory. All ones there send a reader to the ZIP64 record for the real values.
    tail.replace(8, 12, QByteArray(12, '\xff'));
    touch(path("claims.sicherung"), bytes.left(end) + zip64 + tail);
    // No limits are passed, so the default maximum has to refuse the count. The message shows 2^40
    // in full, which proves that it was read from the ZIP64 record and not cut to 32 bits.
    EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(path("claims.sicherung")); }),
              BackupFormatException::damaged("zu viele Einträge: 1099511627776"));
}

TEST_F(BackupArchiveTest, SizesAndRatioAreBoundedBeforeWriting) {
    makeBackupZip(path("big.sicherung"), randomBytes(200'000));
    ArchiveLimits limits;
    limits.maxDatabaseBytes = 100'000;
    // 200,000 / 1024 is 195.3, shown as 195 KB. The size is over the limit of 100,000 set just
    // above.
    EXPECT_EQ(extractFailure(path("big.sicherung"), limits),
              BackupFormatException::damaged("Eintrag „database.db“ ist zu groß: 195 KB"));
    EXPECT_FALSE(QFileInfo::exists(path("out/db")));

    // Eight MiB of zeros deflate to a few KiB: far beyond the ratio of encrypted data.
    makeBackupZip(path("bomb.sicherung"), QByteArray(8 << 20, '\0'),
                  {{"files/" + kId + ".enc", QByteArray(8 << 20, '\0'), true, 9}});
    EXPECT_EQ(
        extractFailure(path("bomb.sicherung")),
        BackupFormatException::damaged("Eintrag „database.db“ ist ungewöhnlich stark komprimiert"));
    EXPECT_FALSE(QFileInfo::exists(path("out/db")));
}

TEST_F(BackupArchiveTest, InflatingStopsAtTheDeclaredSize) {
    // The archive declares 1,000 bytes but its data inflates to 8 MiB: the first piece past the
    // declared size is never written.
    makeBackupZip(path("liar.sicherung"), QByteArray(8 << 20, 'x'));
    // Only the declared size changes. Measured against 1,000 bytes the compression ratio looks
    // ordinary, so the excess shows only by counting bytes while inflating.
    declareSize(path("liar.sicherung"), QStringLiteral("database.db"), 1000);
    EXPECT_EQ(extractFailure(path("liar.sicherung")),
              BackupFormatException::damaged("Eintrag „database.db“ ist größer als angegeben"));
    // A missing file has size 0 here, so the check holds whether the partial output was removed or
    // left with at most the declared bytes.
    EXPECT_LE(QFileInfo(path("out/db")).size(), 1000);
}

TEST_F(BackupArchiveTest, FreeSpaceIsCheckedBeforeWriting) {
    makeBackupZip(path("b.sicherung"), randomBytes(100'000),
                  {{"files/" + kId + ".enc", randomBytes(50'000)}});
    ArchiveLimits limits;
    // The contents need 150,000 bytes and would fit into the free 1,000,000; the reserve of
    // 1,048,576 tips the balance. Together they make 1,198,576 bytes, shown as 1,1 MB, while
    // 1,000,000 / 1024 is rounded to 977 KB.
    limits.spaceReserve = 1 << 20;
    // The free space is supplied by the test, so the result does not depend on the disk it runs
    // on.
    limits.freeSpace = [](const QString&) { return std::optional<qint64>(1'000'000); };
    // Too little space is no fault of the archive and arrives as BackupIoException, which
    // formatFailure does not turn into a message. ADD_FAILURE covers the case that nothing is
    // thrown.
    try {
        BackupArchive::extract(path("b.sicherung"), path("out/db"), path("out/files"), limits);
        ADD_FAILURE();
    } catch (const BackupIoException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Für die Wiederherstellung ist nicht genug "
                                              "Speicherplatz frei: nötig sind 1,1 MB, frei sind "
                                              "977 KB."));
    }
    EXPECT_FALSE(QFileInfo::exists(path("out/db")));
    EXPECT_FALSE(QFileInfo::exists(path("out/files")));
}

TEST_F(BackupArchiveTest, ReadsZip64Records) {
    // This archive is a fixed file from the test data. The counts and contents expected below
    // describe that file and must change together with it.
    const QString archive = backupDataPath(QStringLiteral("zip64.sicherung"));
    const BackupManifest manifest = BackupArchive::readManifest(archive);
    EXPECT_EQ(manifest.fileCount, 1);
    EXPECT_EQ(manifest.keySlots.size(), 2);
    BackupArchive::extract(archive, path("out/tmp.db"), path("out/files"));
    EXPECT_EQ(readFile(path("out/tmp.db")), QByteArray("database bytes ").repeated(100));
    EXPECT_EQ(readFile(path("out/files/" + kId + ".enc")),
              QByteArray("sealed bytes ").repeated(50));
}

namespace {

// The raw deflate stream of an entry, as the archive holds it.
QByteArray rawEntry(const QString& archivePath, const QString& name) {
    // An archive or entry that cannot be opened gives empty bytes. storedBlocksContent answers
    // these with nothing, so the failure cannot pass for an empty entry.
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return {};
    QByteArray data;
    // ZIP_FL_COMPRESSED makes libzip hand out the bytes without inflating them.
    if (zip_file_t* file = zip_fopen(archive, name.toUtf8().constData(), ZIP_FL_COMPRESSED)) {
        char buffer[65536];
        zip_int64_t n = 0;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, n);
        zip_fclose(file);
    }
    // The archive was only read, so it is closed without writing anything back.
    zip_discard(archive);
    return data;
}

// The content of a deflate stream made only of stored blocks, or nothing when it holds any other
// kind of block, a wrong length check, no final block or bytes after it.
std::optional<QByteArray> storedBlocksContent(const QByteArray& stream) {
    QByteArray content;
    qsizetype at = 0;
    // Each stored block starts with five bytes: one header byte, the length and its complement.
    // Its content ends on a whole byte, so the next header begins right after it.
    while (at + 5 <= stream.size()) {
        const quint8 header = quint8(stream.at(at));
        if ((header & ~1) != 0) // BTYPE 00 with the rest of the byte empty
            return std::nullopt;
        // The length is little-endian, and the check holds the same bits inverted. A block of 17
        // bytes carries 11 00 EE FF, and 0x0011 ^ 0xffff is 0xffee.
        const int length = quint8(stream.at(at + 1)) | quint8(stream.at(at + 2)) << 8;
        const int check = quint8(stream.at(at + 3)) | quint8(stream.at(at + 4)) << 8;
        // The bound is needed because mid() would quietly return fewer bytes for a block that runs
        // past the end.
        if ((length ^ 0xffff) != check || at + 5 + length > stream.size())
            return std::nullopt;
        content.append(stream.mid(at + 5, length));
        at += 5 + length;
        // The lowest header bit marks the final block, which must end exactly where the stream
        // ends.
        if (header & 1)
            return at == stream.size() ? std::optional(content) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

TEST_F(BackupArchiveTest, EntriesAreDeflateMadeOfStoredBlocks) {
    // Compressible bytes too: level 0 frames them as they are.
    const QByteArray database = QByteArray(200'000, 'a') + randomBytes(1000);
    // 65,535 is the longest stored block, so three full ones cannot hold this content and 17 bytes
    // are left for at least a fourth.
    const QByteArray sealed = randomBytes(3 * 65535 + 17);
    touch(path("copy.db"), database);
    touch(path("store/" + kId + ".enc"), sealed);
    // An empty file still needs a valid stream, for example a single final block of length 0: 01
    // 00 00 FF FF.
    touch(path("store/0abc.enc"), QByteArray());
    const QString archive = path("backup.sicherung");
    BackupArchive::write(path("copy.db"), {path("store/" + kId + ".enc"), path("store/0abc.enc")},
                         plainManifest(2), archive);

    const std::vector<std::pair<QString, QByteArray>> entries{
        {QStringLiteral("database.db"), database},
        {"files/" + kId + ".enc", sealed},
        {QStringLiteral("files/0abc.enc"), QByteArray()}};
    for (const auto& [name, content] : entries) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray raw = rawEntry(archive, name);
        // An optional without a value equals no content, not even an empty one, so the empty file
        // is really checked as well.
        EXPECT_EQ(storedBlocksContent(raw), content);
        EXPECT_EQ(zipEntry(archive, name), content); // the library inflates it as usual
    }
    for (const auto& [name, method] : zipEntries(archive))
        EXPECT_EQ(method, name == "manifest.json" ? ZIP_CM_STORE : ZIP_CM_DEFLATE)
            << name.toStdString();
}

TEST_F(BackupArchiveTest, BackupsOfAnyDeflateLevelAreRead) {
    const QByteArray database = randomBytes(100'000) + QByteArray(100'000, 'd');
    const QByteArray sealed = QByteArray(80'000, 's') + randomBytes(5000);
    // These levels compress for real, unlike the stored blocks that write() produces. The repeated
    // bytes shrink to very little and the random ones hardly at all, giving ratios of about 2 for
    // the database and at most 17 for the sealed file. The default ratio limit has to let both
    // through.
    for (const int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        makeZip(path("b.sicherung"),
                {{QStringLiteral("manifest.json"), plainManifest(1).toJsonText(), false},
                 {QStringLiteral("database.db"), database, true, level},
                 {"files/" + kId + ".enc", sealed, true, level}});
        BackupArchive::extract(path("b.sicherung"), path("out/tmp.db"), path("out/files"));
        EXPECT_EQ(readFile(path("out/tmp.db")), database);
        EXPECT_EQ(readFile(path("out/files/" + kId + ".enc")), sealed);
    }
}

TEST_F(BackupArchiveTest, TheWrittenFileIsPrivateWhateverTheUmask) {
    touch(path("copy.db"), QByteArray("db"));
    // Under these masks a file created with the usual 0666 would get 0644, 0664 or 0666. The trace
    // prints the mask in decimal, so 022 appears as 18.
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(0)}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so the earlier value is kept and put back right
        // after writing, ahead of the assertion that may leave the test.
        const mode_t before = ::umask(mask);
        touch(path("b.sicherung"), "alt"); // an earlier file keeps its mode through truncation
        // This sets mode 0604, readable by others, so write() has to tighten an existing file as
        // well as create a new one privately.
        QFile::setPermissions(path("b.sicherung"), QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ReadOther);
        BackupArchive::write(path("copy.db"), {}, plainManifest(0), path("b.sicherung"));
        ::umask(before);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path("b.sicherung")).constData(), &info), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode
        // must be exactly 0600 with none of them set.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}
