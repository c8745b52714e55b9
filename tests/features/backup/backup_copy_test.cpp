/*
 * Checks how a copy of the live database becomes a backup file: copied, re-keyed, checked, then
 * packed with the sealed files. The fixture fills the live database with orders, and vacuum()
 * writes the copy, still under the live key, so it comes before anything that reads copy. The
 * tests first call the database_copy steps one by one, then hand a whole BackupJob to
 * writeBackupFile(), which does the re-keying and checking itself. The failure tests spoil one
 * input at a time and expect the target folder to stay empty.
 */
#include "backup_test_support.h"
#include "core/database/database_key.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/data/backup_writer.h"
#include "features/backup/data/database_copy.h"
#include "features/backup/domain/backup_errors.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class BackupCopyTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        addOrder(QStringLiteral("o1"), QVariant());
        addOrder(QStringLiteral("o2"), QVariant());
        // This order has a deletion time, so it is in the table but not live: a plain count gives
        // 3 and countLiveOrders() gives 2.
        addOrder(QStringLiteral("o3"), QStringLiteral("2026-01-01T00:00:00.000Z"));
        copy = dir.filePath(QStringLiteral("sicherung-tmp.db"));
    }

    // An empty QVariant is stored as NULL, which marks an order that is not deleted.
    void addOrder(const QString& id, const QVariant& deletedAt) {
        await(db->execute(
            QStringLiteral("INSERT INTO orders (id, created_at, updated_at, deleted_at, "
                           "customer, part_name, quantity, status) VALUES (?, ?, ?, "
                           "?, 'Kunde', 'Teil', 1, 'inquiry')"),
            {id, QStringLiteral("2026-01-01T00:00:00.000Z"),
             QStringLiteral("2026-01-01T00:00:00.000Z"), deletedAt}));
    }

    // The path is copied into a local that the lambda captures by value, so the work does not
    // reach into the fixture from wherever db runs it.
    void vacuum() {
        const QString target = copy;
        await(db->run([target](SqlConnection& c) { database_copy::vacuumInto(c, target); }));
    }

    QString copy;
    // Drawn anew for each test and different from the live key, so opening a copy with the wrong
    // one of the two fails.
    const QByteArray dataHex = hexKey(randomKey());
};

} // namespace

TEST_F(BackupCopyTest, CopyIsReKeyedCheckedAndCounted) {
    vacuum();
    // The copy is encrypted like the live database.
    EXPECT_EQ(database_copy::quickCheck(copy, hexKey(key)), QStringLiteral("ok"));
    database_copy::rekey(copy, hexKey(key), dataHex);
    EXPECT_EQ(database_copy::quickCheck(copy, dataHex), QStringLiteral("ok"));
    EXPECT_EQ(database_copy::countLiveOrders(copy, dataHex), 2);
    // The old key has to stop working; otherwise the check under the new key would not prove that
    // the pages were written again.
    EXPECT_THROW(database_copy::quickCheck(copy, hexKey(key)), SqlException);
    // Every order holds this customer name, so finding it in the raw bytes would mean that the
    // file is not encrypted. indexOf() gives -1 when there is no match.
    EXPECT_EQ(readFile(copy).indexOf("Kunde"), -1);
    // The live database goes on as before.
    EXPECT_EQ(
        await(db->select(QStringLiteral("SELECT count(*) AS n FROM orders"))).first().value(0), 3);
}

TEST_F(BackupCopyTest, KeysNeverReachAnErrorText) {
    vacuum();
    const QByteArray wrongHex = hexKey(randomKey());
    // Three ways to fail with key material at hand: re-keying from a wrong key, reading with a
    // wrong key, and re-keying to something that is not hex. Each one must throw, and its text may
    // hold none of the three real hex keys.
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { database_copy::rekey(copy, wrongHex, dataHex); },
             [&] { database_copy::quickCheck(copy, wrongHex); },
             [&] { database_copy::rekey(copy, hexKey(key), QByteArray("nicht hex")); }}) {
        try {
            attempt();
            ADD_FAILURE();
        } catch (const std::exception& e) {
            const QByteArray text(e.what());
            EXPECT_FALSE(text.contains(wrongHex) || text.contains(dataHex) ||
                         text.contains(hexKey(key)))
                << e.what();
        }
    }
    // SQLite by default creates a database that it is asked to open and cannot find, so the check
    // has to refuse a missing file before it leaves an empty one behind.
    EXPECT_THROW(database_copy::quickCheck(dir.filePath("fehlt.db"), dataHex), BackupIoException);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("fehlt.db")));
}

TEST_F(BackupCopyTest, WriterPacksACheckedCopyAndLeavesNoPartialFile) {
    vacuum();
    // The content need not be real ciphertext: sealed files are packed as they are, and the last
    // check compares these same bytes.
    touch(dir.filePath("dateien/0190aaaa-0000-7000-8000-000000000001.enc"), "versiegelt");
    QDir().mkpath(dir.filePath("ziel"));
    BackupJob job;
    job.dataKeyHex = dataHex;
    job.databaseKeyHex = hexKey(key);
    job.sealedFiles = {dir.filePath("dateien/0190aaaa-0000-7000-8000-000000000001.enc")};
    job.manifest = plainManifest(1);
    job.outputPath = dir.filePath("ziel/tervix-sicherung-2026-03-05_071502.sicherung");
    job.temporaryCopy = copy;
    writeBackupFile(job);

    EXPECT_EQ(QDir(dir.filePath("ziel")).entryList(QDir::Files),
              QStringList({"tervix-sicherung-2026-03-05_071502.sicherung"}));
    EXPECT_EQ(BackupArchive::readManifest(job.outputPath), job.manifest);
    BackupArchive::extract(job.outputPath, dir.filePath("aus/db"), dir.filePath("aus/dateien"));
    // vacuum() left the copy under the live key, so opening the unpacked one with dataHex shows
    // that the writer re-keyed it.
    EXPECT_EQ(database_copy::countLiveOrders(dir.filePath("aus/db"), dataHex), 2);
    EXPECT_EQ(readFile(dir.filePath("aus/dateien/0190aaaa-0000-7000-8000-000000000001.enc")),
              QByteArray("versiegelt"));
}

TEST_F(BackupCopyTest, WriterFailuresLeaveNothingInTheFolder) {
    vacuum();
    QDir().mkpath(dir.filePath("ziel"));
    BackupJob job;
    job.dataKeyHex = dataHex;
    job.databaseKeyHex = hexKey(key);
    job.manifest = plainManifest(1);
    job.outputPath = dir.filePath("ziel/b.sicherung");
    job.temporaryCopy = copy;
    // This file does not exist, so the job fails over its sealed files although the database copy
    // is good.
    job.sealedFiles = {dir.filePath("dateien/fehlt.enc")};
    EXPECT_THROW(writeBackupFile(job), BackupIoException);
    // Hidden files are listed too, so a temporary file with a leading dot would also show.
    EXPECT_EQ(QDir(dir.filePath("ziel")).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A copy whose pages no longer authenticate fails while it is re-keyed.
    const QString flipped = dir.filePath("gekippt.db");
    QFile::copy(copy, flipped);
    QByteArray bytes = readFile(flipped);
    // Changes bytes 4296 to 4495. With pages of 4096 bytes the first page stays whole and the
    // damage lies in the second, and XOR with a value other than zero is sure to change each byte.
    for (qsizetype i = 4096 + 200; i < 4096 + 400; ++i)
        bytes[i] = char(bytes.at(i) ^ 0x5a);
    touch(flipped, bytes);
    job.temporaryCopy = flipped;
    // Emptied so that the missing file from the first part cannot be the reason for this failure.
    job.sealedFiles = {};
    EXPECT_THROW(writeBackupFile(job), SqlException);

    // A copy that does not pass the integrity check is never packed: a NULL in a NOT NULL column.
    copy = dir.filePath(QStringLiteral("zweite-kopie.db"));
    // Works on the new path set above, because VACUUM INTO refuses a target that already exists
    // with content.
    vacuum();
    {
        // The inner block closes this connection before the writer opens the same file.
        RawDatabase raw(copy, key);
        // The NULL goes in while the column still allows it. Then the stored table definition is
        // rewritten to NOT NULL, which leaves the row as it was. The file still decrypts and
        // reads, so only the integrity check can find the fault.
        raw.exec(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (NULL); PRAGMA "
                                "writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE "
                                "TABLE t (x NOT NULL)' WHERE name = 't'"));
    }
    job.temporaryCopy = copy;
    try {
        writeBackupFile(job);
        ADD_FAILURE();
    } catch (const BackupException& e) {
        // The finding of SQLite's check is passed on in brackets, so the message names the table
        // and column.
        EXPECT_EQ(e.message(),
                  QStringLiteral("Die Sicherungskopie ist fehlerhaft (NULL value in t.x)."));
    }
    EXPECT_EQ(QDir(dir.filePath("ziel")).entryList(QDir::Files | QDir::Hidden), QStringList());
}
