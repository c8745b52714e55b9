/*
 * Exercises a restore end to end: a source installation writes an encrypted backup, and a
 * RestoreService pointed at a second data folder reads it back. A restore runs in two stages.
 * unlock checks the archive and lays a prepared copy beside the current data under temporary
 * names, then apply swaps that copy in or discard removes it. SetUp leaves the finished backup,
 * its recovery code and the second folder in the fixture, and the tests either use that backup,
 * damage copies of it or write a new one from the same source database. Both clocks are fixed, so
 * creation times and the names of moved data can be compared exactly.
 */
#include "backup_test_support.h"
#include "core/product_info.h"
#include "features/backup/data/app_backup_database.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/data/restore_service.h"
#include "features/backup/domain/backup_errors.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Tests that write another backup unlock it with this password too, although they don't call
// configure again: the settings made in SetUp outlive the BackupService that made them.
const QString kPassword = QStringLiteral("Unser Betrieb seit 1987 gut");
// The part before ".enc" doubles as an attachment id: chopped(4) cuts the suffix off where a
// database row has to name this file.
const QString kSealed = QStringLiteral("0190aaaa-0000-7000-8000-000000000001.enc");

// A source installation that writes a backup, and a second data folder that restores it.
class RestoreServiceTest : public DatabaseTest {
protected:
    // The order matters: orders, sealed file and recovery code must exist before configure and
    // runBackup, because the archive captures the state at that moment. Rows or files a test adds
    // later reach only a backup that the test writes itself.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        addOrder(QStringLiteral("o1"), QVariant());
        addOrder(QStringLiteral("o2"), QVariant());
        // This order carries a deletion time. It is still a row in the backup, so a plain count(*)
        // after the restore gives 3, while the prepared orderCount, which leaves deleted orders
        // out, gives 2.
        addOrder(QStringLiteral("o3"), QStringLiteral("2026-01-02T00:00:00.000Z"));
        // The content is plain text, not real ciphertext. The restore is expected to carry sealed
        // files over byte for byte, so any content will do.
        touch(dir.filePath("dateien/" + kSealed), "versiegelt");
        ProductInfo product;
        product.name = QStringLiteral("Quenlor Tervix");
        product.executableName = QStringLiteral("tervix");
        code = RecoveryCode::generate();
        BackupService source(std::make_shared<AppBackupDatabase>(db), file,
                             dir.filePath(QStringLiteral("dateien")), store, product,
                             [] { return kCreated; });
        QDir().mkpath(dir.filePath(QStringLiteral("ziel")));
        // configure must come before runBackup: it sets the password and the recovery code that
        // the tests later unlock with, and the folder the backup goes to.
        await(source.configure(kPassword, code, dir.filePath(QStringLiteral("ziel"))));
        backup = await(source.runBackup());

        // The other PC, with its own key and data of its own.
        data = dir.filePath(QStringLiteral("anderer-pc/daten.db"));
        // A separate store gives the second PC a database key different from the source's. A
        // restored database that opens with this store has therefore been re-keyed.
        otherStore = std::make_shared<InMemorySecretStore>();
        auto other = await(openEncryptedDatabase(data, otherStore));
        await(other->execute(QStringLiteral("CREATE TABLE vorher (x)")));
        // Closed before any restore, since apply renames this file and no connection should still
        // hold it. The table "vorher" made above serves as the mark by which the earlier database
        // is recognised after it was moved aside.
        await(other->close());
        touch(dir.filePath("anderer-pc/dateien/0190bbbb-0000-7000-8000-000000000009.enc"), "alt");
        // The clock passed here supplies the stamp in the names of moved data: kApplied, 9 March
        // 2026 at 18:01:02, becomes "2026-03-09-18-01-02".
        restorer = std::make_unique<RestoreService>(data, otherStore, [] { return kApplied; });
    }

    // A default QVariant is bound as NULL and makes a live order; a time string makes a deleted
    // one. The columns not bound here get constants, as the tests just count rows.
    void addOrder(const QString& id, const QVariant& deletedAt) {
        await(db->execute(
            QStringLiteral("INSERT INTO orders (id, created_at, updated_at, deleted_at, "
                           "customer, part_name, quantity, status) VALUES (?, ?, ?, "
                           "?, 'Kunde', 'Teil', 1, 'inquiry')"),
            {id, QStringLiteral("2026-01-01T00:00:00.000Z"),
             QStringLiteral("2026-01-01T00:00:00.000Z"), deletedAt}));
    }

    QString other(const QString& name) const { return dir.filePath("anderer-pc/" + name); }

    // Folds the three outcomes of unlock into one string, so that a test can compare them in a
    // single line: a prepared restore, an empty result when the secret doesn't fit, or the text of
    // the exception. A successful unlock is not discarded here, so its temporary files stay in the
    // folder and can still be read afterwards.
    QString unlockFailure(const QString& file, KeySlotType type = KeySlotType::password,
                          const QString& secret = kPassword) {
        try {
            const auto prepared = await(restorer->unlock(file, type, secret));
            return prepared ? QStringLiteral("<entsperrt>") : QStringLiteral("<passt nicht>");
        } catch (const std::exception& e) {
            return errorText(e);
        }
    }

    // The 123 milliseconds are deliberate data: createdAt is compared for equality, so the time
    // has to survive the trip through the manifest without being cut to seconds.
    static inline const QDateTime kCreated{QDate(2026, 3, 5), QTime(7, 15, 2, 123), Qt::LocalTime};
    static inline const QDateTime kApplied{QDate(2026, 3, 9), QTime(18, 1, 2), Qt::LocalTime};
    QString code;
    QString backup;
    // Path of the second PC's database and the target of the restorer. The file store "dateien"
    // and the temporary names lie in the same folder.
    QString data;
    std::shared_ptr<InMemorySecretStore> otherStore;
    std::unique_ptr<RestoreService> restorer;
};

} // namespace

TEST_F(RestoreServiceTest, UnlockPreparesAReKeyedCopyAndApplyKeepsTheEarlierData) {
    // inspect reads the creation time without being given a secret.
    EXPECT_EQ(await(restorer->inspect(backup)).createdAt, kCreated);
    const auto prepared = await(restorer->unlock(backup, KeySlotType::password, kPassword));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->createdAt, kCreated);
    // Two live orders; the third is marked as deleted and isn't counted.
    EXPECT_EQ(prepared->orderCount, 2);
    // Empty because the second PC already has a key in its store. The prepared copy is encrypted
    // with that one.
    EXPECT_FALSE(prepared->newDatabaseKey);
    EXPECT_EQ(prepared->databaseFile, other("wiederherstellung-tmp.db"));
    EXPECT_EQ(readFile(other("dateien.wiederherstellung-tmp/" + kSealed)),
              QByteArray("versiegelt"));

    // apply returns the path the earlier database was moved to, as an optional: it is compared
    // with the full expected path here and dereferenced further down.
    const auto moved = await(restorer->apply(*prepared));
    EXPECT_EQ(moved, other("daten.vor-wiederherstellung-2026-03-09-18-01-02.db"));
    EXPECT_EQ(readFile(other("dateien/" + kSealed)), QByteArray("versiegelt"));
    // The earlier file store moves aside as a whole folder under the same stamp as the database,
    // so the two can be matched later.
    EXPECT_EQ(readFile(other("dateien.vor-wiederherstellung-2026-03-09-18-01-02/"
                             "0190bbbb-0000-7000-8000-000000000009.enc")),
              QByteArray("alt"));
    EXPECT_FALSE(QFileInfo::exists(other("wiederherstellung-tmp.db")));

    // The restored data open under this PC's key; the earlier data under it too.
    auto restored = await(openEncryptedDatabase(data, otherStore));
    // Three rows, not two: the restore brings back deleted orders as well.
    EXPECT_EQ(
        await(restored->select(QStringLiteral("SELECT count(*) FROM orders"))).first().value(0), 3);
    await(restored->close());
    // Opens the moved database directly with the second PC's stored key. This proves two things at
    // once: the earlier file was moved without being re-keyed, and the restore did not replace the
    // key it depends on.
    RawDatabase earlier(*moved, otherStore->values.value(QStringLiteral("database-key")));
    EXPECT_EQ(earlier.text(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'vorher'")),
              QStringLiteral("vorher"));
}

TEST_F(RestoreServiceTest, TheRecoveryCodeOpensAsPeopleTypeIt) {
    // Lower case with spaces for dashes: the code has to be brought back to its generated form
    // before it is tried against the slot.
    const QString typed = code.toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
    const auto prepared = await(restorer->unlock(backup, KeySlotType::recoveryCode, typed));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->orderCount, 2);
    // discard is the counterpart of apply and must clear both the temporary database and the
    // temporary file folder.
    await(restorer->discard(*prepared));
    EXPECT_FALSE(QFileInfo::exists(other("wiederherstellung-tmp.db")));
    EXPECT_FALSE(QFileInfo::exists(other("dateien.wiederherstellung-tmp")));
}

TEST_F(RestoreServiceTest, AWrongSecretWritesNothing) {
    // One added space is enough to make the password wrong, so it must not be trimmed on the way.
    // A secret that doesn't fit is an ordinary empty result and not an exception.
    EXPECT_EQ(unlockFailure(backup, KeySlotType::password, kPassword + QLatin1Char(' ')),
              QStringLiteral("<passt nicht>"));
    // Text that isn't a recovery code at all gives the same answer as a wrong one, rather than a
    // format error.
    EXPECT_EQ(unlockFailure(backup, KeySlotType::recoveryCode, kPassword),
              QStringLiteral("<passt nicht>"));
    // The valid recovery code is refused in the password slot: a secret opens only the type of
    // slot it was made for.
    EXPECT_EQ(unlockFailure(backup, KeySlotType::password, code), QStringLiteral("<passt nicht>"));
    EXPECT_FALSE(QFileInfo::exists(other("wiederherstellung-tmp.db")));
    EXPECT_FALSE(QFileInfo::exists(other("dateien.wiederherstellung-tmp")));
}

TEST_F(RestoreServiceTest, APcWithoutKeyGetsANewOneStoredByApply) {
    // Without the stored key unlock has to make a new one. The earlier database file still lies in
    // the folder but can no longer be opened through this store.
    otherStore->values.clear();
    const auto prepared = await(restorer->unlock(backup, KeySlotType::password, kPassword));
    ASSERT_TRUE(prepared && prepared->newDatabaseKey);
    // unlock hands the new key out in its result and leaves the store alone. Storing it is left to
    // apply, so an unlock that is later discarded leaves no key behind.
    EXPECT_TRUE(otherStore->values.isEmpty());
    await(restorer->apply(*prepared));
    EXPECT_EQ(otherStore->values.value(QStringLiteral("database-key")),
              prepared->newDatabaseKey->bytes());
    auto restored = await(openEncryptedDatabase(data, otherStore));
    EXPECT_EQ(
        await(restored->select(QStringLiteral("SELECT count(*) FROM orders"))).first().value(0), 3);
    await(restored->close());
}

TEST_F(RestoreServiceTest, ABackupWithoutFilesLeavesNoFileStore) {
    // Removes the source's sole sealed file, so the backup written below has a database but no
    // file entries.
    QFile::remove(dir.filePath("dateien/" + kSealed));
    ProductInfo product;
    product.name = QStringLiteral("Quenlor Tervix");
    product.executableName = QStringLiteral("tervix");
    // Works without another configure call, because the database, settings file and secret store
    // are those SetUp configured. The clock runs one second later than for the fixture's backup,
    // which keeps the two apart.
    BackupService source(std::make_shared<AppBackupDatabase>(db), file, dir.filePath("dateien"),
                         store, product, [] { return kCreated.addSecs(1); });
    const QString empty = await(source.runBackup());
    const auto prepared = await(restorer->unlock(empty, KeySlotType::password, kPassword));
    ASSERT_TRUE(prepared);
    await(restorer->apply(*prepared));
    // The earlier store must move aside even though nothing takes its place. If it stayed, old
    // files would sit beside a restored database that knows nothing of them.
    EXPECT_FALSE(QFileInfo::exists(other("dateien")));
    EXPECT_TRUE(QFileInfo::exists(other("dateien.vor-wiederherstellung-2026-03-09-18-01-02/"
                                        "0190bbbb-0000-7000-8000-000000000009.enc")));
}

TEST_F(RestoreServiceTest, UnlockingAgainReplacesTheFirstAttempt) {
    ASSERT_TRUE(await(restorer->unlock(backup, KeySlotType::password, kPassword)));
    // Plants what an interrupted attempt could leave: a stray sealed file and a database journal.
    // A stale journal beside a new database of the same name is dangerous, since SQLite could try
    // to roll it back into that database.
    touch(other("dateien.wiederherstellung-tmp/0190cccc-0000-7000-8000-000000000000.enc"), "Rest");
    touch(other("wiederherstellung-tmp.db-journal"), "Rest");
    const auto second = await(restorer->unlock(backup, KeySlotType::password, kPassword));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->orderCount, 2);
    // An exact list, so the stray file must be gone and not merely joined by the right one.
    EXPECT_EQ(QDir(other("dateien.wiederherstellung-tmp")).entryList(QDir::Files),
              QStringList({kSealed}));
    EXPECT_FALSE(QFileInfo::exists(other("wiederherstellung-tmp.db-journal")));
}

TEST_F(RestoreServiceTest, DamagedAndForeignFilesGiveTheirMessages) {
    // Each case works on its own copy and leaves the fixture's backup intact. The names must
    // differ, because QFile::copy doesn't overwrite an existing file.
    const auto copyOf = [&](const QString& name) {
        const QString path = dir.filePath(name);
        QFile::copy(backup, path);
        return path;
    };
    // Builds the expected text with the same factory the service's errors come from, so the cases
    // below state just the detail in brackets.
    const auto damaged = [](const char* answer) {
        return BackupFormatException::damaged(QString::fromUtf8(answer));
    };

    const QString manifestFlip = copyOf("manifest.sicherung");
    flipByte(manifestFlip, entryDataOffset(manifestFlip, "manifest.json") + 300);
    EXPECT_EQ(unlockFailure(manifestFlip),
              damaged("Eintrag „manifest.json“ lässt sich nicht entpacken"));

    // A slot changed on purpose, with fitting checksums: it no longer opens.
    const QString slotChange = copyOf("slot.sicherung");
    QByteArray manifest = zipEntry(slotChange, "manifest.json");
    // The search text is 15 characters long, so the sum points at the first character of the
    // cipher text. Swapping it for A or B guarantees a change while the length stays the same. The
    // search depends on the manifest having one space after the colon.
    const qsizetype at = manifest.indexOf("\"cipherText\": \"") + 15;
    manifest[at] = manifest.at(at) == 'A' ? 'B' : 'A';
    replaceEntry(slotChange, "manifest.json", manifest);
    EXPECT_EQ(unlockFailure(slotChange), QStringLiteral("<passt nicht>"));

    const QString databaseFlip = copyOf("database.sicherung");
    flipByte(databaseFlip, entryDataOffset(databaseFlip, "database.db") + 5000);
    EXPECT_EQ(unlockFailure(databaseFlip),
              damaged("Eintrag „database.db“ lässt sich nicht entpacken"));

    const QString databaseChange = copyOf("database-change.sicherung");
    QByteArray database = zipEntry(databaseChange, "database.db");
    // Changes one bit of the unpacked database and packs it again, so the entry itself unpacks
    // without complaint and the damage has to be found in the content. Only the start of the
    // message is compared.
    database[5000] = char(database.at(5000) ^ 1);
    replaceEntry(databaseChange, "database.db", database);
    EXPECT_TRUE(
        unlockFailure(databaseChange).startsWith(QStringLiteral("Die Sicherung ist beschädigt (")));

    const QString sealedFlip = copyOf("sealed.sicherung");
    // The offset is small because this entry holds just the ten bytes of "versiegelt"; an offset
    // such as 300 would hit something else in the archive.
    flipByte(sealedFlip, entryDataOffset(sealedFlip, "files/" + kSealed) + 2);
    EXPECT_EQ(
        unlockFailure(sealedFlip),
        damaged(
            ("Eintrag „files/" + kSealed + "“ lässt sich nicht entpacken").toUtf8().constData()));

    const QString truncated = copyOf("truncated.sicherung");
    const QByteArray whole = readFile(truncated);
    // A zip archive keeps its directory and end record at the end of the file. Cutting 100 bytes
    // removes the 22-byte end record, so the file no longer reads as an archive at all and gets a
    // different message from a damaged entry.
    touch(truncated, whole.left(whole.size() - 100));
    EXPECT_EQ(unlockFailure(truncated), BackupFormatException::notABackup());

    const QString bomb = dir.filePath("bomb.sicherung");
    QFile::copy(backup, bomb);
    // 16 << 20 is 16 MiB of zeros, which shrink to a tiny fraction. The refusal rests on this
    // ratio, not on the content being no database.
    replaceEntry(bomb, "database.db", QByteArray(16 << 20, '\0'));
    EXPECT_EQ(unlockFailure(bomb),
              damaged("Eintrag „database.db“ ist ungewöhnlich stark komprimiert"));

    const QString newer = copyOf("newer.sicherung");
    manifest = zipEntry(newer, "manifest.json");
    // Tied to the current schema version: when that rises above 9, both numbers here and the one
    // expected below must follow, or the replacement finds nothing to change.
    manifest.replace("\"schemaVersion\": 9", "\"schemaVersion\": 10");
    replaceEntry(newer, "manifest.json", manifest);
    // inspect still reads a manifest from a newer schema, so the backup can be described to the
    // user; refusing it is left to unlock.
    EXPECT_EQ(await(restorer->inspect(newer)).schemaVersion, 10);
    EXPECT_EQ(unlockFailure(newer), BackupFormatException::tooNew());

    for (const QString& name :
         QDir(dir.filePath("anderer-pc")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.contains(QStringLiteral("wiederherstellung"))) << name.toStdString();
}

// Needs a small file system whose path comes from the environment. The six files of 2 MiB give the
// 12 MiB, and their random content keeps compression from shrinking them. Their names start at 2
// because the fixture's sealed file ends in 1.
TEST_F(RestoreServiceTest, AFullDiskIsAClearMessageAndLosesNothing) {
    const QString small = qEnvironmentVariable("TERVIX_TEST_SMALL_FS");
    if (small.isEmpty()) {
        // On CI a missing small file system is a failure, so the test can't drop out unnoticed;
        // elsewhere it is skipped.
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "TERVIX_TEST_SMALL_FS fehlt (scripts/services/smallfs.start)";
        GTEST_SKIP() << "kein kleines Dateisystem";
    }
    // A backup with 12 MiB of sealed files, restored onto a data folder with 8 MiB of room.
    for (int i = 2; i < 8; ++i)
        touch(dir.filePath(
                  QStringLiteral("dateien/0190aaaa-0000-7000-8000-00000000000%1.enc").arg(i)),
              randomBytes(2 << 20));
    ProductInfo product;
    product.name = QStringLiteral("Quenlor Tervix");
    product.executableName = QStringLiteral("tervix");
    BackupService source(std::make_shared<AppBackupDatabase>(db), file, dir.filePath("dateien"),
                         store, product, [] { return kCreated.addSecs(5); });
    const QString big = await(source.runBackup());

    QTemporaryDir pc(small + QStringLiteral("/pc-XXXXXX"));
    touch(pc.filePath("daten.db"), "alte Daten");
    touch(pc.filePath("dateien/0190bbbb-0000-7000-8000-000000000009.enc"), "alt");
    // Names in the top folder only. That is enough to notice a temporary database or folder left
    // behind.
    const auto before = QDir(pc.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // Checked before anything is written.
    RestoreService checked(pc.filePath("daten.db"), otherStore, [] { return kApplied; });
    try {
        await(checked.unlock(big, KeySlotType::password, kPassword));
        // Reached when unlock returns without throwing. The try block is used in place of
        // EXPECT_THROW because the message is checked too.
        ADD_FAILURE();
    } catch (const BackupIoException& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral(
            "Für die Wiederherstellung ist nicht genug Speicherplatz frei: nötig sind ")))
            << e.message().toStdString();
    }
    EXPECT_EQ(QDir(pc.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    // And when the disk fills while writing after all.
    ArchiveLimits blind;
    // Reports the free space as unknown, so the check made beforehand can't refuse and the write
    // itself runs into the full disk.
    blind.freeSpace = [](const QString&) { return std::optional<qint64>(); };
    RestoreService filling(
        pc.filePath("daten.db"), otherStore, [] { return kApplied; }, blind);
    try {
        await(filling.unlock(big, KeySlotType::password, kPassword));
        ADD_FAILURE();
    } catch (const BackupIoException& e) {
        // The message begins with a varying path, so its end is compared.
        EXPECT_TRUE(e.message().endsWith(
            QStringLiteral("“: Auf dem Laufwerk ist nicht genug Speicherplatz frei.")))
            << e.message().toStdString();
    }
    // The half-written copy must be cleared away again, which also gives the space back.
    EXPECT_EQ(QDir(pc.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(readFile(pc.filePath("daten.db")), QByteArray("alte Daten"));
}

// Every sealed file the backup's database names must be in the archive; a backup whose files
// went missing (here one entry taken out and the count made to fit) is refused while unlocking,
// before anything is applied.
TEST_F(RestoreServiceTest, ABackupMissingAFileItsDatabaseNamesIsRefused) {
    const QString named = QStringLiteral("0190aaaa-0000-7000-8000-000000000002");
    await(db->execute(QStringLiteral(
        "INSERT INTO mails (id, created_at, updated_at, from_address, subject, received_at, "
        "body, state, uid_validity, uid) VALUES ('m', 'c', 'u', 'a@b.de', 'Anfrage', 'r', '', "
        "'open', 1, 1)")));
    // Both attachment rows take their id from a sealed file's name without ".enc", which is how
    // the restore gets from the database to the files it expects. The mail inserted above is the
    // row they refer to.
    for (const QString& id : {kSealed.chopped(4), named})
        await(db->execute(QStringLiteral("INSERT INTO mail_attachments (id, created_at, "
                                         "updated_at, mail_id, file_name, media_type, size, "
                                         "content_hash) VALUES (?, 'c', 'u', 'm', 'z.pdf', "
                                         "'application/pdf', 1, 'h')"),
                          {id}));
    touch(dir.filePath("dateien/" + named + ".enc"), "auch versiegelt");
    ProductInfo product;
    product.name = QStringLiteral("Quenlor Tervix");
    product.executableName = QStringLiteral("tervix");
    BackupService source(std::make_shared<AppBackupDatabase>(db), file,
                         dir.filePath(QStringLiteral("dateien")), store, product,
                         [] { return kCreated; });
    // A new backup is needed, since the fixture's was written before these rows and the second
    // file existed.
    const QString whole = await(source.runBackup());
    const QString missing = dir.filePath(QStringLiteral("fehlt.sicherung"));
    ASSERT_TRUE(QFile::copy(whole, missing));
    removeEntry(missing, "files/" + named + ".enc");
    QByteArray manifest = zipEntry(missing, "manifest.json");
    // Two files: the fixture's and the one added here. The assertion makes sure the replacement
    // below finds its text; otherwise the count alone would give the archive away.
    ASSERT_TRUE(manifest.contains("\"fileCount\": 2"));
    // With the count lowered to 1 the manifest agrees with the archive again, so the gap shows
    // only when the database's own list is compared with the files.
    manifest.replace("\"fileCount\": 2", "\"fileCount\": 1");
    replaceEntry(missing, "manifest.json", manifest);

    EXPECT_EQ(unlockFailure(missing),
              BackupFormatException::incomplete("es fehlt eine Datei, die ihre Datenbank nennt: „" +
                                                named + ".enc“"));
    for (const QString& name :
         QDir(dir.filePath("anderer-pc")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.contains(QStringLiteral("wiederherstellung"))) << name.toStdString();

    // The whole backup unlocks, with both files.
    EXPECT_EQ(unlockFailure(whole), QStringLiteral("<entsperrt>"));
    // Can be read because unlockFailure leaves a successful unlock's temporary folder in place.
    EXPECT_EQ(readFile(other("dateien.wiederherstellung-tmp/" + named + ".enc")),
              QByteArray("auch versiegelt"));
}
