#include "backup_test_support.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/domain/backup_errors.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class BackupArchiveTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return _dir.filePath(name); }

    // Every file below the folder, relative to it.
    QStringList filesBelow(const QString& folder) const {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(folder).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

    QString formatFailure(const std::function<void()>& action) const {
        try {
            action();
        } catch (const BackupFormatException& e) {
            return e.message();
        }
        return QStringLiteral("<no BackupFormatException>");
    }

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

    const std::vector<std::pair<QString, int>> expected{
        {QStringLiteral("manifest.json"), ZIP_CM_STORE},
        {QStringLiteral("database.db"), ZIP_CM_DEFLATE},
        {"files/" + kId + ".enc", ZIP_CM_DEFLATE},
        {QStringLiteral("files/0190aaaa-0000-7000-8000-000000000001.enc"), ZIP_CM_DEFLATE}};
    EXPECT_EQ(zipEntries(archive), expected);
    EXPECT_EQ(readFile(archive).mid(entryDataOffset(archive, QStringLiteral("manifest.json")),
                                    manifest.toJsonText().size()),
              manifest.toJsonText());

    EXPECT_EQ(BackupArchive::readManifest(archive), manifest);
    EXPECT_EQ(BackupArchive::extract(archive, path("out/tmp.db"), path("out/files")), manifest);
    EXPECT_EQ(readFile(path("out/tmp.db")), database);
    EXPECT_EQ(readFile(path("out/files/" + kId + ".enc")), first);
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
    EXPECT_FALSE(QFileInfo::exists(path("out/files")));
}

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
    EXPECT_EQ(filesBelow(path("out")), QStringList({"files/00ff.enc", "files/" + kId + ".enc",
                                                    "files/0abc-1.enc", "tmp.db"}));
    EXPECT_EQ(readFile(path("out/files/0abc-1.enc")), QByteArray("deeper"));
    EXPECT_EQ(filesBelow(_dir.path()).filter(QStringLiteral("evil")), QStringList());
}

TEST_F(BackupArchiveTest, WhatIsNoBackupIsSaidSo) {
    touch(path("random.sicherung"), randomBytes(5000));
    touch(path("empty.sicherung"), QByteArray());
    makeZip(path("manifest-only.sicherung"),
            {{QStringLiteral("manifest.json"), plainManifest().toJsonText(), false}});
    makeZip(path("database-only.sicherung"), {{QStringLiteral("database.db"), "db"}});
    makeBackupZip(path("whole.sicherung"), randomBytes(40'000));
    const QByteArray whole = readFile(path("whole.sicherung"));
    touch(path("truncated.sicherung"), whole.left(whole.size() - 30));
    touch(path("half.sicherung"), whole.left(whole.size() / 2));
    QDir().mkpath(path("folder.sicherung"));

    for (const char* name :
         {"random", "empty", "manifest-only", "database-only", "truncated", "half", "folder"}) {
        const QString file = path(QString::fromLatin1(name) + ".sicherung");
        EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(file); }),
                  BackupFormatException::notABackup())
            << name;
    }
    EXPECT_THROW(BackupArchive::readManifest(path("missing.sicherung")), BackupIoException);
}

TEST_F(BackupArchiveTest, DamagedBytesAreFoundWhileInflating) {
    makeBackupZip(path("b.sicherung"), randomBytes(50'000));
    const QString manifestCopy = path("m.sicherung");
    QFile::copy(path("b.sicherung"), manifestCopy);
    flipByte(path("b.sicherung"), entryDataOffset(path("b.sicherung"), "database.db") + 100);
    EXPECT_EQ(extractFailure(path("b.sicherung")),
              BackupFormatException::damaged("Eintrag „database.db“ lässt sich nicht entpacken"));
    flipByte(manifestCopy, entryDataOffset(manifestCopy, "manifest.json") + 20);
    EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(manifestCopy); }),
              BackupFormatException::damaged("Eintrag „manifest.json“ lässt sich nicht entpacken"));
}

TEST_F(BackupArchiveTest, EntryCountIsBoundedBeforeTheDirectoryIsRead) {
    makeBackupZip(path("b.sicherung"), "db",
                  {{"files/" + kId + ".enc", "1"}, {QStringLiteral("files/0a.enc"), "2"}});
    ArchiveLimits limits;
    limits.maxEntries = 3;
    EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(path("b.sicherung"), limits); }),
              BackupFormatException::damaged("zu viele Einträge: 4"));

    // End records that claim 2^40 entries in a file of a few hundred bytes.
    QByteArray bytes = readFile(path("b.sicherung"));
    const qsizetype end = bytes.lastIndexOf("PK\x05\x06");
    QByteArray zip64;
    const auto le = [](quint64 value, int size) {
        QByteArray out;
        for (int i = 0; i < size; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
        return out;
    };
    zip64 += QByteArray("PK\x06\x06") + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
             le(1ULL << 40, 8) + le(1ULL << 40, 8) + le(46, 8) + le(0, 8);
    const qint64 zip64At = end;
    zip64 += QByteArray("PK\x06\x07") + le(0, 4) + le(quint64(zip64At), 8) + le(1, 4);
    QByteArray tail = bytes.mid(end);
    tail.replace(8, 12, QByteArray(12, '\xff'));
    touch(path("claims.sicherung"), bytes.left(end) + zip64 + tail);
    EXPECT_EQ(formatFailure([&] { BackupArchive::readManifest(path("claims.sicherung")); }),
              BackupFormatException::damaged("zu viele Einträge: 1099511627776"));
}

TEST_F(BackupArchiveTest, SizesAndRatioAreBoundedBeforeWriting) {
    makeBackupZip(path("big.sicherung"), randomBytes(200'000));
    ArchiveLimits limits;
    limits.maxDatabaseBytes = 100'000;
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
    declareSize(path("liar.sicherung"), QStringLiteral("database.db"), 1000);
    EXPECT_EQ(extractFailure(path("liar.sicherung")),
              BackupFormatException::damaged("Eintrag „database.db“ ist größer als angegeben"));
    EXPECT_LE(QFileInfo(path("out/db")).size(), 1000);
}

TEST_F(BackupArchiveTest, FreeSpaceIsCheckedBeforeWriting) {
    makeBackupZip(path("b.sicherung"), randomBytes(100'000),
                  {{"files/" + kId + ".enc", randomBytes(50'000)}});
    ArchiveLimits limits;
    limits.spaceReserve = 1 << 20;
    limits.freeSpace = [](const QString&) { return std::optional<qint64>(1'000'000); };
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
    const QString archive = backupDataPath(QStringLiteral("zip64.sicherung"));
    const BackupManifest manifest = BackupArchive::readManifest(archive);
    EXPECT_EQ(manifest.fileCount, 1);
    EXPECT_EQ(manifest.keySlots.size(), 2);
    BackupArchive::extract(archive, path("out/tmp.db"), path("out/files"));
    EXPECT_EQ(readFile(path("out/tmp.db")), QByteArray("database bytes ").repeated(100));
    EXPECT_EQ(readFile(path("out/files/" + kId + ".enc")),
              QByteArray("sealed bytes ").repeated(50));
}
