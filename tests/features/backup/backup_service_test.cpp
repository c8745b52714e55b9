/*
 * Tests the backup service over a real database, from setting it up to the finished file and the
 * clearing of leftovers. configure() puts the data key, its slots and the target into the meta
 * table; a run reads them, makes a temporary copy, writes the archive into the target, prunes old
 * ones and notes the attempt and its outcome in the same table. The fixture shares the database,
 * the credential store and a clock set by hand with the service, so tests can change any of them
 * between calls. They then check the meta table, the target folder and the archive. configure()
 * has to come before a run, which is otherwise refused.
 */
#include "backup_test_support.h"
#include "core/database/database_key.h"
#include "core/product_info.h"
#include "features/backup/data/app_backup_database.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/data/database_copy.h"
#include "features/backup/domain/backup_errors.h"
#include "support/test_database.h"

#include <QDirIterator>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

const QString kPassword = QStringLiteral("Unser Betrieb seit 1987 gut");

// The service reads the time through a lambda on the member now, so a test moves the clock by
// assigning to it. The folder "dateien" is not made here; tests that need sealed files put them
// there.
class BackupServiceTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        target = dir.filePath(QStringLiteral("ziel"));
        QDir().mkpath(target);
        product.name = QStringLiteral("Quenlor Tervix");
        product.executableName = QStringLiteral("tervix");
        code = RecoveryCode::generate();
        service = std::make_unique<BackupService>(std::make_shared<AppBackupDatabase>(db), file,
                                                  dir.filePath(QStringLiteral("dateien")), store,
                                                  product, [this] { return now; });
    }

    std::optional<QString> meta(const QString& key) { return await(db->getMeta(key)); }

    // Turns any outcome into text, so that one comparison covers it. The two texts in angle
    // brackets cannot equal an expected message, so a wrong type of exception or a run that
    // succeeded shows in the failed check.
    template <typename T> QString failure(QFuture<T> future) {
        try {
            await(std::move(future));
        } catch (const BackupException& e) {
            return e.message();
        } catch (const std::exception& e) {
            return QStringLiteral("<andere Ausnahme> ") + QString::fromUtf8(e.what());
        }
        return QStringLiteral("<kein Fehler>");
    }

    void addOrder(const QString& id) {
        await(
            db->execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, "
                                       "part_name, quantity, status) VALUES (?, ?, ?, 'Kunde', "
                                       "'Teil', 1, 'inquiry')"),
                        {id, QStringLiteral("2026-01-01T00:00:00.000Z"),
                         QStringLiteral("2026-01-01T00:00:00.000Z")}));
    }

    // Hidden and system entries are listed too, so that temporary files cannot go unnoticed. The
    // order by name makes the lists comparable.
    QStringList backups() const {
        return QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QString target;
    ProductInfo product;
    QString code;
    // The milliseconds appear in the stored times but not in file names: this start gives
    // "07:15:02.123" there and "071502" here.
    QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(7, 15, 2, 123), Qt::LocalTime);
    std::unique_ptr<BackupService> service;
};

} // namespace

TEST_F(BackupServiceTest, ConfigureMakesTheKeyOnceAndReplacesSlotsAndTarget) {
    try {
        // Eleven characters, one short of the minimum; the twelve of "zwölf Zeiche" further down
        // are accepted.
        await(service->configure(QStringLiteral("elf Zeichen"), code, target));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Passwort zu kurz");
    }
    // The password is checked before anything is stored, so a refused setup leaves no key behind.
    EXPECT_FALSE(meta(BackupMeta::keyName));

    await(service->configure(QStringLiteral("zwölf Zeiche"), code, target));
    const QString key = *meta(BackupMeta::keyName);
    // 32 bytes as lower-case hex make 64 characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch())
        << key.toStdString();
    const QList<KeySlot> slots =
        KeySlots::fromJson(ordered_json::parse(meta(BackupMeta::slotsName)->toStdString()));
    ASSERT_EQ(slots.size(), 2);
    EXPECT_EQ(slots.at(0).type, KeySlotType::password);
    EXPECT_EQ(slots.at(1).type, KeySlotType::recoveryCode);
    // The slots are stored as compact JSON. Another test compares this text with dump() character
    // by character, so added spaces would break it.
    EXPECT_FALSE(meta(BackupMeta::slotsName)->contains(QLatin1Char(' ')));
    // Opening a slot gives back the stored data key itself; the code only unwraps it.
    EXPECT_EQ(KeySlots::open(slots, KeySlotType::recoveryCode, code)->toHex(), key.toLatin1());
    EXPECT_EQ(meta(BackupMeta::targetName), target);

    // This folder is never made, and configure() takes it all the same.
    const QString other = dir.filePath(QStringLiteral("anderswo"));
    await(service->configure(kPassword, RecoveryCode::generate(), other));
    // Setting up again keeps the data key and wraps it anew, so the new password opens it while
    // the old code no longer does.
    EXPECT_EQ(meta(BackupMeta::keyName), key);
    const QList<KeySlot> changed =
        KeySlots::fromJson(ordered_json::parse(meta(BackupMeta::slotsName)->toStdString()));
    EXPECT_EQ(KeySlots::open(changed, KeySlotType::password, kPassword)->toHex(), key.toLatin1());
    // A wrong secret gives an empty result and not an exception.
    EXPECT_FALSE(KeySlots::open(changed, KeySlotType::recoveryCode, code));
    EXPECT_EQ(meta(BackupMeta::targetName), other);

    await(service->changeTarget(target));
    EXPECT_EQ(meta(BackupMeta::targetName), target);
    EXPECT_EQ(meta(BackupMeta::keyName), key);
}

TEST_F(BackupServiceTest, StateIsReadFromTheMetaTable) {
    BackupState state = await(service->loadState());
    EXPECT_EQ(state, BackupState{});
    await(db->setMeta(BackupMeta::targetName, target));
    // A target alone does not count as set up; the key has to be there too.
    EXPECT_FALSE(await(service->loadState()).configured);
    // No slots are stored in this test, so the key and the target are enough for configured to
    // become true.
    await(db->setMeta(BackupMeta::keyName, QString(64, QLatin1Char('a'))));
    await(db->setMeta(BackupMeta::lastSuccessName, QStringLiteral("2026-03-04T07:15:02.123")));
    await(db->setMeta(BackupMeta::lastErrorName, QStringLiteral("kaputt")));
    state = await(service->loadState());
    EXPECT_TRUE(state.configured);
    EXPECT_EQ(state.backupTarget, target);
    EXPECT_EQ(state.lastSuccess, QDateTime(QDate(2026, 3, 4), QTime(7, 15, 2, 123), Qt::LocalTime));
    // An entry missing from the table stays empty in the state; it is not filled in from the last
    // success.
    EXPECT_FALSE(state.lastAttempt);
    EXPECT_EQ(state.lastError, QStringLiteral("kaputt"));
    EXPECT_FALSE(state.running);
}

TEST_F(BackupServiceTest, ARunWritesACheckedBackupOfTheDataAndTheSealedFiles) {
    addOrder(QStringLiteral("o1"));
    addOrder(QStringLiteral("o2"));
    touch(dir.filePath("dateien/0190aaaa-0000-7000-8000-000000000001.enc"), "eins");
    touch(dir.filePath("dateien/0190aaaa-0000-7000-8000-000000000002.enc"), "zwei");
    touch(dir.filePath("dateien/notiz.txt"), "nicht dabei");
    touch(dir.filePath("dateien/unter/0190aaaa-0000-7000-8000-000000000003.enc"), "nicht dabei");
    await(service->configure(kPassword, code, target));
    // An old error, which the successful run has to clear.
    await(db->setMeta(BackupMeta::lastErrorName, QStringLiteral("alt")));
    // A copy and its journal left by a crashed run.
    touch(service->temporaryCopy(), "Rest");
    // SQLite takes a journal with this name as belonging to the new copy and could roll it back
    // from there, so it has to go before the copy is made.
    touch(service->temporaryCopy() + "-journal", "Rest");

    const QString written = await(service->runBackup());
    EXPECT_EQ(written, target + "/tervix-sicherung-2026-03-05_071502.sicherung");
    EXPECT_EQ(backups(), QStringList({"tervix-sicherung-2026-03-05_071502.sicherung"}));
    EXPECT_FALSE(QFileInfo::exists(service->temporaryCopy()));
    EXPECT_FALSE(QFileInfo::exists(service->temporaryCopy() + "-journal"));
    // Attempt and success are equal because the clock stands still during the run.
    EXPECT_EQ(meta(BackupMeta::lastAttemptName), QStringLiteral("2026-03-05T07:15:02.123"));
    EXPECT_EQ(meta(BackupMeta::lastSuccessName), QStringLiteral("2026-03-05T07:15:02.123"));
    EXPECT_FALSE(meta(BackupMeta::lastErrorName));

    const BackupManifest manifest = BackupArchive::readManifest(written);
    EXPECT_EQ(manifest.createdAt, now);
    EXPECT_EQ(manifest.product, QStringLiteral("Quenlor Tervix"));
    EXPECT_EQ(manifest.schemaVersion, 9);
    EXPECT_EQ(manifest.fileCount, 2);
    // The archive carries the same slots as the meta table, so the password opens the backup
    // without the database it came from.
    EXPECT_EQ(KeySlots::toJson(manifest.keySlots).dump(),
              meta(BackupMeta::slotsName)->toStdString());

    // Follows the path of a restore: the password opens the slot, the slot gives the data key, and
    // the data key opens the unpacked database.
    const auto dataKey = KeySlots::open(manifest.keySlots, KeySlotType::password, kPassword);
    ASSERT_TRUE(dataKey);
    BackupArchive::extract(written, dir.filePath("aus/db"), dir.filePath("aus/dateien"));
    EXPECT_EQ(database_copy::countLiveOrders(dir.filePath("aus/db"), hexKey(*dataKey)), 2);
    // Two of the four files: the note and the file in the subfolder were left out.
    EXPECT_EQ(QDir(dir.filePath("aus/dateien")).entryList(QDir::Files).size(), 2);
}

TEST_F(BackupServiceTest, NoFileStoreMeansNoFiles) {
    // The folder for sealed files does not exist in this test, which has to count as zero files
    // and not fail the run.
    await(service->configure(kPassword, code, target));
    EXPECT_EQ(BackupArchive::readManifest(await(service->runBackup())).fileCount, 0);
}

TEST_F(BackupServiceTest, FailuresAreStoredAndThrownAndKeepTheLastSuccess) {
    const QString notSetUp = BackupException::notConfigured();
    // Even a run refused for lack of a setup stores its error and its attempt.
    EXPECT_EQ(failure(service->runBackup()), notSetUp);
    EXPECT_EQ(meta(BackupMeta::lastErrorName), notSetUp);
    EXPECT_EQ(meta(BackupMeta::lastAttemptName), QStringLiteral("2026-03-05T07:15:02.123"));

    await(service->configure(kPassword, code, target));
    await(service->runBackup());
    // An hour lies between the success and the failures below, so that the two stored times can be
    // told apart at the end.
    now = now.addSecs(3600);

    const QString gone = dir.filePath(QStringLiteral("usb"));
    await(service->changeTarget(gone));
    // A BackupException keeps its own text. The causes further down come from other parts and get
    // "Die Sicherung ist fehlgeschlagen: " in front.
    EXPECT_EQ(failure(service->runBackup()), BackupException::folderUnreachable(gone));
    await(service->changeTarget(target));

    // The database stays open here, so the failure shows that a run fetches the key from the
    // credential store again and does not rely on the open connection.
    store->values.remove(QStringLiteral("database-key"));
    EXPECT_EQ(failure(service->runBackup()),
              QStringLiteral("Die Sicherung ist fehlgeschlagen: Die Datenbank ") + file +
                  QStringLiteral(" ist vorhanden, aber ihr Schlüssel fehlt im Schlüsselbund des "
                                 "Systems."));

    // A locked credential store is an error, never "no key": nothing new is made.
    store->values.insert(QStringLiteral("database-key"), key);
    // It says what to do about a locked keyring.
    store->failing = true;
    store->failure = SecretStoreFault::locked;
    EXPECT_EQ(failure(service->runBackup()),
              QStringLiteral("Die Sicherung ist fehlgeschlagen: Lesen von „database-key“ im "
                             "Schlüsselbund des Systems fehlgeschlagen (Fehlercode 1). Der "
                             "Schlüsselbund des Systems ist gesperrt: bitte entsperren und noch "
                             "einmal versuchen."));
    store->failing = false;
    // The stored key is unchanged, so the failed read did not lead to a new one being written over
    // it.
    EXPECT_EQ(store->values.value(QStringLiteral("database-key")), key);

    // The last success stays at 07:15 while the last attempt moves on to 08:15.
    EXPECT_EQ(meta(BackupMeta::lastSuccessName), QStringLiteral("2026-03-05T07:15:02.123"));
    EXPECT_EQ(meta(BackupMeta::lastAttemptName), QStringLiteral("2026-03-05T08:15:02.123"));
    EXPECT_EQ(backups(), QStringList({"tervix-sicherung-2026-03-05_071502.sicherung"}));
    EXPECT_FALSE(QFileInfo::exists(service->temporaryCopy()));
}

TEST_F(BackupServiceTest, PruningKeepsTheNewestThirty) {
    await(service->configure(kPassword, code, target));
    // The names run up to 2026-02-30, which is no day of the calendar. They count all the same,
    // because the digits of the name decide and not a parsed date.
    for (int day = 1; day <= 30; ++day)
        touch(target + QStringLiteral("/tervix-sicherung-2026-02-%1_120000.sicherung")
                           .arg(day, 2, 10, QLatin1Char('0')),
              "alt");
    touch(target + "/fremd.sicherung", "fremd");
    await(service->runBackup());
    const QStringList left = backups();
    // 30 old backups and the new one make 31, one is pruned, and the foreign file brings the list
    // back to 31.
    EXPECT_EQ(left.size(), 31);
    EXPECT_FALSE(left.contains("tervix-sicherung-2026-02-01_120000.sicherung"));
    EXPECT_TRUE(left.contains("fremd.sicherung"));
    EXPECT_TRUE(left.contains("tervix-sicherung-2026-03-05_071502.sicherung"));
}

TEST_F(BackupServiceTest, AFullDiskIsAClearMessageAndLosesNothing) {
    const QString small = qEnvironmentVariable("TERVIX_TEST_SMALL_FS");
    // The test needs a small file system prepared outside it. A developer's machine may skip it,
    // but under CI a missing one is a failure, so that the check cannot drop out unnoticed.
    if (small.isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "TERVIX_TEST_SMALL_FS fehlt (scripts/services/smallfs.start)";
        GTEST_SKIP() << "kein kleines Dateisystem";
    }
    // Only the target lies on the small file system; the database and the sealed files stay in
    // dir, so it is the writing of the backup that runs out of room.
    QTemporaryDir full(small + QStringLiteral("/backup-XXXXXX"));
    // Sealed files that do not compress need more room than the 8 MiB there.
    for (int i = 0; i < 5; ++i)
        touch(dir.filePath(
                  QStringLiteral("dateien/0190aaaa-0000-7000-8000-00000000000%1.enc").arg(i)),
              randomBytes(2 << 20));
    // 5 * (2 << 20) bytes, or 10 MiB, are now waiting to be packed. This older backup must survive
    // the failure and keep its content.
    touch(full.filePath(QStringLiteral("tervix-sicherung-2026-03-01_120000.sicherung")), "alt");
    await(service->configure(kPassword, code, full.path()));
    const QString message = failure(service->runBackup());
    // The path in the middle of the message changes with the temporary folder, so only its start
    // and end are compared.
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("Die Sicherung ist fehlgeschlagen: „")) &&
        message.endsWith(QStringLiteral("“: Auf dem Laufwerk ist nicht genug Speicherplatz frei.")))
        << message.toStdString();
    EXPECT_EQ(meta(BackupMeta::lastErrorName), message);
    // The unfinished file has to be gone even though the disk was full.
    EXPECT_EQ(QDir(full.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"tervix-sicherung-2026-03-01_120000.sicherung"}));
    EXPECT_EQ(
        readFile(full.filePath(QStringLiteral("tervix-sicherung-2026-03-01_120000.sicherung"))),
        QByteArray("alt"));
}

TEST_F(BackupServiceTest, BackupFilesArePrivateWhateverTheUmask) {
    await(service->configure(kPassword, code, target));
    // One written by an earlier version, readable by everybody.
    const QString earlier =
        target + QStringLiteral("/tervix-sicherung-2026-03-01_120000.sicherung");
    touch(earlier, "alt");
    // Set outright to 0644, so that the starting point does not depend on the umask of the test
    // run.
    QFile::setPermissions(earlier, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // With these masks a file created with mode 0666 would end up as 0644 or 0664, so 0600 has to
    // come from the service.
    for (const mode_t mask : {mode_t(022), mode_t(002)}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process. It is put back right after the run and before
        // the assertions, because a failed ASSERT leaves the function.
        const mode_t before = ::umask(mask);
        const QString written = await(service->runBackup());
        ::umask(before);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &info), 0);
        // 07777 also takes in the setuid, setgid and sticky bits, so none of them may be set
        // either.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // File names go down to the second, so the second round needs a later time to get a name
        // of its own.
        now = now.addSecs(60);
    }
    struct stat info {};
    // The runs also tightened the older backup, which they did not write.
    ASSERT_EQ(::stat(QFile::encodeName(earlier).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(BackupServiceTest, ARunRemovesWhatKilledRunsLeftAndNothingElse) {
    await(service->configure(kPassword, code, target));
    // The two forms a killed run can leave: the plain ".partial", and the same with a dot and six
    // characters after it.
    const QStringList leftovers{
        QStringLiteral("tervix-sicherung-2026-03-04_071502.sicherung.partial"),
        QStringLiteral("tervix-sicherung-2026-03-04_071502.sicherung.partial.a8Zk3q")};
    // Near misses: an ending of three characters, one of five, another product, text before the
    // name, and no backup name at all.
    const QStringList strangers{
        QStringLiteral("tervix-sicherung-2026-03-04_071502.sicherung.partial.txt"),
        QStringLiteral("tervix-sicherung-2026-03-04_071502.sicherung.partial.a8Zk3"),
        QStringLiteral("andere-sicherung-2026-03-04_071502.sicherung.partial"),
        QStringLiteral("Kopie tervix-sicherung-2026-03-04_071502.sicherung.partial"),
        QStringLiteral("meine.partial")};
    for (const QString& name : leftovers + strangers)
        touch(target + QLatin1Char('/') + name, "Rest");
    await(service->runBackup());
    QStringList expected = strangers + QStringList{"tervix-sicherung-2026-03-05_071502.sicherung"};
    // Lists are compared in order and backups() sorts by name, so the expected names have to be
    // sorted too.
    expected.sort();
    EXPECT_EQ(backups(), expected);
}

TEST_F(BackupServiceTest, TheDataFolderLosesOnlyTheCopiesOfKilledRuns) {
    const QString folder = QFileInfo(file).absolutePath() + QLatin1Char('/');
    // The copies of a backup and of a restore, with the files SQLite puts beside them, and the
    // restore's folder of sealed files.
    const QStringList leftovers{
        "sicherung-tmp.db", "sicherung-tmp.db-journal", "wiederherstellung-tmp.db",
        "wiederherstellung-tmp.db-wal",
        "dateien.wiederherstellung-tmp/0190aaaa-0000-7000-8000-000000000001.enc"};
    // These contain a leftover's name with something before or after it, or belong to the live
    // file store.
    const QStringList strangers{"sicherung-tmp.db.kopie", "meine-wiederherstellung-tmp.db",
                                "dateien/0190aaaa-0000-7000-8000-000000000001.enc",
                                "dateien.wiederherstellung-tmp.zip"};
    for (const QString& name : leftovers + strangers)
        touch(folder + name, "Rest");

    removeDataFolderLeftovers(file);
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(folder + name)) << name.toStdString();
    // The folder goes as a whole, not just the file in it.
    EXPECT_FALSE(QFileInfo::exists(folder + "dateien.wiederherstellung-tmp"));
    for (const QString& name : strangers)
        EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));

    // While an interrupted swap's marker lies there, its items are not ours to take.
    touch(folder + "wiederherstellung.json", "{}");
    // The marker's content is just "{}", so its presence alone has to protect this prepared
    // database.
    touch(folder + "wiederherstellung-tmp.db", "vorbereitet");
    // The copy made for a backup has no part in a swap, so the marker does not keep it.
    touch(folder + "sicherung-tmp.db", "Rest");
    removeDataFolderLeftovers(file);
    EXPECT_TRUE(QFileInfo::exists(folder + "wiederherstellung-tmp.db"));
    EXPECT_FALSE(QFileInfo::exists(folder + "sicherung-tmp.db"));
}
