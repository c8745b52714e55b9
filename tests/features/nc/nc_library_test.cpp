#include "core/database/rows.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/sealed_file.h"
#include "features/attachments/data/worker.h"
#include "features/nc/data/database_nc_store.h"
#include "features/nc/data/nc_file_error.h"
#include "features/nc/data/nc_library.h"
#include "nc_test_support.h"
#include "support/nested_list_text.h"
#include "support/test_database.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The store of the program's database, with a look at each batch's writes and a hook between
// hashing and storing a batch.
class ObservedNcStore : public DatabaseNcStore {
public:
    using DatabaseNcStore::DatabaseNcStore;
    QList<QList<NcWrite>> writeCalls;
    std::function<void()> onFindVersions;
    bool failWrites = false;

    QFuture<void> write(const QList<NcWrite>& writes) override {
        writeCalls.append(writes);
        if (failWrites)
            return failedFuture<void>(std::make_exception_ptr(std::runtime_error("Platte voll")));
        return DatabaseNcStore::write(writes);
    }
    QFuture<QHash<int, QString>> findVersions(const QList<NcVersionQuery>& queries) override {
        if (onFindVersions)
            onFindVersions();
        return DatabaseNcStore::findVersions(queries);
    }
};

// The library on a real folder, the real vault and the real encrypted database.
class NcLibraryTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        folder = dir.filePath(QStringLiteral("nc"));
        QDir().mkpath(folder);
        store = std::make_shared<ObservedNcStore>(db);
        Clock clock = [this] {
            now = now.addSecs(1);
            return now;
        };
        vault = std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(db),
                                            dir.filePath(QStringLiteral("dateien")), clock);
        library = std::make_shared<NcLibrary>(store, vault, clock);
    }
    void TearDown() override {
        library.reset();
        vault.reset();
        store.reset();
        DatabaseTest::TearDown();
    }

    QString in(const QString& key) const { return folder + QLatin1Char('/') + key; }
    void put(const QString& key, const QByteArray& bytes, qint64 modifiedMs = 1'700'000'000'000) {
        touch(in(key), bytes);
        setModified(in(key), modifiedMs);
    }
    void scan() { await(library->scan(folder)); }

    QList<NcProgramRecord> rows() { return await(store->livePrograms()); }
    QList<NcVersionRow> versions() { return await(db->selectRows(ncVersionsTable)); }
    NcProgramRecord at(const QString& path) {
        for (const NcProgramRecord& record : rows()) {
            if (record.path == path)
                return record;
        }
        throw std::runtime_error("no program at " + path.toStdString());
    }
    NcProgram programAt(const QString& path) {
        std::shared_ptr<NcProgramFeed> feed = store->watchPrograms();
        if (!waitUntil([&] { return feed->value().hasData(); }))
            throw std::runtime_error("no program list");
        for (const NcProgram& program : feed->value().value()) {
            if (program.path == path)
                return program;
        }
        throw std::runtime_error("no program at " + path.toStdString());
    }
    QDateTime updatedAt(const QString& id) {
        return await(db->selectRows(ncProgramsTable, QStringLiteral("WHERE id = ?"), {id}))
            .value(0)
            .updatedAt;
    }
    QString meta(const QString& key) { return await(db->getMeta(key)).value_or(QString()); }
    void addPart(const QString& id, const QString& drawingNumber) {
        await(db->customStatement(
            QStringLiteral("INSERT OR IGNORE INTO customers (id, created_at, updated_at, name) "
                           "VALUES ('c', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', "
                           "'Kunde')")));
        await(db->customStatement(
            QStringLiteral("INSERT INTO parts (id, created_at, updated_at, customer_id, name, "
                           "drawing_number) VALUES (?, '2025-01-01T00:00:00.000Z', "
                           "'2025-01-01T00:00:00.000Z', 'c', 'Teil', ?)"),
            {id, drawingNumber}));
    }
    // What the files folder holds: one sealed file per version and no draft left over.
    QStringList filesFolderEntries() const {
        QStringList entries = QDir(dir.filePath(QStringLiteral("dateien"))).entryList(QDir::Files);
        entries.sort();
        return entries;
    }
    QStringList sealedFilesOfVersions() {
        QStringList entries;
        for (const NcVersionRow& v : versions())
            entries.append(v.id + QStringLiteral(".enc"));
        entries.sort();
        return entries;
    }
    QByteArray stored(const QString& versionId) {
        return await(vault->readBlob(versionId, QStringLiteral("x")));
    }
    QString currentHash(const QString& path) {
        const NcProgramRecord record = at(path);
        for (const NcVersionRow& v : versions()) {
            if (record.currentVersionId && v.id == *record.currentVersionId)
                return v.contentHash;
        }
        return {};
    }

    QString folder;
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 0));
    std::shared_ptr<ObservedNcStore> store;
    std::shared_ptr<FileVault> vault;
    std::shared_ptr<NcLibrary> library;
};

} // namespace

TEST_F(NcLibraryTest, FirstScanStoresEveryProgramAsSealedVersion) {
    put(QStringLiteral("a.nc"), "G0 X1", 1'700'000'000'123);
    put(QStringLiteral("sub/O1234"), "O1234\nG1");
    put(QStringLiteral("sub/deep/x.MPF"), "mpf");
    put(QStringLiteral("leer.nc"), "");
    put(QStringLiteral("notiz.txt"), "kein Programm");
    scan();

    ASSERT_EQ(rows().size(), 4u);
    const NcProgramRecord a = at(QStringLiteral("a.nc"));
    EXPECT_EQ(a.fileSize, 5);
    EXPECT_EQ(a.fileModifiedAt.toMSecsSinceEpoch(), 1'700'000'000'123);
    EXPECT_FALSE(a.missing);
    EXPECT_FALSE(a.assignedManually);
    ASSERT_TRUE(a.currentVersionId);
    EXPECT_EQ(stored(*a.currentVersionId), QByteArray("G0 X1"));
    EXPECT_EQ(currentHash(QStringLiteral("a.nc")), Sha256::hex("G0 X1"));

    const NcProgram empty = programAt(QStringLiteral("leer.nc"));
    ASSERT_EQ(empty.versions.size(), 1);
    EXPECT_EQ(empty.versions[0].size, 0);
    EXPECT_EQ(stored(empty.versions[0].id), QByteArray());
    EXPECT_EQ(programAt(QStringLiteral("sub/deep/x.MPF")).fileName(), QStringLiteral("x.MPF"));

    // The end of the scan is kept as ISO-8601 text and reads back as that time.
    ASSERT_FALSE(meta(NcLibrary::lastScanKey).isEmpty());
    EXPECT_EQ(await(library->lastScan()), std::optional<QDateTime>(now));
}

TEST_F(NcLibraryTest, UnchangedFilesCostNoWrite) {
    put(QStringLiteral("a.nc"), "A");
    put(QStringLiteral("b.nc"), "B");
    scan();
    store->writeCalls.clear();
    const QString id = at(QStringLiteral("a.nc")).id;
    const QDateTime before = updatedAt(id);
    scan();
    EXPECT_TRUE(store->writeCalls.isEmpty());
    EXPECT_EQ(updatedAt(id), before);
}

TEST_F(NcLibraryTest, TimesAreStoredInTheirLocalFormsAndEarlierFormsStillRead) {
    put(QStringLiteral("a.nc"), "G0", 1'700'000'000'123); // 22:13:20.123 UTC, in winter
    scan();
    const auto text = [&](const char* sql) {
        return await(db->select(QString::fromUtf8(sql)))
            .value(0)
            .value(QStringLiteral("t"))
            .toString();
    };
    // A phone reads these: the file time as a local time with its offset, the end of the scan
    // as the local time without a zone.
    EXPECT_EQ(text("SELECT file_modified_at AS t FROM nc_programs"),
              QStringLiteral("2023-11-14T23:13:20.123 +01:00"));
    EXPECT_EQ(text("SELECT file_modified_at AS t FROM nc_versions"),
              QStringLiteral("2023-11-14T23:13:20.123 +01:00"));
    EXPECT_EQ(meta(NcLibrary::lastScanKey), QStringLiteral("2025-03-14T08:00:%1.000")
                                                .arg(now.time().second(), 2, 10, QLatin1Char('0')));

    // Times that earlier versions stored in UTC read as the same instants: nothing counts as
    // changed, and the last scan reads back.
    await(db->customStatement(
        QStringLiteral("UPDATE nc_programs SET file_modified_at = '2023-11-14T22:13:20.123Z'")));
    await(db->setMeta(NcLibrary::lastScanKey, QStringLiteral("2025-03-14T07:00:05.000Z")));
    EXPECT_EQ(await(library->lastScan()),
              std::optional<QDateTime>(QDateTime(QDate(2025, 3, 14), QTime(8, 0, 5))));
    store->writeCalls.clear();
    scan();
    EXPECT_TRUE(store->writeCalls.isEmpty());
}

TEST_F(NcLibraryTest, RenamedAndMovedFilesKeepTheirProgram) {
    addPart(QStringLiteral("part-1"), QStringLiteral("4711-01"));
    put(QStringLiteral("4711-01.nc"), "G0");
    scan();
    const QString id = at(QStringLiteral("4711-01.nc")).id;
    const QString version = *at(QStringLiteral("4711-01.nc")).currentVersionId;
    ASSERT_EQ(at(QStringLiteral("4711-01.nc")).partId,
              std::optional<QString>(QStringLiteral("part-1")));

    ASSERT_TRUE(QDir().mkpath(in(QStringLiteral("archiv"))));
    ASSERT_TRUE(
        QFile::rename(in(QStringLiteral("4711-01.nc")), in(QStringLiteral("archiv/neu.nc"))));
    scan();
    ASSERT_EQ(rows().size(), 1u);
    const NcProgramRecord moved = at(QStringLiteral("archiv/neu.nc"));
    EXPECT_EQ(moved.id, id);
    EXPECT_EQ(moved.currentVersionId, std::optional<QString>(version));
    EXPECT_EQ(moved.partId, std::optional<QString>(QStringLiteral("part-1")));
    EXPECT_FALSE(moved.missing);
    EXPECT_EQ(versions().size(), 1);
}

TEST_F(NcLibraryTest, DeletedFileIsMissingAndComesBackByPath) {
    put(QStringLiteral("a.nc"), "eins");
    scan();
    const QString first = *at(QStringLiteral("a.nc")).currentVersionId;
    put(QStringLiteral("a.nc"), "zwei", 1'700'000'100'000);
    scan();
    const QString second = *at(QStringLiteral("a.nc")).currentVersionId;
    ASSERT_NE(first, second);

    ASSERT_TRUE(QFile::remove(in(QStringLiteral("a.nc"))));
    scan();
    EXPECT_TRUE(at(QStringLiteral("a.nc")).missing);
    EXPECT_EQ(programAt(QStringLiteral("a.nc")).versions.size(), 2);

    // Older content written back: that version is current again, no new one.
    put(QStringLiteral("a.nc"), "eins", 1'700'000'200'000);
    scan();
    EXPECT_FALSE(at(QStringLiteral("a.nc")).missing);
    EXPECT_EQ(at(QStringLiteral("a.nc")).currentVersionId, std::optional<QString>(first));
    EXPECT_EQ(at(QStringLiteral("a.nc")).fileModifiedAt.toMSecsSinceEpoch(), 1'700'000'200'000);
    EXPECT_EQ(versions().size(), 2);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(NcLibraryTest, CopiesAndTwinsOfAnUnclaimedProgram) {
    put(QStringLiteral("a.nc"), "gleich");
    scan();
    const QString id = at(QStringLiteral("a.nc")).id;

    // A copy beside the original is a program of its own.
    put(QStringLiteral("kopie.nc"), "gleich");
    scan();
    EXPECT_NE(at(QStringLiteral("kopie.nc")).id, id);
    EXPECT_EQ(rows().size(), 2u);

    // Original gone, two new files with its content: the first in key order takes it over.
    ASSERT_TRUE(QFile::remove(in(QStringLiteral("a.nc"))));
    put(QStringLiteral("z.nc"), "gleich");
    put(QStringLiteral("b.nc"), "gleich");
    scan();
    EXPECT_EQ(at(QStringLiteral("b.nc")).id, id);
    EXPECT_NE(at(QStringLiteral("z.nc")).id, id);
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(NcLibraryTest, ChangedFilesAreWorkedThroughInBatchesOfForty) {
    for (int i = 0; i < 85; ++i)
        put(QStringLiteral("p%1.nc").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i));
    scan();
    ASSERT_EQ(store->writeCalls.size(), 3);
    QList<int> inserted;
    for (const QList<NcWrite>& call : store->writeCalls) {
        int n = 0;
        for (const NcWrite& write : call)
            n += std::holds_alternative<NcProgramInsert>(write) ? 1 : 0;
        inserted.append(n);
    }
    EXPECT_EQ(inserted, QList<int>({40, 40, 5}));
    // In ascending key order.
    EXPECT_EQ(std::get<NcProgramInsert>(store->writeCalls[0][0]).path, QStringLiteral("p000.nc"));
    EXPECT_EQ(std::get<NcProgramInsert>(store->writeCalls[2][0]).path, QStringLiteral("p080.nc"));
}

TEST_F(NcLibraryTest, ContentChangedBeforeStoringIsNotRecorded) {
    put(QStringLiteral("a.nc"), "eins");
    scan();
    const NcProgramRecord before = at(QStringLiteral("a.nc"));
    put(QStringLiteral("a.nc"), "zwei", 1'700'000'100'000);
    // Between hashing and storing, the CAM system writes again.
    store->onFindVersions = [this] {
        store->onFindVersions = nullptr;
        put(QStringLiteral("a.nc"), "drei", 1'700'000'100'000);
    };
    scan();
    // No row names content the vault did not store: the program stays as it was.
    EXPECT_EQ(at(QStringLiteral("a.nc")), before);
    EXPECT_EQ(versions().size(), 1);
    // The next scan records what is there now.
    put(QStringLiteral("a.nc"), "drei", 1'700'000'200'000);
    scan();
    EXPECT_EQ(stored(*at(QStringLiteral("a.nc")).currentVersionId), QByteArray("drei"));
}

// A content that will most likely be stored (here: of another size than the program's) is sealed
// while it is hashed. It is stored only when the file is still the one read; a file replaced
// meanwhile by one of the same size and time is not recorded, and no sealed draft stays.
TEST_F(NcLibraryTest, ContentSealedWhileHashedIsKeptOnlyWhenTheFileIsUnchanged) {
    put(QStringLiteral("a.nc"), "eins");
    scan();
    const NcProgramRecord before = at(QStringLiteral("a.nc"));
    const QString first = *before.currentVersionId;

    put(QStringLiteral("a.nc"), "zweite Fassung", 1'700'000'100'000);
    store->onFindVersions = [this] {
        store->onFindVersions = nullptr;
        // The CAM system saves through a new file renamed over the old one.
        put(QStringLiteral("a.neu"), "dritte Fassung", 1'700'000'100'000);
        ASSERT_TRUE(::rename(QFile::encodeName(in(QStringLiteral("a.neu"))).constData(),
                             QFile::encodeName(in(QStringLiteral("a.nc"))).constData()) == 0);
    };
    put(QStringLiteral("b.nc"), "neu und sofort gesichert");
    scan();
    EXPECT_EQ(at(QStringLiteral("a.nc")), before);
    EXPECT_EQ(stored(*at(QStringLiteral("b.nc")).currentVersionId),
              QByteArray("neu und sofort gesichert"));
    EXPECT_EQ(versions().size(), 2);
    EXPECT_EQ(filesFolderEntries(), sealedFilesOfVersions());

    // The next scan records what is there now.
    scan();
    EXPECT_EQ(stored(*at(QStringLiteral("a.nc")).currentVersionId), QByteArray("dritte Fassung"));

    // An older content of another size written back: its version is current again, and the
    // content sealed while hashing is dropped.
    put(QStringLiteral("a.nc"), "eins", 1'700'000'200'000);
    scan();
    EXPECT_EQ(at(QStringLiteral("a.nc")).currentVersionId, std::optional<QString>(first));
    EXPECT_EQ(versions().size(), 3);
    EXPECT_EQ(filesFolderEntries(), sealedFilesOfVersions());
}

// A scan that fails after contents were sealed while hashed (in the batch at hand and in the
// batches hashed ahead) leaves no sealed draft behind.
TEST_F(NcLibraryTest, AFailedScanLeavesNoSealedDraft) {
    for (int i = 0; i < 130; ++i)
        put(QStringLiteral("p%1.nc").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i * 7));
    store->failWrites = true;
    EXPECT_THROW(scan(), std::runtime_error);
    EXPECT_TRUE(waitUntil([&] {
        return filesFolderEntries().filter(QStringLiteral(".partial")).isEmpty();
    })) << filesFolderEntries().filter(QStringLiteral(".partial")).size();
    EXPECT_TRUE(rows().isEmpty());

    store->failWrites = false;
    scan();
    EXPECT_EQ(rows().size(), 130u);
    EXPECT_EQ(stored(*at(QStringLiteral("p129.nc")).currentVersionId), QByteArray::number(129 * 7));
}

TEST_F(NcLibraryTest, AutomaticAssignmentStopsAfterAManualOne) {
    addPart(QStringLiteral("part-9"), QStringLiteral("ZN 9988"));
    put(QStringLiteral("ohne.nc"), "G0");
    scan();
    EXPECT_FALSE(at(QStringLiteral("ohne.nc")).partId);

    // A new version whose head names the drawing assigns the part.
    put(QStringLiteral("ohne.nc"), "%\n(ZEICHNUNG ZN-9988)\nG0", 1'700'000'100'000);
    scan();
    EXPECT_EQ(at(QStringLiteral("ohne.nc")).partId,
              std::optional<QString>(QStringLiteral("part-9")));

    // Removed by hand: never assigned automatically again.
    const QString id = at(QStringLiteral("ohne.nc")).id;
    await(library->assign(id, std::nullopt));
    EXPECT_TRUE(at(QStringLiteral("ohne.nc")).assignedManually);
    put(QStringLiteral("ohne.nc"), "%\n(ZEICHNUNG ZN-9988)\nG1", 1'700'000'200'000);
    scan();
    EXPECT_FALSE(at(QStringLiteral("ohne.nc")).partId);
}

TEST_F(NcLibraryTest, FailuresEndTheScanAndMarkNothing) {
    put(QStringLiteral("a.nc"), "A");
    scan();
    const QString lastScan = meta(NcLibrary::lastScanKey);

    try {
        await(library->scan(dir.filePath(QStringLiteral("weg"))));
        FAIL() << "expected NcException";
    } catch (const NcException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Der NC-Ordner „%1“ ist nicht erreichbar.")
                                       .arg(dir.filePath(QStringLiteral("weg"))));
    }
    EXPECT_FALSE(at(QStringLiteral("a.nc")).missing);

    // The vault refuses to store (its key is unusable): the scan fails, nothing is marked
    // missing and the last scan time stays.
    await(db->setMeta(FileVault::filesKeyName, QStringLiteral("kaputt")));
    ASSERT_TRUE(QFile::remove(in(QStringLiteral("a.nc"))));
    put(QStringLiteral("b.nc"), "B");
    EXPECT_THROW(scan(), AttachmentException);
    EXPECT_FALSE(at(QStringLiteral("a.nc")).missing);
    EXPECT_EQ(meta(NcLibrary::lastScanKey), lastScan);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(NcLibraryTest, RestoreKeepsUnstoredWorkAndReplacesTheFileInOneStep) {
    put(QStringLiteral("sub/a.nc"), "alt");
    scan();
    put(QStringLiteral("sub/a.nc"), "neu", 1'700'000'100'000);
    scan();
    ::chmod(QFile::encodeName(in(QStringLiteral("sub/a.nc"))).constData(), 0640);
    // The CAM system wrote once more after the last scan.
    put(QStringLiteral("sub/a.nc"), "ungesichert", 1'700'000'200'000);

    const NcProgram program = programAt(QStringLiteral("sub/a.nc"));
    ASSERT_EQ(program.versions.size(), 2);
    const NcVersion old = program.versions.last();
    await(library->restoreVersion(program, old, folder));

    EXPECT_EQ(readFile(in(QStringLiteral("sub/a.nc"))), QByteArray("alt"));
    EXPECT_FALSE(QFile::exists(in(QStringLiteral("sub/a.nc.wiederherstellung"))));
    struct stat info {};
    ::stat(QFile::encodeName(in(QStringLiteral("sub/a.nc"))).constData(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The unsaved content became a version of its own before it was replaced.
    const NcProgram after = programAt(QStringLiteral("sub/a.nc"));
    ASSERT_EQ(after.versions.size(), 3);
    EXPECT_EQ(stored(after.versions.first().id), QByteArray("ungesichert"));

    // The next scan finds the old content and makes its version current, without a new one.
    scan();
    EXPECT_EQ(at(QStringLiteral("sub/a.nc")).currentVersionId, std::optional<QString>(old.id));
    EXPECT_EQ(versions().size(), 3);
}

TEST_F(NcLibraryTest, RestoreOfAMissingProgramRecreatesItsFolder) {
    put(QStringLiteral("weg/a.nc"), "inhalt");
    scan();
    ASSERT_TRUE(QDir(in(QStringLiteral("weg"))).removeRecursively());
    scan();
    const NcProgram program = programAt(QStringLiteral("weg/a.nc"));
    ASSERT_TRUE(program.missing);
    await(library->restoreVersion(program, program.versions.first(), folder));
    EXPECT_EQ(readFile(in(QStringLiteral("weg/a.nc"))), QByteArray("inhalt"));
}

TEST_F(NcLibraryTest, RestoreAndExportRefuseKeysOutsideTheFolder) {
    put(QStringLiteral("a.nc"), "inhalt");
    scan();
    NcProgram program = programAt(QStringLiteral("a.nc"));
    const NcVersion version = program.versions.first();
    const QString target = dir.filePath(QStringLiteral("export"));
    for (const QString& key : {QStringLiteral("../a.nc"), QStringLiteral("/tmp/a.nc"),
                               QStringLiteral("sub/../../a.nc"), QStringLiteral("a\n.nc")}) {
        program.path = key;
        EXPECT_THROW(await(library->restoreVersion(program, version, folder)), NcFileError)
            << key.toStdString();
        EXPECT_THROW(await(library->exportVersion(program, version, target)), NcFileError)
            << key.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a.nc"))));
    EXPECT_FALSE(QFile::exists(target));

    // A link where a folder of the key should be is not followed.
    const QString outside = dir.filePath(QStringLiteral("draussen"));
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, in(QStringLiteral("sub"))));
    program.path = QStringLiteral("sub/a.nc");
    EXPECT_THROW(await(library->restoreVersion(program, version, folder)), NcFileError);
    EXPECT_TRUE(QDir(outside).isEmpty());
}

TEST_F(NcLibraryTest, ExportWritesADecryptedCopy) {
    put(QStringLiteral("sub/O1000"), "O1000 G0");
    scan();
    const NcProgram program = programAt(QStringLiteral("sub/O1000"));
    const QString target = dir.filePath(QStringLiteral("ansicht"));
    const QString path = await(library->exportVersion(program, program.versions.first(), target));
    EXPECT_EQ(path,
              target + QLatin1Char('/') + program.versions.first().id + QStringLiteral("/O1000"));
    EXPECT_EQ(readFile(path), QByteArray("O1000 G0"));
}

TEST_F(NcLibraryTest, FailedRestoreLeavesTheFileAsItWas) {
    put(QStringLiteral("a.nc"), QByteArray(8192, 'a'));
    scan();
    put(QStringLiteral("a.nc"), "kurz", 1'700'000'100'000);
    scan();
    const NcProgram program = programAt(QStringLiteral("a.nc"));

    // The stored bytes are gone from the vault: its message is passed on, nothing is written.
    const NcVersion old = program.versions.last();
    const QString sealed = dir.filePath(QStringLiteral("dateien/%1.enc").arg(old.id));
    const QByteArray keep = readFile(sealed);
    ASSERT_TRUE(QFile::remove(sealed));
    try {
        await(library->restoreVersion(program, old, folder));
        FAIL() << "expected AttachmentException";
    } catch (const AttachmentException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Die Datei „a.nc“ fehlt im Datenordner."));
    }
    touch(sealed, keep);

    // The disk takes no more than 4 KiB per file: the write fails, the file keeps its content
    // and no temporary file stays.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit small = previous;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    QString message;
    try {
        await(library->restoreVersion(program, old, folder));
    } catch (const NcFileError& error) {
        message = error.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_TRUE(message.startsWith(QStringLiteral("„a.nc“ lässt sich nicht schreiben: ")))
        << message.toStdString();
    EXPECT_EQ(readFile(in(QStringLiteral("a.nc"))), QByteArray("kurz"));
    EXPECT_FALSE(QFile::exists(in(QStringLiteral("a.nc.wiederherstellung"))));
}

TEST_F(NcLibraryTest, FolderAndLastScanAreMetaKeys) {
    EXPECT_EQ(await(library->folder()), std::nullopt);
    EXPECT_EQ(await(library->lastScan()), std::nullopt);
    await(library->setFolder(QStringLiteral("/werkstatt/nc")));
    EXPECT_EQ(meta(QStringLiteral("nc_folder")), QStringLiteral("/werkstatt/nc"));
    EXPECT_EQ(await(library->folder()), std::optional<QString>(QStringLiteral("/werkstatt/nc")));

    const QDateTime summer(QDate(2025, 7, 1), QTime(12, 30, 15, 250));
    EXPECT_EQ(ncTimestampText(summer), QStringLiteral("2025-07-01T12:30:15.250"));
    EXPECT_EQ(ncTimestampText(summer.toUTC()), QStringLiteral("2025-07-01T12:30:15.250"));
    // The forms with a zone that earlier versions wrote read as the same time.
    for (const char* text :
         {"2025-07-01T12:30:15.250", "2025-07-01T10:30:15.250Z", "2025-07-01T12:30:15.250+02:00"})
        EXPECT_EQ(parseNcTimestamp(QString::fromUtf8(text)), std::optional<QDateTime>(summer))
            << text;
    EXPECT_EQ(parseNcTimestamp(QStringLiteral("gestern")), std::nullopt);
}

// The watched program list re-reads only the programs a commit named (their rows or their
// versions' rows) and patches them in; after every kind of commit it equals the whole list read
// anew (the live programs with every version, assembled as the screens see them).
TEST_F(NcLibraryTest, ProgramListPatchedByChangedRowsEqualsAFullRead) {
    const auto program = [&](const QString& id, const QString& path) {
        return NcProgramInsert{id, path, std::nullopt, 1, now, now};
    };
    const auto version = [&](const QString& id, const QString& programId) {
        return NcVersionInsert{id, programId, id, 1, now, now};
    };
    const auto sql = [&](const QString& statement, const SqlArgs& args = {}) {
        await(db->execute(statement, args));
    };
    // a.nc and A.NC are the same lower-cased (the table's order decides), v1 and v2 were recorded
    // at the same time (the id decides).
    await(store->write({program(QStringLiteral("p1"), QStringLiteral("b/Z.nc")),
                        version(QStringLiteral("v1"), QStringLiteral("p1")),
                        version(QStringLiteral("v2"), QStringLiteral("p1")),
                        program(QStringLiteral("p2"), QStringLiteral("a.nc")),
                        version(QStringLiteral("v3"), QStringLiteral("p2")),
                        program(QStringLiteral("p3"), QStringLiteral("A.NC")),
                        program(QStringLiteral("p4"), QStringLiteral("c.nc")),
                        version(QStringLiteral("v4"), QStringLiteral("p4"))}));
    std::shared_ptr<NcProgramFeed> feed = store->watchPrograms();
    int emissions = 0;
    QObject::connect(feed.get(), &NcProgramFeed::changed, [&] { ++emissions; });
    ASSERT_TRUE(waitUntil([&] { return feed->value().hasData(); }));

    const auto full = [&] {
        QList<NcVersionRow> rows = versions();
        std::sort(rows.begin(), rows.end(), [](const NcVersionRow& a, const NcVersionRow& b) {
            if (a.createdAt != b.createdAt)
                return a.createdAt > b.createdAt;
            return a.id > b.id;
        });
        QList<NcVersionRecord> records;
        for (const NcVersionRow& v : rows)
            records.append({v.id, v.programId, v.contentHash, v.size,
                            v.fileModifiedAt.toLocalTime(), v.createdAt.toLocalTime()});
        return assembleNcPrograms(this->rows(), records);
    };
    const auto listed = [](const QList<NcProgram>& programs) {
        return tervix::testing::nestedListText(programs, &NcProgram::versions);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const QList<Step> steps{
        {"new program with a version",
         [&] {
             await(store->write({program(QStringLiteral("p5"), QStringLiteral("B.nc")),
                                 version(QStringLiteral("v5"), QStringLiteral("p5"))}));
         }},
        {"manual assignment",
         [&] { await(store->assign(QStringLiteral("p2"), std::nullopt, now)); }},
        {"renamed file moves the program",
         [&] {
             await(store->write({NcProgramUpdate{QStringLiteral("p4"), QStringLiteral("0.nc"),
                                                 std::nullopt, 7, now, now}}));
         }},
        {"soft-deleted program",
         [&] {
             sql(QStringLiteral("UPDATE nc_programs SET deleted_at = updated_at WHERE id = 'p1'"));
         }},
        {"restored program",
         [&] { sql(QStringLiteral("UPDATE nc_programs SET deleted_at = NULL WHERE id = 'p1'")); }},
        {"new version",
         [&] { await(store->write({version(QStringLiteral("v6"), QStringLiteral("p3"))})); }},
        {"version recorded earlier",
         [&] {
             sql(QStringLiteral("UPDATE nc_versions SET created_at = ? WHERE id = 'v2'"),
                 {now.addDays(-1)});
         }},
        {"version moved to another program",
         [&] { sql(QStringLiteral("UPDATE nc_versions SET program_id = 'p2' WHERE id = 'v1'")); }},
        {"deleted version",
         [&] { sql(QStringLiteral("DELETE FROM nc_versions WHERE id = 'v4'")); }},
        {"program and its versions deleted",
         [&] {
             await(db->batch([](Batch& b) {
                 b.customStatement(
                     QStringLiteral("DELETE FROM nc_versions WHERE program_id = 'p5'"));
                 b.customStatement(QStringLiteral("DELETE FROM nc_programs WHERE id = 'p5'"));
             }));
         }},
        {"two commits back to back",
         [&] {
             auto first = store->assign(QStringLiteral("p3"), std::nullopt, now);
             sql(QStringLiteral("UPDATE nc_versions SET program_id = 'p4' WHERE id = 'v6'"));
             await(first);
         }},
        {"relayed from the phone", [&] { db->notifyUpdates({QStringLiteral("nc_versions")}); }},
    };
    for (const Step& step : steps) {
        const int before = emissions;
        step.change();
        ASSERT_TRUE(waitUntil([&] { return emissions > before; })) << step.name;
        const QList<NcProgram> expected = full();
        EXPECT_TRUE(waitUntil([&] { return feed->value().value() == expected; }))
            << step.name << "\n"
            << listed(feed->value().value()) << "\n"
            << listed(expected);
    }
    EXPECT_EQ(listed(feed->value().value()), "p4(v6) p2(v3,v1) p3() p1(v2)")
        << "the steps did what they say";
}
