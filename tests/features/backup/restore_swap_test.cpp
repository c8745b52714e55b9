/*
 * Checks the swap that puts a prepared restore in place of the current data by a series of
 * renames. A failure inside the process must undo the renames already made, while a process killed
 * midway leaves a marker from which finishInterrupted completes the swap at the next start.
 * prepare builds a data folder, restored states what it must hold after a complete swap, and
 * snapshot reads the real folder for comparison. For the crash cases the test program starts
 * itself as a child process and lets it be killed at a chosen step.
 */
#include "backup_test_support.h"
#include "features/backup/data/restore_swap.h"
#include "features/backup/domain/backup_errors.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The stamp for 5 March 2026, 07:15:02. It is handed to apply directly, so the names of moved data
// are known in advance.
const QString kStamp = QStringLiteral("2026-03-05-07-15-02");

// The data folder as a map from relative path to content ("<dir>" for folders).
std::map<QString, QByteArray> snapshot(const QString& folder) {
    // A sorted map makes the comparison independent of the order in which the directory is listed.
    std::map<QString, QByteArray> files;
    // Hidden entries are included, so a leftover with a leading dot also counts as a difference.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths let a snapshot be compared with the fixed names in restored, whatever the
        // temporary folder is called.
        files[QDir(folder).relativeFilePath(path)] =
            QFileInfo(path).isDir() ? QByteArray("<dir>") : readFile(path);
    }
    return files;
}

// Says which pieces exist before the swap; the default has all of them. "wal" counts only together
// with oldDatabase. The tests fill it by position, so reordering the fields would silently change
// their cases.
struct Layout {
    bool oldDatabase = true;
    bool wal = true;
    bool oldFiles = true;
    bool newFiles = true;
};

// A data folder with earlier data and a prepared restore beside it.
RestorePaths prepare(const QString& folder, const Layout& layout = {}) {
    const RestorePaths paths = RestorePaths::beside(folder + QStringLiteral("/daten.db"));
    if (layout.oldDatabase)
        touch(paths.databaseFile, "alte Datenbank");
    if (layout.oldDatabase && layout.wal)
        touch(paths.databaseFile + "-wal", "altes Protokoll");
    if (layout.oldFiles)
        touch(paths.filesFolder + "/0a.enc", "alte Datei");
    // Written in every layout, because a swap without a prepared database is refused. restored
    // accordingly starts with it as "daten.db".
    touch(paths.temporaryDatabase, "neue Datenbank");
    if (layout.newFiles)
        touch(paths.temporaryFolder + "/0b.enc", "neue Datei");
    return paths;
}

// The folder after a complete swap of prepare(folder, layout).
std::map<QString, QByteArray> restored(const Layout& layout) {
    // Temporary names and the marker are left out of the expected map, so one that remains after
    // the swap makes the comparison fail.
    std::map<QString, QByteArray> files{{"daten.db", "neue Datenbank"}};
    if (layout.oldDatabase)
        files["daten.vor-wiederherstellung-" + kStamp + ".db"] = "alte Datenbank";
    // The "-wal" file follows its database and keeps the suffix after the full new name, ending in
    // ".db-wal". SQLite looks for it under exactly that name, and without it changes not yet
    // written into the database would be lost.
    if (layout.oldDatabase && layout.wal)
        files["daten.vor-wiederherstellung-" + kStamp + ".db-wal"] = "altes Protokoll";
    if (layout.oldFiles) {
        files["dateien.vor-wiederherstellung-" + kStamp] = "<dir>";
        files["dateien.vor-wiederherstellung-" + kStamp + "/0a.enc"] = "alte Datei";
    }
    // Without new files there is no "dateien" folder at all, not an empty one.
    if (layout.newFiles) {
        files["dateien"] = "<dir>";
        files["dateien/0b.enc"] = "neue Datei";
    }
    return files;
}

} // namespace

TEST(RestoreSwap, NamesAndStamp) {
    // The 999 milliseconds are cut off, not rounded up to second 03.
    EXPECT_EQ(restoreStamp(QDateTime(QDate(2026, 3, 5), QTime(7, 15, 2, 999), Qt::LocalTime)),
              kStamp);
    const RestorePaths paths = RestorePaths::beside(QStringLiteral("/data/daten.db"));
    // In the database's name the stamp goes before the extension, so the moved file still ends in
    // ".db"; for the folder it goes at the end.
    EXPECT_EQ(paths.movedDatabase(kStamp), "/data/daten.vor-wiederherstellung-" + kStamp + ".db");
    EXPECT_EQ(paths.movedFilesFolder(kStamp), "/data/dateien.vor-wiederherstellung-" + kStamp);
    EXPECT_EQ(paths.temporaryDatabase, QStringLiteral("/data/wiederherstellung-tmp.db"));
    EXPECT_EQ(paths.temporaryFolder, QStringLiteral("/data/dateien.wiederherstellung-tmp"));
}

TEST(RestoreSwap, MovesTheEarlierDataAsideAndThePreparedIn) {
    // The layouts are: everything present; no earlier database; no "-wal" and no new files; no
    // earlier files.
    for (const Layout layout :
         {Layout{}, Layout{false, false, true, true}, Layout{true, false, true, false},
          Layout{true, true, false, true}}) {
        QTemporaryDir dir;
        const RestorePaths paths = prepare(dir.path(), layout);
        const auto moved = RestoreSwap::apply(paths, kStamp);
        EXPECT_EQ(snapshot(dir.path()), restored(layout));
        // The result stands for the moved database alone. In the second layout an earlier file
        // folder is moved aside and the result is still empty.
        EXPECT_EQ(moved.has_value(), layout.oldDatabase);
        if (moved) {
            EXPECT_EQ(*moved, paths.movedDatabase(kStamp));
        }
    }
}

TEST(RestoreSwap, AFailureAtAnyStepPutsEverythingBack) {
    // Five renames: database, its "-wal", the file store, the new database, the new store.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        // A new folder for each step, so one failed attempt can't influence the next.
        QTemporaryDir dir;
        const RestorePaths paths = prepare(dir.path());
        const auto before = snapshot(dir.path());
        // The callback runs after the rename with that number. At step 1 one rename has to be
        // undone, at step 5 all five, and the callback's own exception must still reach the
        // caller.
        EXPECT_THROW(RestoreSwap::apply(paths, kStamp,
                                        [failAt](int step) {
                                            if (step == failAt)
                                                throw std::runtime_error("Platte voll");
                                        }),
                     std::runtime_error)
            << failAt;
        // Equality with the earlier state also means that no marker stays behind, which would make
        // the next start finish a swap that was taken back.
        EXPECT_EQ(snapshot(dir.path()), before) << failAt;
    }
}

TEST(RestoreSwap, NothingIsEverReplaced) {
    QTemporaryDir dir;
    const RestorePaths paths = prepare(dir.path());
    // Occupies the name the file store is to be moved to. The swap must refuse it without merging
    // or overwriting, and the database must end up under its old name.
    touch(paths.movedFilesFolder(kStamp) + "/schon-da", "x");
    const auto before = snapshot(dir.path());
    EXPECT_THROW(RestoreSwap::apply(paths, kStamp), BackupIoException);
    EXPECT_EQ(snapshot(dir.path()), before);

    QTemporaryDir empty;
    const RestorePaths gone = prepare(empty.path());
    // With no prepared database the earlier data must stay where they are; moving them aside would
    // leave the folder without a database.
    QFile::remove(gone.temporaryDatabase);
    const auto unchanged = snapshot(empty.path());
    EXPECT_THROW(RestoreSwap::apply(gone, kStamp), BackupIoException);
    EXPECT_EQ(snapshot(empty.path()), unchanged);
}

// Runs only as a child of SwapCutShortByACrashIsFinishedAtTheNextStart: the swap in the folder
// of TERVIX_SWAP_FOLDER, killed after the rename TERVIX_SWAP_KILL_AT.
TEST(RestoreSwapChild, DISABLED_SwapUntilKilled) {
    const QString folder = qEnvironmentVariable("TERVIX_SWAP_FOLDER");
    const int killAt = qEnvironmentVariableIntValue("TERVIX_SWAP_KILL_AT");
    // SIGKILL can't be caught, so neither destructors nor the undo code run and the folder stays
    // as the last rename left it.
    RestoreSwap::apply(RestorePaths::beside(folder + "/daten.db"), kStamp, [killAt](int step) {
        if (step == killAt)
            std::raise(SIGKILL);
    });
}

TEST(RestoreSwap, SwapCutShortByACrashIsFinishedAtTheNextStart) {
    for (const Layout layout :
         {Layout{}, Layout{false, false, true, true}, Layout{true, false, true, false}}) {
        // Layouts with fewer pieces need fewer than five renames, so for some values the child
        // isn't killed and completes the swap. Both outcomes are covered below.
        for (int killAt = 1; killAt <= 5; ++killAt) {
            QTemporaryDir dir;
            const RestorePaths paths = prepare(dir.path(), layout);
            QProcess child;
            // Starts from the parent's environment, so the child keeps whatever the test program
            // needs to run, and adds the two variables it reads.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TERVIX_SWAP_FOLDER"), dir.path());
            env.insert(QStringLiteral("TERVIX_SWAP_KILL_AT"), QString::number(killAt));
            child.setProcessEnvironment(env);
            // Runs this same test program. The filter picks the one child test, and the extra flag
            // is needed because GoogleTest skips names beginning with DISABLED_.
            child.start(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=RestoreSwapChild.DISABLED_SwapUntilKilled")});
            // The folder may be examined only once the child has ended, so a timeout stops the
            // test here.
            ASSERT_TRUE(child.waitForFinished(60000));
            const bool killed = child.exitStatus() == QProcess::CrashExit;
            // The marker must exist exactly when the swap was cut short; a completed swap has
            // removed it.
            EXPECT_EQ(killed, QFileInfo::exists(paths.marker)) << killAt;

            // Goes forward, not back: whichever step the kill hit, the result is the completed
            // swap. After a child that wasn't killed there is no marker and nothing is left to do.
            RestoreSwap::finishInterrupted(paths);
            EXPECT_EQ(snapshot(dir.path()), restored(layout)) << killAt;
        }
    }
}

TEST(RestoreSwap, WithoutAMarkerTheNextStartChangesNothing) {
    QTemporaryDir dir;
    const RestorePaths paths = prepare(dir.path());
    const auto before = snapshot(dir.path());
    // A prepared copy alone is no reason to swap, as it may come from an unlock that was not
    // applied. The marker decides.
    RestoreSwap::finishInterrupted(paths);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// A wipe that stopped before the restore: the restored data replace what it was removing, so a
// swap that goes through ends it (also when a crash cut the swap short), and one that is put
// back leaves it due.
TEST(RestoreSwap, ASwapThatGoesThroughEndsAStoppedWipe) {
    QTemporaryDir dir;
    RestorePaths paths = prepare(dir.path());
    const QString mark = dir.filePath(QStringLiteral("loeschen-laeuft"));
    touch(mark);
    RestoreSwap::apply(paths, kStamp);
    // The expected map has no "loeschen-laeuft", so this also checks that apply removed the mark.
    EXPECT_EQ(snapshot(dir.path()), restored(Layout{}));

    for (int failAt = 1; failAt <= 5; ++failAt) {
        QTemporaryDir failing;
        paths = prepare(failing.path());
        touch(failing.filePath(QStringLiteral("loeschen-laeuft")));
        // Taken with the mark in place, so after the undo it must be there again or still.
        const auto before = snapshot(failing.path());
        EXPECT_THROW(RestoreSwap::apply(paths, kStamp,
                                        [failAt](int step) {
                                            if (step == failAt)
                                                throw std::runtime_error("Platte voll");
                                        }),
                     std::runtime_error);
        EXPECT_EQ(snapshot(failing.path()), before) << failAt;
    }

    for (int killAt = 1; killAt <= 5; ++killAt) {
        QTemporaryDir killed;
        paths = prepare(killed.path());
        // Set before the child starts, so the killed process finds the wipe's mark just as a real
        // restore would.
        touch(killed.filePath(QStringLiteral("loeschen-laeuft")));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERVIX_SWAP_FOLDER"), killed.path());
        env.insert(QStringLiteral("TERVIX_SWAP_KILL_AT"), QString::number(killAt));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=RestoreSwapChild.DISABLED_SwapUntilKilled")});
        ASSERT_TRUE(child.waitForFinished(60000));
        RestoreSwap::finishInterrupted(paths);
        // The mark must be gone for each of the five steps, so finishInterrupted has to clear it
        // where the killed process had not got that far.
        EXPECT_EQ(snapshot(killed.path()), restored(Layout{})) << killAt;
    }
}
