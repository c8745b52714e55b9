/*
 * Drives NcController against a scanner whose futures stay open until the test ends them, with the
 * time taken from the fixture's now. A test asks for a scan, checks the status while it runs, then
 * calls succeed() or fail() and awaits the controller's future. Where NcWatcher takes part,
 * ManualTimers stands in for real waiting.
 */
#include "features/nc/data/nc_controller.h"
#include "features/nc/data/nc_file_error.h"
#include "features/nc/data/nc_watcher.h"
#include "nc_test_support.h"

#include <QPromise>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// A library whose scans end when the test says so.
class ScriptedScanner : public NcFolderScanner {
public:
    std::optional<QString> storedFolder;
    // What lastScan() reports. succeed() leaves it alone, so a newer time in the controller's
    // status does not come from here.
    std::optional<QDateTime> storedLastScan;
    QStringList scanned;
    // Scans begun but not ended, oldest first; scanned, in contrast, keeps every folder ever asked
    // for.
    std::vector<std::shared_ptr<QPromise<NcScanResult>>> running;

    // With holdFolder set, reading the folder waits until releaseFolder().
    bool holdFolder = false;
    std::shared_ptr<QPromise<std::optional<QString>>> heldFolder;

    QFuture<std::optional<QString>> folder() override {
        if (!holdFolder)
            return QtFuture::makeReadyFuture(storedFolder);
        heldFolder = std::make_shared<QPromise<std::optional<QString>>>();
        heldFolder->start();
        return heldFolder->future();
    }
    // Delivers storedFolder as it is now, not as it was when folder() was called. Needs an earlier
    // folder() call with holdFolder set, as heldFolder is null until then.
    void releaseFolder() {
        heldFolder->addResult(storedFolder);
        heldFolder->finish();
    }
    QFuture<std::optional<QDateTime>> lastScan() override {
        return QtFuture::makeReadyFuture(storedLastScan);
    }
    QFuture<void> setFolder(const QString& folder) override {
        storedFolder = folder;
        return QtFuture::makeReadyFuture();
    }
    // Records the folder and returns an unfinished future. Two overlapping calls would both be
    // accepted here, so keeping scans apart is left to the controller, and scanned shows whether
    // it does.
    QFuture<NcScanResult> scan(const QString& folder) override {
        scanned.append(folder);
        auto promise = std::make_shared<QPromise<NcScanResult>>();
        promise->start();
        running.push_back(promise);
        return promise->future();
    }
    void succeed() {
        auto promise = take();
        promise->addResult(NcScanResult{});
        promise->finish();
    }
    // A template so that the exception keeps its concrete type: the controller words NcException
    // and NcFileError differently, and a base class parameter would slice the error.
    template <typename E> void fail(E error) {
        auto promise = take();
        promise->setException(std::make_exception_ptr(error));
        promise->finish();
    }

private:
    // Removes the oldest scan before it is finished, so a scan started in response is appended to
    // a list that no longer holds the old one. A scan must be running, as front() on an empty
    // vector is undefined; tests that start one indirectly therefore wait for scanned to grow
    // first.
    std::shared_ptr<QPromise<NcScanResult>> take() {
        auto promise = running.front();
        running.erase(running.begin());
        return promise;
    }
};

class NcControllerTest : public ::testing::Test {
protected:
    // Returns only once the stored folder and last scan are loaded. With holdFolder set this would
    // wait for a release that cannot come, so such a test builds its controller itself.
    std::shared_ptr<NcController> make() {
        auto controller = std::make_shared<NcController>(scanner, [this] { return now; });
        await(controller->built());
        return controller;
    }
    const NcStatus& status(const NcController& controller) { return controller.status().value(); }

    std::shared_ptr<ScriptedScanner> scanner = std::make_shared<ScriptedScanner>();
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(9, 0));
};

} // namespace

TEST_F(NcControllerTest, WithoutFolderNothingIsScannedOrWatched) {
    auto controller = make();
    EXPECT_EQ(status(*controller), NcStatus{});
    // Must finish by itself, since there is no running scan that the test could end.
    await(controller->scan());
    EXPECT_TRUE(scanner->scanned.isEmpty());

    auto timers = std::make_shared<ManualTimers>();
    NcWatcher watcher(controller, timers);
    EXPECT_EQ(watcher.current(), nullptr);
    EXPECT_EQ(timers->started, 0);
}

TEST_F(NcControllerTest, StartsWithTheStoredFolderAndLastScan) {
    scanner->storedFolder = QStringLiteral("/nc");
    scanner->storedLastScan = now.addDays(-1);
    scanner->holdFolder = true;
    auto controller = std::make_shared<NcController>(scanner, [this] { return now; });
    EXPECT_TRUE(controller->status().isLoading());
    // A scan asked for while loading waits for the status.
    QFuture<void> scan = controller->scan();
    // Gives a scan started too early the chance to show up before the check that there is none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(scanner->scanned.isEmpty());
    scanner->releaseFolder();
    await(controller->built());
    EXPECT_EQ(status(*controller).folder, std::optional<QString>(QStringLiteral("/nc")));
    EXPECT_EQ(status(*controller).lastScan, std::optional<QDateTime>(now.addDays(-1)));
    ASSERT_TRUE(waitUntil([&] { return scanner->scanned.size() == 1; }));
    EXPECT_TRUE(status(*controller).scanning);
    scanner->succeed();
    await(scan);
    EXPECT_FALSE(status(*controller).scanning);
}

// Four requests make two scans: the first starts at once, the other three share the one that
// follows.
TEST_F(NcControllerTest, RequestsDuringAScanCollapseIntoOneMore) {
    scanner->storedFolder = QStringLiteral("/nc");
    auto controller = make();
    QFuture<void> first = controller->scan();
    EXPECT_TRUE(status(*controller).scanning);
    QFuture<void> second = controller->scan();
    controller->scan();
    controller->scan();
    EXPECT_EQ(scanner->scanned.size(), 1);

    scanner->succeed();
    await(first);
    EXPECT_TRUE(first.isFinished());
    ASSERT_TRUE(waitUntil([&] { return scanner->scanned.size() == 2; }));
    // The second request came after the first scan had begun, so that scan's end does not answer
    // it; its future stays open until the follow-up is done.
    EXPECT_FALSE(second.isFinished());
    scanner->succeed();
    await(second);
    EXPECT_EQ(scanner->scanned.size(), 2);
    EXPECT_FALSE(status(*controller).scanning);
}

// The clock runs 9:00 success, 9:05 two failures, 9:10 success. lastScan stays at 9:00 through
// both failures and then jumps to 9:10, while the error is cleared. A failed scan still finishes
// its future normally, and the failure is read from the status.
TEST_F(NcControllerTest, FailuresKeepTheLastScanUntilTheNextSuccess) {
    scanner->storedFolder = QStringLiteral("/nc");
    auto controller = make();
    QFuture<void> scan = controller->scan();
    scanner->succeed();
    await(scan);
    const QDateTime firstEnd = now;
    EXPECT_EQ(status(*controller).lastScan, std::optional<QDateTime>(firstEnd));
    EXPECT_TRUE(status(*controller).lastResult);

    now = now.addSecs(300);
    scan = controller->scan();
    scanner->fail(NcException(QStringLiteral("Der NC-Ordner „/nc“ ist nicht erreichbar.")));
    await(scan);
    EXPECT_EQ(status(*controller).error,
              std::optional<QString>(QStringLiteral("Der NC-Ordner „/nc“ ist nicht erreichbar.")));
    EXPECT_EQ(status(*controller).lastScan, std::optional<QDateTime>(firstEnd));

    // NcException's text is shown unchanged, whereas NcFileError gets a lead-in, its path and the
    // words for its errno, here EACCES.
    scan = controller->scan();
    scanner->fail(
        NcFileError(QStringLiteral("/nc/sub"), QStringLiteral("lässt sich nicht lesen"), EACCES));
    await(scan);
    EXPECT_EQ(status(*controller).error,
              std::optional<QString>(QStringLiteral(
                  "Der NC-Ordner konnte nicht geprüft werden: „/nc/sub“ lässt sich nicht lesen: "
                  "keine Berechtigung")));

    now = now.addSecs(300);
    scan = controller->scan();
    scanner->succeed();
    await(scan);
    EXPECT_EQ(status(*controller).error, std::nullopt);
    EXPECT_EQ(status(*controller).lastScan, std::optional<QDateTime>(now));
}

TEST_F(NcControllerTest, ChoosingAFolderScansAtOnceAndAgainFiveSecondsLater) {
    // A real folder, because the watcher's watchedPaths() is checked for it further down.
    QTemporaryDir dir;
    auto controller = make();
    auto timers = std::make_shared<ManualTimers>();
    NcWatcher watcher(controller, timers);

    QFuture<void> chosen = controller->setFolder(dir.path());
    ASSERT_TRUE(waitUntil([&] { return scanner->scanned.size() == 1; }));
    EXPECT_EQ(scanner->storedFolder, std::optional<QString>(dir.path()));
    EXPECT_EQ(status(*controller).folder, std::optional<QString>(dir.path()));
    EXPECT_EQ(status(*controller).lastScan, std::nullopt);
    ASSERT_NE(watcher.current(), nullptr);
    scanner->succeed();
    await(chosen);

    // 4999 ms is one short of the five seconds, and the next single millisecond completes them.
    // The count is read without waiting, so the timer has to start the scan directly.
    timers->advance(4999);
    EXPECT_EQ(scanner->scanned.size(), 1);
    timers->advance(1);
    EXPECT_EQ(scanner->scanned.size(), 2);
    // Ends the follow-up scan, as a folder chosen while it ran would have to wait for it.
    scanner->succeed();

    // Another folder: the old watch and its timers stop, the new one starts over.
    QTemporaryDir other;
    QFuture<void> again = controller->setFolder(other.path());
    ASSERT_TRUE(waitUntil([&] { return scanner->scanned.size() == 3; }));
    ASSERT_TRUE(
        waitUntil([&] { return watcher.current()->watchedPaths().contains(other.path()); }));
    EXPECT_FALSE(watcher.current()->watchedPaths().contains(dir.path()));
    scanner->succeed();
    await(again);
    // Five more seconds bring one second scan of the new folder and no third one of the old, which
    // is why the list holds each path exactly twice.
    timers->advance(5000);
    EXPECT_EQ(scanner->scanned, QStringList({dir.path(), dir.path(), other.path(), other.path()}));
}

TEST_F(NcControllerTest, ANewFolderWhileScanningWaitsForTheRunningScan) {
    scanner->storedFolder = QStringLiteral("/alt");
    auto controller = make();
    QFuture<void> old = controller->scan();
    QFuture<void> chosen = controller->setFolder(QStringLiteral("/neu"));
    QCoreApplication::processEvents();
    // Never two scans at once: the new folder is scanned after the running one ends.
    EXPECT_EQ(scanner->scanned, QStringList({QStringLiteral("/alt")}));
    EXPECT_TRUE(status(*controller).scanning);
    // Ends the scan of the old folder, although the status already belongs to the new one;
    // lastScan must stay empty until the scan of the new folder succeeds.
    scanner->succeed();
    await(old);
    // The old folder's result says nothing about the new one.
    EXPECT_EQ(status(*controller).lastScan, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return scanner->scanned.size() == 2; }));
    EXPECT_EQ(scanner->scanned.last(), QStringLiteral("/neu"));
    scanner->succeed();
    await(chosen);
    EXPECT_EQ(status(*controller).lastScan, std::optional<QDateTime>(now));
}
