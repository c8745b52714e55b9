/*
 * Checks when a backup counts as due or overdue, how the controller runs, publishes and schedules
 * backups, and what a backup before an update does while the state is not loaded. The rules of the
 * state are tested against a fixed time. The fixture then builds a real service and controller
 * over a test database and a target folder, with a clock that tests move by hand. Tests configure
 * first, because a run needs a key and a target, then read the published state and count files in
 * the target. Later tests put a service behind provider overrides in a Scope, and the last one
 * drives the scheduler's timers.
 */
#include "backup_test_support.h"
#include "core/object_continuation.h"
#include "core/product_info.h"
#include "features/attachments/data/worker.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_providers.h"
#include "features/backup/data/app_backup_database.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/domain/backup_errors.h"
#include "support/test_database.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Ages are counted back from this fixed time, and the fixture's clock starts here too, so results
// do not depend on the day the tests run.
const QDateTime kNow(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime);

// The least that counts as set up: no attempt, no success and no error. The cases below add one
// thing at a time to it.
BackupState configured() {
    BackupState state;
    state.configured = true;
    state.backupTarget = QStringLiteral("/mnt/usb");
    return state;
}

QDateTime ago(qint64 seconds) {
    return kNow.addSecs(-seconds);
}

} // namespace

TEST(BackupState, WhenABackupIsDueAndWhenItIsOverdue) {
    struct Case {
        const char* name;
        BackupState state;
        bool due;
        BackupHealth health;
    };
    // A failed attempt blocks the next one for an hour. 59 * 60 = 3540 s is still inside it, and
    // 60 * 60 = 3600 s is the first moment outside.
    BackupState failedRecently = configured();
    failedRecently.lastError = QStringLiteral("kaputt");
    failedRecently.lastAttempt = ago(59 * 60);
    BackupState failedAnHourAgo = failedRecently;
    failedAnHourAgo.lastAttempt = ago(60 * 60);
    // Without an attempt time there is nothing to count the hour from, so this state is expected
    // to be due at once.
    BackupState errorWithoutAttempt = configured();
    errorWithoutAttempt.lastError = QStringLiteral("kaputt");
    // A successful run leaves the same time as attempt and as success, so both are set together.
    const auto succeeded = [](qint64 secondsAgo) {
        BackupState state = configured();
        state.lastSuccess = ago(secondsAgo);
        state.lastAttempt = ago(secondsAgo);
        return state;
    };
    BackupState running = configured();
    running.running = true;
    // The success 21 h ago would make this state due, but the failure 30 minutes ago holds the
    // next run back. Its health stays ok, because 21 h is below the 72 h limit even with an error
    // stored.
    BackupState failedAfterSuccess = succeeded(21 * 3600);
    failedAfterSuccess.lastError = QStringLiteral("kaputt");
    failedAfterSuccess.lastAttempt = ago(30 * 60);

    // The limits are tested from both sides: 71,940 s after a success is not due and 72,000 s (20
    // h) is; 259,140 s is still healthy and 259,200 s (72 h) is overdue. With no success at all,
    // an error alone makes the state overdue, while a state that has never run is due but healthy.
    const Case cases[] = {
        {"not set up", BackupState{}, false, BackupHealth::notConfigured},
        {"set up, never run", configured(), true, BackupHealth::ok},
        {"failed 59 min ago", failedRecently, false, BackupHealth::overdue},
        {"failed 60 min ago", failedAnHourAgo, true, BackupHealth::overdue},
        {"error, no attempt", errorWithoutAttempt, true, BackupHealth::overdue},
        {"success 19 h 59 min ago", succeeded(20 * 3600 - 60), false, BackupHealth::ok},
        {"success 20 h ago", succeeded(20 * 3600), true, BackupHealth::ok},
        {"success 71 h 59 min ago", succeeded(72 * 3600 - 60), true, BackupHealth::ok},
        {"success 72 h ago", succeeded(72 * 3600), true, BackupHealth::overdue},
        {"running", running, false, BackupHealth::ok},
        {"failed 30 min after an old success", failedAfterSuccess, false, BackupHealth::ok},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state.isDue(kNow), c.due) << c.name;
        EXPECT_EQ(c.state.health(kNow), c.health) << c.name;
    }
    // Exact to the millisecond: 20 h less one millisecond is not yet due.
    BackupState almost = configured();
    // The age here is 72,000,000 - 1 = 71,999,999 ms, which rounding to whole seconds would turn
    // into a full 20 h.
    almost.lastSuccess = kNow.addMSecs(-(20LL * 3600 * 1000 - 1));
    EXPECT_FALSE(almost.isDue(kNow));
}

namespace {

// Service and controller take the clock as a lambda that reads the member now, so a test that
// moves now changes the time for both at their next call, without building them again.
class BackupControllerTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        // The target really exists. Tests that need an unreachable drive use "usb" under dir
        // instead, which is not created.
        target = dir.filePath(QStringLiteral("ziel"));
        QDir().mkpath(target);
        ProductInfo product;
        product.name = QStringLiteral("Quenlor Tervix");
        product.executableName = QStringLiteral("tervix");
        service = std::make_shared<BackupService>(std::make_shared<AppBackupDatabase>(db), file,
                                                  dir.filePath(QStringLiteral("dateien")), store,
                                                  product, [this] { return now; });
        controller = std::make_unique<BackupController>(service, [this] { return now; });
        // state() below reads the value directly, so the first load has to be over before a test
        // starts.
        await(controller->loaded());
    }

    const BackupState& state() const { return controller->state().value(); }
    // Counts plain files whatever they are called, so a foreign file in the target counts as well.
    // Hidden files are not listed.
    int backupCount() const { return QDir(target).entryList(QDir::Files).size(); }

    QString target;
    QDateTime now = kNow;
    std::shared_ptr<BackupService> service;
    std::unique_ptr<BackupController> controller;
};

} // namespace

TEST_F(BackupControllerTest, OneRunAtATimeWithTheRunningFlagPublishedFirst) {
    await(controller->configure(QStringLiteral("Unser Betrieb seit 1987 gut"),
                                RecoveryCode::generate(), target));
    EXPECT_TRUE(state().configured);
    int changes = 0;
    // Connected after configure(), so the counter sees just the run: one change when it starts and
    // one when it ends.
    QObject::connect(controller.get(), &BackupController::stateChanged, [&] { ++changes; });

    // The event loop does not turn between this call and the checks after it, so runNow() itself
    // has to publish the flag before it returns.
    QFuture<void> first = controller->runNow();
    EXPECT_TRUE(state().running);
    // A state that is set up and has never run would be due; the running flag alone turns that
    // off.
    EXPECT_FALSE(state().isDue(now));
    QFuture<void> second = controller->runNow();
    EXPECT_FALSE(second.isFinished()); // the same run, not a second one or nothing
    await(second);
    // Nobody awaited the first future. It is finished because both calls joined the same run.
    EXPECT_TRUE(first.isFinished());
    EXPECT_FALSE(state().running);
    EXPECT_EQ(state().lastSuccess, now);
    // The clock stands still and file names go down to the second, so a second run could reuse the
    // name and this count would not show it. The two state changes below tell one run from two.
    EXPECT_EQ(backupCount(), 1);
    EXPECT_EQ(changes, 2);
}

TEST_F(BackupControllerTest, AFailedRunIsRethrownAndShowsInTheState) {
    // configure() accepts a folder that does not exist; the missing folder shows only when a run
    // tries to write there.
    await(controller->configure(QStringLiteral("Unser Betrieb seit 1987 gut"),
                                RecoveryCode::generate(), dir.filePath(QStringLiteral("usb"))));
    try {
        await(controller->runNow());
        ADD_FAILURE();
    } catch (const BackupException& e) {
        EXPECT_EQ(e.message(), BackupException::folderUnreachable(dir.filePath("usb")));
    }
    EXPECT_FALSE(state().running);
    EXPECT_EQ(state().lastError, BackupException::folderUnreachable(dir.filePath("usb")));
    // Overdue at once, without waiting 72 h, because there is an error and no earlier success.
    EXPECT_EQ(state().health(now), BackupHealth::overdue);
}

// The clock steps, counted from the first success: at 1 h nothing is due, at 20 h a run is due and
// fails, at 20 h 59 min the failed attempt still blocks, and at 21 h the retry runs.
TEST_F(BackupControllerTest, ScheduledRunsOnlyWhenDueAndSwallowTheirFailure) {
    await(controller->runIfDue()); // not set up
    // BackupService::runBackup() stores an attempt even when nothing is set up, so the missing
    // entry shows that the controller stopped before calling it.
    EXPECT_FALSE(await(db->getMeta(BackupMeta::lastAttemptName)));

    await(controller->configure(QStringLiteral("Unser Betrieb seit 1987 gut"),
                                RecoveryCode::generate(), target));
    await(controller->runIfDue());
    EXPECT_EQ(backupCount(), 1);

    now = now.addSecs(3600);
    await(controller->runIfDue()); // 1 h after the last success
    EXPECT_EQ(backupCount(), 1);

    now = now.addSecs(19 * 3600);
    await(controller->changeTarget(dir.filePath(QStringLiteral("usb"))));
    await(controller->runIfDue()); // due, fails, swallowed
    EXPECT_TRUE(state().lastError.has_value());
    now = now.addSecs(59 * 60);
    // The target is good again, so the hour after the failed attempt is the one thing that can
    // hold this run back.
    await(controller->changeTarget(target));
    await(controller->runIfDue()); // the retry waits an hour
    EXPECT_EQ(backupCount(), 1);
    now = now.addSecs(60);
    await(controller->runIfDue());
    EXPECT_EQ(backupCount(), 2);
    EXPECT_FALSE(state().lastError.has_value());
}

namespace {

// The program's database whose meta reads wait for the test's gate, or fail.
class GatedBackupDatabase : public AppBackupDatabase {
public:
    using AppBackupDatabase::AppBackupDatabase;
    // The flag is looked at when the call is made, so a test can switch it between two scopes.
    // Otherwise the base class starts reading once the gate has finished, and unwrap() turns the
    // future of a future back into a single one.
    QFuture<BackupMeta> readMeta() override {
        if (failing)
            return failedFuture<BackupMeta>(
                std::make_exception_ptr(std::runtime_error("Die Datenbank ist gesperrt.")));
        return onUi(gate->future()).then([this] { return AppBackupDatabase::readMeta(); }).unwrap();
    }
    // Started but not finished, so reads stay pending until a test calls gate->finish(). After
    // that the gate stays open for later reads.
    std::shared_ptr<QPromise<void>> gate = [] {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        return promise;
    }();
    bool failing = false;
};

} // namespace

TEST_F(BackupControllerTest, TheBackupBeforeAnUpdateWaitsForTheStateAndKnowsAFailedLoad) {
    await(controller->configure(QStringLiteral("Unser Betrieb seit 1987 gut"),
                                RecoveryCode::generate(), target));
    // It reads the same db that the fixture's controller has just configured, so the settings are
    // there and only their loading is held back.
    const auto gated = std::make_shared<GatedBackupDatabase>(db);
    ProductInfo product;
    product.executableName = QStringLiteral("tervix");
    // Each call builds a new scope with its own service, so the second half of the test loads the
    // state afresh instead of using what the first scope already holds.
    const auto scopeOn = [&](std::shared_ptr<BackupDatabase> database) {
        return std::make_unique<Scope>(std::vector<Override>{
            Override::value(backupServiceProvider,
                            std::make_shared<BackupService>(
                                std::move(database), file, dir.filePath(QStringLiteral("dateien")),
                                store, product, Clock([this] { return now; }))),
            Override::value(clockProvider, Clock([this] { return now; }))});
    };

    // Set up, but the state is not loaded yet: the backup waits for it instead of skipping.
    const auto waiting = scopeOn(gated);
    QFuture<void> backup = backupBeforeInstall(*waiting);
    // Gives a backup that wrongly skipped or went ahead the time to finish, which the two checks
    // below would then notice.
    settle(50ms);
    EXPECT_FALSE(backup.isFinished());
    EXPECT_EQ(backupCount(), 0);
    gated->gate->finish();
    await(backup);
    EXPECT_EQ(backupCount(), 1);

    // A state that cannot be loaded is said so, never read as "not set up".
    gated->failing = true;
    const auto failing = scopeOn(gated);
    const BackupStateException failure =
        awaitFailure<BackupStateException>(backupBeforeInstall(*failing));
    EXPECT_TRUE(failure.message().startsWith(
        QStringLiteral("Der Stand der Datensicherung ließ sich nicht lesen: ")))
        << failure.message().toStdString();
    // Still the one file from the first half: the failed load wrote no backup.
    EXPECT_EQ(backupCount(), 1);
}

TEST_F(BackupControllerTest, TheSchedulerRemovesWhatKilledRunsLeftOnceTheStateIsLoaded) {
    await(controller->configure(QStringLiteral("Unser Betrieb seit 1987 gut"),
                                RecoveryCode::generate(), target));
    // Both names end in ".partial", but only this one has the date and time of a backup name. The
    // other shares the product's prefix and has to stay.
    const QString killed =
        target + QStringLiteral("/tervix-sicherung-2026-03-04_071502.sicherung.partial");
    const QString stranger = target + QStringLiteral("/tervix-notizen.partial");
    touch(killed, "Rest");
    touch(stranger, "fremd");
    Scope scope({Override::value(backupServiceProvider, service),
                 Override::value(clockProvider, Clock([this] { return now; }))});
    // Reading the provider is what builds the scheduler; the cleanup follows from that without a
    // further call.
    scope.read(backupSchedulerProvider);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(killed); }));
    EXPECT_TRUE(QFileInfo::exists(stranger));
    EXPECT_EQ(backupCount(), 1); // the stranger; no backup before its time
}

TEST(BackupScheduler, ChecksAfterItsFirstDelayAndThenPeriodically) {
    int checks = 0;
    // Both schedulers add to the same counter. This one's first check comes after 30 s, far beyond
    // the time the test normally takes, so the counts below come from quick.
    BackupScheduler defaults([&] { ++checks; });
    EXPECT_EQ(defaults.firstTimer().intervalAsDuration(), std::chrono::seconds(30));
    EXPECT_TRUE(defaults.firstTimer().isSingleShot());
    EXPECT_EQ(defaults.periodicTimer().intervalAsDuration(), std::chrono::seconds(900));
    EXPECT_TRUE(defaults.periodicTimer().isActive());

    BackupScheduler quick([&] { ++checks; }, std::chrono::milliseconds(5),
                          std::chrono::milliseconds(40));
    // The single-shot timer gives one check, at about 5 ms, so reaching three proves that the 40
    // ms timer repeats.
    EXPECT_TRUE(waitUntil([&] { return checks >= 3; }));
    quick.stop();
    const int stopped = checks;
    // 150 ms has room for three more periods of 40 ms, so a timer that survived stop() would raise
    // the count.
    settle(150ms);
    EXPECT_EQ(checks, stopped);
}
