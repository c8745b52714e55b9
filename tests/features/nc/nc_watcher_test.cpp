/*
 * Runs a folder watch on a real temporary folder while its timers follow hand-moved time, so file
 * notifications are real but scan delays are exact. A test prepares the folder, calls start() to
 * build the watch and wait until it is ready, then changes files or advances the time and checks
 * the scan count or the watched paths. Changes are noticed through the shared timers, whose start
 * count grows when the watch reacts. A test of the debounce must therefore see the change before
 * it advances the time.
 */
#include "features/nc/data/nc_watcher.h"
#include "nc_test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// One folder watch on a real folder; its timers move only when the test says so.
class NcFolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path();
        touch(in(QStringLiteral("a.nc")), "a");
        touch(in(QStringLiteral("sub/b.nc")), "b");
        touch(in(QStringLiteral("sub/notiz.txt")), "c");
    }
    // Separate from SetUp, so that a test can add files or point folder elsewhere before the watch
    // is built.
    void start() {
        watch = std::make_unique<NcFolderWatch>(folder, timers, [this] { ++scans; });
        ASSERT_TRUE(waitUntil([this] { return watch->isReady(); }));
    }
    QString in(const QString& key) const { return folder + QLatin1Char('/') + key; }
    // Waits for the watcher to see a change (it restarts the debounce timer).
    bool sawChange() {
        // Counts starts rather than pending timers: a restart can replace one live timer by
        // another and leave pending() unchanged.
        const int before = timers->started;
        return waitUntil([&] { return timers->started > before; });
    }

    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // Declared after dir and timers, so it is destroyed before both.
    std::unique_ptr<NcFolderWatch> watch;
    int scans = 0;
};

} // namespace

TEST_F(NcFolderWatchTest, ScansFiveSecondsAfterStartAndEveryFiveMinutes) {
    start();
    timers->advance(4999);
    EXPECT_EQ(scans, 0);
    timers->advance(1);
    EXPECT_EQ(scans, 1);
    // The period runs from the start, not from the first scan: 5000 + 294999 = 299999, one
    // millisecond short.
    timers->advance(300000 - 5000 - 1);
    EXPECT_EQ(scans, 1);
    timers->advance(1);
    EXPECT_EQ(scans, 2);
    timers->advance(300000);
    EXPECT_EQ(scans, 3);

    // Destroying the watch must drop its timer handles, or a later advance would call back into a
    // dead object.
    watch.reset();
    EXPECT_EQ(timers->pending(), 0);
    timers->advance(600000);
    EXPECT_EQ(scans, 3);
}

TEST_F(NcFolderWatchTest, WatchesTheFolderEverySubfolderAndEveryProgramFile) {
    start();
    EXPECT_EQ(watch->watchedPaths(),
              QStringList({folder, in(QStringLiteral("a.nc")), in(QStringLiteral("sub")),
                           in(QStringLiteral("sub/b.nc"))}));
}

TEST_F(NcFolderWatchTest, ABurstOfChangesLeadsToOneScanTwoSecondsAfterTheLast) {
    start();
    // Gets the initial scan out of the way, so that the next one can only come from the changes.
    timers->advance(5000);
    ASSERT_EQ(scans, 1);
    for (int i = 0; i < 10; ++i) {
        touch(in(QStringLiteral("neu%1.nc").arg(i)), "x");
        ASSERT_TRUE(sawChange()) << i;
        timers->advance(100);
    }
    EXPECT_EQ(scans, 1);
    // The last file is seen at 5900 and the loop ends at 6000; 1899 more gives 7899, and the scan
    // is due at 7900.
    timers->advance(1899);
    EXPECT_EQ(scans, 1);
    timers->advance(1);
    EXPECT_EQ(scans, 2);
    timers->advance(10000);
    EXPECT_EQ(scans, 2);
}

TEST_F(NcFolderWatchTest, SeesChangesOfEveryKind) {
    start();
    const auto change = [&](const std::function<void()>& act) {
        act();
        return sawChange();
    };
    // A file written in place (no change of the folder's entries).
    EXPECT_TRUE(change([&] {
        // The file closes at the end of the lambda, which flushes the write before the wait
        // begins.
        QFile file(in(QStringLiteral("sub/b.nc")));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }));
    EXPECT_TRUE(change([&] { touch(in(QStringLiteral("sub/c.nc")), "c"); }));
    EXPECT_TRUE(change(
        [&] { QFile::rename(in(QStringLiteral("sub/c.nc")), in(QStringLiteral("sub/d.nc"))); }));
    EXPECT_TRUE(change([&] { QFile::remove(in(QStringLiteral("a.nc"))); }));
    // A new subfolder is watched, and so are the files that appear in it.
    EXPECT_TRUE(change([&] { QDir().mkpath(in(QStringLiteral("neu/tief"))); }));
    ASSERT_TRUE(
        waitUntil([&] { return watch->watchedPaths().contains(in(QStringLiteral("neu/tief"))); }));
    EXPECT_TRUE(change([&] { touch(in(QStringLiteral("neu/tief/e.nc")), "e"); }));
    // Appending leaves the folder's entries alone, so the file itself must be watched before the
    // next step.
    ASSERT_TRUE(waitUntil(
        [&] { return watch->watchedPaths().contains(in(QStringLiteral("neu/tief/e.nc"))); }));
    EXPECT_TRUE(change([&] {
        QFile file(in(QStringLiteral("neu/tief/e.nc")));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }));
    // A file replaced by a rename (how many programs save) stays watched under its name.
    EXPECT_TRUE(change([&] {
        // The plain rename call replaces an existing target, which QFile::rename refuses to do.
        touch(in(QStringLiteral("sub/b.tmp")), "neu");
        ::rename(QFile::encodeName(in(QStringLiteral("sub/b.tmp"))).constData(),
                 QFile::encodeName(in(QStringLiteral("sub/b.nc"))).constData());
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(change([&] {
        QFile file(in(QStringLiteral("sub/b.nc")));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }));
}

TEST_F(NcFolderWatchTest, VanishedSubfoldersLoseTheirWatches) {
    touch(in(QStringLiteral("sub/tief/f.nc")), "f");
    start();
    ASSERT_TRUE(watch->watchedPaths().contains(in(QStringLiteral("sub/tief/f.nc"))));
    // Moved out of the folder: nothing below it is watched any more.
    QTemporaryDir elsewhere;
    ASSERT_EQ(::rename(QFile::encodeName(in(QStringLiteral("sub"))).constData(),
                       QFile::encodeName(elsewhere.filePath(QStringLiteral("sub"))).constData()),
              0);
    ASSERT_TRUE(waitUntil([&] {
        return watch->watchedPaths() == QStringList({folder, in(QStringLiteral("a.nc"))});
    }));
}

TEST_F(NcFolderWatchTest, AFolderThatCannotBeWatchedIsStillScannedByTheTimers) {
    // This path does not exist yet, and the watch must still become ready.
    folder = dir.filePath(QStringLiteral("fehlt"));
    start();
    EXPECT_TRUE(watch->watchedPaths().isEmpty());
    timers->advance(5000);
    EXPECT_EQ(scans, 1);
    // Back again: the periodic scan watches it anew.
    touch(in(QStringLiteral("a.nc")), "a");
    // 5000 + 295000 reaches the periodic scan at 300000.
    timers->advance(295000);
    EXPECT_EQ(scans, 2);
    ASSERT_TRUE(waitUntil([&] { return watch->watchedPaths().contains(folder); }));
}
