// Backups and restores killed with SIGKILL at random points. A backup file is complete under its
// name or not there at all, and the next run succeeds and leaves no partial file of the killed
// ones; after a killed restore the next start finds either the earlier data or the restored data
// whole, and no prepared copy beside them.

#include "backup_test_support.h"
#include "core/product_info.h"
#include "features/backup/data/app_backup_database.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/data/database_copy.h"
#include "features/backup/data/restore_service.h"
#include "features/backup/data/restore_swap.h"
#include "support/test_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>
#include <set>

using namespace tervix;
using namespace tervix::testing;

namespace {

const QString kPassword = QStringLiteral("Unser Betrieb seit 1987 gut");

ProductInfo product() {
    ProductInfo info;
    info.name = QStringLiteral("Quenlor Tervix");
    info.executableName = QStringLiteral("tervix");
    return info;
}

std::shared_ptr<InMemorySecretStore> storeWithKey(const QByteArray& key) {
    auto store = std::make_shared<InMemorySecretStore>();
    store->values.insert(QStringLiteral("database-key"), key);
    return store;
}

// Starts this test program with one disabled child test and the given environment.
class Child {
public:
    Child(const char* test, const QMap<QString, QString>& values) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = values.begin(); it != values.end(); ++it)
            env.insert(it.key(), it.value());
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_also_run_disabled_tests"),
                        QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
        _process.waitForStarted();
        _started.start();
    }
    // Kills the child after the delay unless it ended before; true when it was killed.
    bool killAfter(int milliseconds) {
        if (_process.waitForFinished(milliseconds)) {
            _ranFor = int(_started.elapsed());
            return false;
        }
        ::kill(pid_t(_process.processId()), SIGKILL);
        _process.waitForFinished(30000);
        return true;
    }
    bool finishedWell(int timeout = 120000) {
        return _process.waitForFinished(timeout) && _process.exitStatus() == QProcess::NormalExit &&
               _process.exitCode() == 0;
    }

    // How long a child that ended before its kill ran, in milliseconds.
    int ranFor() const { return _ranFor; }

private:
    QProcess _process;
    QElapsedTimer _started;
    int _ranFor = 0;
};

// Seconds since the start of the child, so every run of one child gets a new name.
QDateTime childClock() {
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const qint64 offset = qEnvironmentVariableIntValue("TERVIX_CRASH_OFFSET");
    return QDateTime(QDate(2026, 3, 5), QTime(7, 0), Qt::LocalTime)
        .addSecs(offset + started.elapsed() / 1000);
}

} // namespace

// Child: backups of the database in TERVIX_CRASH_FOLDER, one after another until killed (or
// TERVIX_CRASH_RUNS of them).
TEST(BackupCrashChild, DISABLED_BackUpUntilKilled) {
    const QString folder = qEnvironmentVariable("TERVIX_CRASH_FOLDER");
    const QByteArray key = QByteArray::fromHex(qgetenv("TERVIX_CRASH_KEY"));
    const auto store = storeWithKey(key);
    auto db = await(openEncryptedDatabase(folder + "/daten.db", store));
    BackupService service(std::make_shared<AppBackupDatabase>(db), folder + "/daten.db",
                          folder + "/dateien", store, product(), childClock);
    const int runs = qEnvironmentVariableIntValue("TERVIX_CRASH_RUNS");
    for (int i = 0; runs == 0 || i < runs; ++i)
        await(service.runBackup());
    await(db->close());
}

// Child: the restore of TERVIX_CRASH_BACKUP into the data folder TERVIX_CRASH_FOLDER.
TEST(BackupCrashChild, DISABLED_RestoreUntilKilled) {
    const QString folder = qEnvironmentVariable("TERVIX_CRASH_FOLDER");
    const auto store = storeWithKey(QByteArray::fromHex(qgetenv("TERVIX_CRASH_KEY")));
    RestoreService restorer(folder + "/daten.db", store, childClock);
    const auto prepared = await(restorer.unlock(qEnvironmentVariable("TERVIX_CRASH_BACKUP"),
                                                KeySlotType::recoveryCode,
                                                qEnvironmentVariable("TERVIX_CRASH_CODE")));
    ASSERT_TRUE(prepared);
    await(restorer.apply(*prepared));
}

namespace {

class CrashTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        for (int i = 0; i < 200; ++i)
            await(db->execute(
                QStringLiteral("INSERT INTO orders (id, created_at, updated_at, "
                               "customer, part_name, quantity, status) VALUES (?, ?, "
                               "?, 'Kunde', ?, 1, 'inquiry')"),
                {QStringLiteral("o%1").arg(i), QStringLiteral("2026-01-01T00:00:00.000Z"),
                 QStringLiteral("2026-01-01T00:00:00.000Z"), QString(500, QLatin1Char('x'))}));
        for (int i = 0; i < 8; ++i)
            touch(dir.filePath(
                      QStringLiteral("dateien/0190aaaa-0000-7000-8000-00000000000%1.enc").arg(i)),
                  randomBytes(300'000));
        target = dir.filePath(QStringLiteral("ziel"));
        QDir().mkpath(target);
        code = RecoveryCode::generate();
        service = std::make_unique<BackupService>(
            std::make_shared<AppBackupDatabase>(db), file, dir.filePath(QStringLiteral("dateien")),
            store, product(),
            [] { return QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::LocalTime); });
        await(service->configure(kPassword, code, target));
    }

    QMap<QString, QString> childEnvironment() const {
        return {{QStringLiteral("TERVIX_CRASH_FOLDER"), dir.path()},
                {QStringLiteral("TERVIX_CRASH_KEY"), QString::fromLatin1(key.toHex())}};
    }

    // Every backup file under its final name is complete: its directory, its manifest, every
    // entry's checksum, and a database that opens under the backup key and passes its check.
    void expectComplete(const QString& backup, const QByteArray& dataHex) {
        SCOPED_TRACE(backup.toStdString());
        QTemporaryDir out;
        ASSERT_NO_THROW(
            BackupArchive::extract(backup, out.filePath("db"), out.filePath("dateien")));
        EXPECT_EQ(database_copy::quickCheck(out.filePath("db"), dataHex), QStringLiteral("ok"));
        EXPECT_EQ(database_copy::countLiveOrders(out.filePath("db"), dataHex), 200);
        EXPECT_EQ(QDir(out.filePath("dateien")).entryList(QDir::Files).size(), 8);
    }

    QString target;
    QString code;
    std::unique_ptr<BackupService> service;
};

} // namespace

TEST_F(CrashTest, KilledBackupsLeaveNoIncompleteBackupFile) {
    await(db->close());
    db.reset();
    const QByteArray dataHex = [&] {
        RawDatabase raw(file, key);
        return raw.text(QStringLiteral("SELECT value FROM app_meta WHERE key = 'backup_key'"))
            .toLatin1();
    }();
    const QRegularExpression pattern = backupFilePattern(product());

    // How long one run takes here, to spread the kills over it.
    QElapsedTimer timer;
    timer.start();
    auto once = childEnvironment();
    once.insert(QStringLiteral("TERVIX_CRASH_RUNS"), QStringLiteral("1"));
    once.insert(QStringLiteral("TERVIX_CRASH_OFFSET"), QStringLiteral("100000"));
    ASSERT_TRUE(Child("BackupCrashChild.DISABLED_BackUpUntilKilled", once).finishedWell());
    const int span = int(timer.elapsed());

    std::set<QString> checked;
    QRandomGenerator random(20260305);
    int kills = 0;
    // A loaded machine may finish a run before its kill: then more points are tried.
    for (int point = 0; point < 60 || (kills < 50 && point < 180); ++point) {
        auto env = childEnvironment();
        env.insert(QStringLiteral("TERVIX_CRASH_OFFSET"), QString::number(point * 1000));
        Child child("BackupCrashChild.DISABLED_BackUpUntilKilled", env);
        if (child.killAfter(int(random.bounded(span + span / 2))))
            ++kills;
        for (const QString& name : QDir(target).entryList(QDir::Files)) {
            if (pattern.match(name).hasMatch() && checked.insert(name).second)
                expectComplete(target + QLatin1Char('/') + name, dataHex);
        }
    }
    EXPECT_GE(kills, 50);

    // The next run succeeds and leaves no copy behind.
    auto last = childEnvironment();
    last.insert(QStringLiteral("TERVIX_CRASH_RUNS"), QStringLiteral("1"));
    last.insert(QStringLiteral("TERVIX_CRASH_OFFSET"), QStringLiteral("200000"));
    ASSERT_TRUE(Child("BackupCrashChild.DISABLED_BackUpUntilKilled", last).finishedWell());
    const QString newest = QDir(target).entryList(QDir::Files, QDir::Name | QDir::Reversed).first();
    expectComplete(target + QLatin1Char('/') + newest, dataHex);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("sicherung-tmp.db"))));
    // The partial files of the killed runs went before the next one wrote.
    EXPECT_EQ(QDir(target).entryList({QStringLiteral("*.partial*")}, QDir::Files | QDir::Hidden),
              QStringList());
    RawDatabase raw(file, key);
    EXPECT_EQ(
        raw.text(QStringLiteral("SELECT count(*) FROM app_meta WHERE key = 'backup_last_error'")),
        QStringLiteral("0"));
}

TEST_F(CrashTest, AfterAKilledRestoreTheNextStartOpensOneWholeSide) {
    const QString backup = await(service->runBackup());
    await(db->close());
    db.reset();

    // The PC that restores: earlier data with one order and one sealed file of its own.
    QTemporaryDir pristine;
    const QString pcKey = QString::fromLatin1(randomBytes(32).toHex());
    {
        auto pcStore = storeWithKey(QByteArray::fromHex(pcKey.toLatin1()));
        auto pc = await(openEncryptedDatabase(pristine.filePath("daten.db"), pcStore));
        await(
            pc->execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, "
                                       "part_name, quantity, status) VALUES ('alt', ?, ?, 'Alt', "
                                       "'Alt', 1, 'inquiry')"),
                        {QStringLiteral("2026-01-01T00:00:00.000Z"),
                         QStringLiteral("2026-01-01T00:00:00.000Z")}));
        await(pc->close());
        touch(pristine.filePath("dateien/0190bbbb-0000-7000-8000-000000000009.enc"), "alt");
    }

    const auto runChild = [&](const QString& folder) {
        return Child("BackupCrashChild.DISABLED_RestoreUntilKilled",
                     {{QStringLiteral("TERVIX_CRASH_FOLDER"), folder},
                      {QStringLiteral("TERVIX_CRASH_KEY"), pcKey},
                      {QStringLiteral("TERVIX_CRASH_BACKUP"), backup},
                      {QStringLiteral("TERVIX_CRASH_CODE"), code}});
    };
    const auto freshCopy = [&](QTemporaryDir& into) {
        QProcess::execute(QStringLiteral("cp"),
                          {QStringLiteral("-a"), pristine.path() + "/.", into.path()});
    };

    QElapsedTimer timer;
    timer.start();
    {
        QTemporaryDir trial;
        freshCopy(trial);
        ASSERT_TRUE(runChild(trial.path()).finishedWell());
    }
    int span = int(timer.elapsed());

    QRandomGenerator random(20260309);
    int kills = 0;
    int restoredSide = 0;
    // A loaded machine may finish a run before its kill: then more points are tried.
    for (int point = 0; point < 50 || (kills < 25 && point < 150); ++point) {
        QTemporaryDir folder;
        freshCopy(folder);
        Child child = runChild(folder.path());
        if (child.killAfter(int(random.bounded(span + span / 4))))
            ++kills;
        else // The first run was slow (a loaded machine): kill within the quicker one.
            span = std::max(1, std::min(span, child.ranFor()));
        // The next start: an interrupted swap is finished first, then the database opens.
        const RestorePaths paths = RestorePaths::beside(folder.filePath("daten.db"));
        ASSERT_NO_THROW(RestoreSwap::finishInterrupted(paths)) << point;
        removeDataFolderLeftovers(paths.databaseFile);
        // Nothing of a killed unlock stays beside the data.
        EXPECT_FALSE(present(paths.temporaryDatabase)) << point;
        EXPECT_FALSE(present(paths.temporaryFolder)) << point;
        auto pcStore = storeWithKey(QByteArray::fromHex(pcKey.toLatin1()));
        std::shared_ptr<AppDatabase> opened;
        ASSERT_NO_THROW(opened = await(openEncryptedDatabase(folder.filePath("daten.db"), pcStore)))
            << point;
        const auto rows = await(opened->select(QStringLiteral("SELECT count(*) AS n FROM orders")));
        await(opened->close());
        const QStringList files = QDir(folder.filePath("dateien")).entryList(QDir::Files);
        if (rows.first().value(0).toInt() == 1) {
            EXPECT_EQ(files, QStringList({"0190bbbb-0000-7000-8000-000000000009.enc"})) << point;
        } else {
            EXPECT_EQ(rows.first().value(0).toInt(), 200) << point;
            EXPECT_EQ(files.size(), 8) << point;
            ++restoredSide;
        }
    }
    EXPECT_GE(kills, 25);
    RecordProperty("restored", restoredSide);
}
