#pragma once

// The file-system part of a restore: the prepared database and file store take the places of
// the current ones, which are kept under names with a time stamp. Nothing is ever replaced: every
// rename refuses an existing target. Before the first rename a small marker file records the
// swap; a swap that fails is rolled back at once, and one cut short by a crash is completed at
// the next start (finishInterrupted), so the data folder always holds either the earlier data or
// the restored data whole.

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace tervix {

struct RestorePaths {
    QString databaseFile;      // "daten.db"
    QString filesFolder;       // "dateien" beside it
    QString temporaryDatabase; // "wiederherstellung-tmp.db" beside it
    QString temporaryFolder;   // "dateien.wiederherstellung-tmp" beside it
    QString marker;            // "wiederherstellung.json" beside it, only during a swap

    static RestorePaths beside(const QString& databaseFile);

    // "<base name>.vor-wiederherstellung-<stamp>.db" and "dateien.vor-wiederherstellung-<stamp>".
    QString movedDatabase(const QString& stamp) const;
    QString movedFilesFolder(const QString& stamp) const;
};

// The apply time as year-month-day-hour-minute-second: "2026-03-05-07-15-02".
QString restoreStamp(const QDateTime& now);

class RestoreSwap {
public:
    // Called after each rename of the swap with its number (from 1); tests end the process there.
    using StepHook = std::function<void(int step)>;

    // Moves the current database (with "-journal", "-wal", "-shm") and file store aside and the
    // prepared ones in. Returns where the earlier database now lies, or nothing when there was
    // none. On a failure every rename done so far is undone before the error propagates. A wipe
    // that had stopped (its mark beside the database) is ended by a swap that goes through: the
    // restored data replace what it was removing. The marker records that, so a swap cut short
    // and completed by finishInterrupted ends it too.
    static std::optional<QString> apply(const RestorePaths& paths, const QString& stamp,
                                        const StepHook& afterStep = {});

    // Completes a swap that a crash cut short (or, when that is not possible, undoes it) and
    // removes its marker. Does nothing when there is no marker. Runs before the database opens.
    static void finishInterrupted(const RestorePaths& paths);
};

} // namespace tervix
