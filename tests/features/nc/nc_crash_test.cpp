// Scans of the NC folder killed with SIGKILL: at fixed points around a batch's transaction and at
// random moments. No batch is left half written: the next scan completes and every program, its
// versions and their sealed content agree with the folder.

#include "core/database/rows.h"
#include "core/object_continuation.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/sealed_file.h"
#include "features/nc/data/database_nc_store.h"
#include "features/nc/data/nc_library.h"
#include "nc_test_support.h"
#include "support/test_database.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <csignal>
#include <gtest/gtest.h>
#include <set>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The program's store that kills its own process around the n-th batch transaction
// (TERVIX_NC_KILL = "<n>:before" or "<n>:after"; empty: never).
class KillingNcStore : public DatabaseNcStore {
public:
    KillingNcStore(std::shared_ptr<AppDatabase> database, int at, bool before)
        : DatabaseNcStore(std::move(database)), _at(at), _before(before) {}

    QFuture<void> write(const QList<NcWrite>& writes) override {
        if (++_writes != _at)
            return DatabaseNcStore::write(writes);
        if (_before)
            ::raise(SIGKILL);
        return onUi(DatabaseNcStore::write(writes)).then([] { ::raise(SIGKILL); });
    }

private:
    int _writes = 0;
    int _at;
    bool _before;
};

QString dataFolder() {
    return qEnvironmentVariable("TERVIX_NC_CRASH_DATA");
}

} // namespace

// Child: one scan of TERVIX_NC_CRASH_DATA/nc into the database and vault beside it.
TEST(NcScanCrashChild, DISABLED_Scan) {
    auto secrets = std::make_shared<InMemorySecretStore>();
    secrets->values.insert(QStringLiteral("database-key"),
                           QByteArray::fromHex(qgetenv("TERVIX_NC_CRASH_KEY")));
    auto db = await(openEncryptedDatabase(dataFolder() + QStringLiteral("/daten.db"), secrets));
    const QStringList kill = qEnvironmentVariable("TERVIX_NC_KILL").split(QLatin1Char(':'));
    auto store = std::make_shared<KillingNcStore>(db, kill.size() == 2 ? kill[0].toInt() : 0,
                                                  kill.value(1) == QStringLiteral("before"));
    Clock clock = [] { return QDateTime::currentDateTime(); };
    auto vault = std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(db),
                                             dataFolder() + QStringLiteral("/dateien"), clock);
    NcLibrary library(store, vault, clock);
    await(library.scan(dataFolder() + QStringLiteral("/nc")));
    await(db->close());
}

namespace {

class NcCrashTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        folder = dir.filePath(QStringLiteral("nc"));
        QDir().mkpath(folder);
        await(db->customStatement(
            QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) VALUES ('c', "
                           "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'Kunde')")));
        for (int i = 0; i < 20; ++i)
            await(db->customStatement(
                QStringLiteral("INSERT INTO parts (id, created_at, updated_at, customer_id, name, "
                               "drawing_number) VALUES (?, '2025-01-01T00:00:00.000Z', "
                               "'2025-01-01T00:00:00.000Z', 'c', 'Teil', ?)"),
                {QStringLiteral("part-%1").arg(i), QStringLiteral("Z-%1").arg(1000 + i)}));
        close();
    }

    QString in(const QString& key) const { return folder + QLatin1Char('/') + key; }
    // A program of a few kilobytes; the first twenty name a part's drawing number.
    void put(const QString& key, int n, int edition) {
        QByteArray text = QStringLiteral("%\nO%1 (Z-%2)\n").arg(n).arg(1000 + n).toUtf8();
        for (int line = 0; line < 100 + (n * 37) % 400; ++line)
            text += QStringLiteral("N%1 G1 X%2 Y%3 F%4\n")
                        .arg(line)
                        .arg(n)
                        .arg(edition)
                        .arg(line)
                        .toUtf8();
        touch(in(key), text);
        setModified(in(key), 1'700'000'000'000 + qint64(n) * 1000 + edition * 7);
    }

    // Runs the child scan; kill: "<n>:before|after", or empty. Gives the child's exit.
    std::unique_ptr<QProcess> startChild(const QString& kill) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERVIX_NC_CRASH_DATA"), dir.path());
        env.insert(QStringLiteral("TERVIX_NC_CRASH_KEY"), QString::fromLatin1(key.toHex()));
        env.insert(QStringLiteral("TERVIX_NC_KILL"), kill);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_also_run_disabled_tests"),
                        QStringLiteral("--gtest_filter=NcScanCrashChild.DISABLED_Scan")});
        process->waitForStarted();
        return process;
    }
    // True when the child was killed (by itself or by the test), false when it ended well.
    bool killedAt(const QString& kill) {
        auto child = startChild(kill);
        EXPECT_TRUE(child->waitForFinished(120000));
        if (child->exitStatus() == QProcess::CrashExit)
            return true;
        EXPECT_EQ(child->exitCode(), 0) << "the scan failed after " << kill.toStdString();
        return false;
    }
    bool killedAfter(int milliseconds) {
        auto child = startChild({});
        if (child->waitForFinished(milliseconds))
            return child->exitStatus() == QProcess::CrashExit;
        ::kill(pid_t(child->processId()), SIGKILL);
        child->waitForFinished(30000);
        return true;
    }
    // Scans killed at fixed points, then at random moments within the time those took.
    int killScans(QRandomGenerator& random) {
        int kills = 0;
        QElapsedTimer timer;
        timer.start();
        for (const char* point : {"1:before", "1:after", "2:before", "3:after"})
            kills += killedAt(QString::fromLatin1(point)) ? 1 : 0;
        const int span = int(qMax<qint64>(200, timer.elapsed()));
        for (int i = 0; i < 6; ++i)
            kills += killedAfter(int(random.bounded(span))) ? 1 : 0;
        return kills;
    }

    // The files of the folder: key -> content.
    QMap<QString, QByteArray> files() const {
        QMap<QString, QByteArray> result;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            result.insert(QDir(folder).relativeFilePath(path), readFile(path));
        }
        return result;
    }

    // After a complete scan: one present program per file, each at a current version of its own
    // with the file's content, the others marked missing; every version belongs to a live
    // program, holds a content no other version of that program holds, and its sealed file
    // reads back to it.
    void expectConsistent() {
        open();
        auto vault = std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(db),
                                                 dir.filePath(QStringLiteral("dateien")),
                                                 [] { return QDateTime::currentDateTime(); });
        EXPECT_EQ(value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const QMap<QString, QByteArray> onDisk = files();
        const QList<NcProgramRecord> programs = await(DatabaseNcStore(db).livePrograms());
        const QList<NcVersionRow> versions = await(db->selectRows(ncVersionsTable));
        QHash<QString, NcVersionRow> versionById;
        std::set<std::pair<QString, QString>> contents;
        for (const NcVersionRow& v : versions) {
            versionById.insert(v.id, v);
            EXPECT_TRUE(contents.insert({v.programId, v.contentHash}).second)
                << "two versions of one content " << v.id.toStdString();
            try {
                EXPECT_EQ(Sha256::hex(await(vault->readBlob(v.id, QStringLiteral("x")))),
                          v.contentHash)
                    << v.id.toStdString();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "version " << v.id.toStdString() << " is not sealed: " << e.what();
            }
        }
        QSet<QString> live;
        QSet<QString> paths;
        for (const NcProgramRecord& p : programs) {
            SCOPED_TRACE(p.path.toStdString());
            live.insert(p.id);
            ASSERT_TRUE(p.currentVersionId);
            ASSERT_TRUE(versionById.contains(*p.currentVersionId));
            EXPECT_EQ(versionById.value(*p.currentVersionId).programId, p.id);
            EXPECT_EQ(p.missing, !onDisk.contains(p.path));
            if (p.missing)
                continue;
            EXPECT_FALSE(paths.contains(p.path));
            paths.insert(p.path);
            EXPECT_EQ(versionById.value(*p.currentVersionId).contentHash,
                      Sha256::hex(onDisk.value(p.path)));
            EXPECT_EQ(p.fileSize, onDisk.value(p.path).size());
        }
        EXPECT_EQ(paths.size(), onDisk.size());
        for (const NcVersionRow& v : versions)
            EXPECT_TRUE(live.contains(v.programId)) << v.id.toStdString();
        close();
    }

    QString folder;
};

} // namespace

TEST_F(NcCrashTest, KilledScansLeaveNoHalfBatch) {
    for (int n = 0; n < 200; ++n)
        put(QStringLiteral("werk%1/O%2.nc").arg(n % 4).arg(n), n, 0);
    QRandomGenerator random(20251214);
    int kills = killScans(random);
    ASSERT_FALSE(killedAt({}));
    expectConsistent();

    // Changed, renamed, moved, copied, deleted and new files, scanned by killed scans again.
    for (int n = 0; n < 40; ++n)
        put(QStringLiteral("werk%1/O%2.nc").arg(n % 4).arg(n), n, 1);
    QDir().mkpath(in(QStringLiteral("archiv")));
    for (int n = 40; n < 60; ++n)
        ASSERT_TRUE(QFile::rename(in(QStringLiteral("werk%1/O%2.nc").arg(n % 4).arg(n)),
                                  in(QStringLiteral("archiv/O%1.nc").arg(n))));
    for (int n = 60; n < 65; ++n)
        ASSERT_TRUE(QFile::copy(in(QStringLiteral("werk%1/O%2.nc").arg(n % 4).arg(n)),
                                in(QStringLiteral("archiv/Kopie%1.nc").arg(n))));
    for (int n = 65; n < 75; ++n)
        ASSERT_TRUE(QFile::remove(in(QStringLiteral("werk%1/O%2.nc").arg(n % 4).arg(n))));
    for (int n = 200; n < 260; ++n)
        put(QStringLiteral("neu/O%1.nc").arg(n), n, 0);
    kills += killScans(random);
    ASSERT_FALSE(killedAt({}));
    expectConsistent();
    // Later fixed points may lie past the last batch of a small change; most runs die.
    EXPECT_GE(kills, 6);
}
