/*
 * Puts a prepared restore in place purely by renaming, so no content is copied. apply plans the
 * renames from what exists, writes the facts to the marker and only then moves anything. The
 * marker is needed because after a crash the names alone don't tell an earlier file from a
 * restored one. finishInterrupted reads it back and works out from the existing names how far the
 * swap got: forward does the renames still due, and backward takes them back if that fails. The
 * marker goes last, so a crash before that leads to another attempt.
 */
#include "features/backup/data/restore_swap.h"

#include "core/data_folder.h"
#include "features/attachments/data/durable_file.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/domain/backup_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tervix {

namespace {

using Rename = std::pair<QString, QString>;
// The files SQLite keeps beside a database. They belong to that database alone: left behind, they
// would sit beside the restored one under matching names, so they move with the earlier database.
const char* const kSideSuffixes[] = {"-journal", "-wal", "-shm"};

// What existed when the swap began. database, sideFiles and files describe the earlier data,
// newFiles the prepared folder; forward and backward skip the renames for parts that were absent.
struct Marker {
    QString stamp;
    bool database = false;
    QStringList sideFiles;
    bool files = false;
    bool newFiles = false;
    // A wipe had stopped before the restore: the swap, once through, ends it.
    bool endsWipe = false;
};

// endsWipe is written only when it is true, which is why readMarker takes a missing value as false
// while the other keys are required.
void writeMarker(const RestorePaths& paths, const Marker& marker) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["stamp"] = marker.stamp.toStdString();
    json["database"] = marker.database;
    json["sideFiles"] = nlohmann::ordered_json::array();
    for (const QString& suffix : marker.sideFiles)
        json["sideFiles"].push_back(suffix.toStdString());
    json["files"] = marker.files;
    json["newFiles"] = marker.newFiles;
    if (marker.endsWipe)
        json["endsWipe"] = true;
    const QByteArray text = QByteArray::fromStdString(json.dump());
    durable::writeFile(paths.marker, [&](int fd) { durable::writeAll(fd, text, paths.marker); });
}

// Gives nothing for a file that can't be opened, isn't valid JSON, lacks a required key or has a
// malformed stamp; finishInterrupted then renames nothing.
std::optional<Marker> readMarker(const RestorePaths& paths) {
    QFile file(paths.marker);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(64 * 1024);
    try {
        const auto json = nlohmann::json::parse(text.constBegin(), text.constEnd());
        Marker marker;
        marker.stamp = QString::fromStdString(json.at("stamp").get<std::string>());
        marker.database = json.at("database").get<bool>();
        for (const auto& suffix : json.at("sideFiles")) {
            const QString text = QString::fromStdString(suffix.get<std::string>());
            for (const char* known : kSideSuffixes) {
                // Suffixes are appended to paths, so only the known ones are taken over; others
                // are dropped without failing the marker.
                if (text == QLatin1String(known))
                    marker.sideFiles.append(text);
            }
        }
        marker.files = json.at("files").get<bool>();
        marker.newFiles = json.at("newFiles").get<bool>();
        marker.endsWipe = json.value("endsWipe", false);
        // The stamp becomes part of file names: only the form this program writes.
        static const QRegularExpression form(
            QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}$"));
        if (!form.match(marker.stamp).hasMatch())
            return std::nullopt;
        return marker;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The restored data are in place: the wipe that had stopped before is over. Its mark goes
// before the swap's marker, and both with the folder synced, so no start sees the restored data
// beside a wipe still due.
void endWipe(const RestorePaths& paths) {
    const QString mark = wipeMarkerFor(paths.databaseFile);
    if (::unlink(QFile::encodeName(mark).constData()) != 0 && errno != ENOENT)
        backup_io::fail(mark, errno);
}

// The first sync puts the renames on disk before the marker disappears. In the other order a power
// cut could keep the removal but lose a rename, and nothing would be left to complete the swap. A
// marker that is already gone counts as removed.
void removeMarker(const RestorePaths& paths) {
    const QString folder = QFileInfo(paths.databaseFile).absolutePath();
    durable::syncFolder(folder);
    if (::unlink(QFile::encodeName(paths.marker).constData()) != 0 && errno != ENOENT)
        backup_io::fail(paths.marker, errno);
    durable::syncFolder(folder);
}

using backup_io::exists;

// Repeats the order of apply, but tests before each rename whether it is still due, so it can
// start from any step. After a crash following the first rename, for example, the database name is
// free and the moved name taken: the first test fails, and the side files, the folders and the
// prepared database follow. True means the whole swap is in place.
bool forward(const RestorePaths& paths, const Marker& marker) {
    const QString movedDatabase = paths.movedDatabase(marker.stamp);
    const QString movedFolder = paths.movedFilesFolder(marker.stamp);
    // While the prepared database still has its temporary name, the file under the database name
    // must be the earlier one. Without that test a finished swap could have its restored database
    // moved aside.
    if (marker.database && exists(paths.temporaryDatabase) && exists(paths.databaseFile) &&
        !exists(movedDatabase))
        backup_io::renameNoReplace(paths.databaseFile, movedDatabase);
    for (const QString& suffix : marker.sideFiles) {
        if (exists(paths.databaseFile + suffix) && !exists(movedDatabase + suffix))
            backup_io::renameNoReplace(paths.databaseFile + suffix, movedDatabase + suffix);
    }
    // With a prepared folder the same reasoning holds as for the database. Without one the current
    // folder just moves aside and nothing takes its place.
    if (marker.files && exists(paths.filesFolder) && !exists(movedFolder) &&
        (!marker.newFiles || exists(paths.temporaryFolder)))
        backup_io::renameNoReplace(paths.filesFolder, movedFolder);
    if (exists(paths.temporaryDatabase) && !exists(paths.databaseFile))
        backup_io::renameNoReplace(paths.temporaryDatabase, paths.databaseFile);
    if (marker.newFiles && exists(paths.temporaryFolder) && !exists(paths.filesFolder))
        backup_io::renameNoReplace(paths.temporaryFolder, paths.filesFolder);
    return !exists(paths.temporaryDatabase) && exists(paths.databaseFile) &&
           (!marker.newFiles || !exists(paths.temporaryFolder)) &&
           (!marker.database || exists(movedDatabase)) && (!marker.files || exists(movedFolder));
}

// Undoes the swap from any step. The restored data go back to their temporary names first, because
// the earlier data need the names they occupy and no rename replaces a target.
bool backward(const RestorePaths& paths, const Marker& marker) {
    const QString movedDatabase = paths.movedDatabase(marker.stamp);
    const QString movedFolder = paths.movedFilesFolder(marker.stamp);
    // The folder is the restored one only if the earlier one lies under its moved name or never
    // existed; otherwise the earlier files would be taken for the prepared ones. The database
    // below is tested the same way.
    if (marker.newFiles && exists(paths.filesFolder) && !exists(paths.temporaryFolder) &&
        (!marker.files || exists(movedFolder)))
        backup_io::renameNoReplace(paths.filesFolder, paths.temporaryFolder);
    if (!exists(paths.temporaryDatabase) && exists(paths.databaseFile) &&
        (!marker.database || exists(movedDatabase)))
        backup_io::renameNoReplace(paths.databaseFile, paths.temporaryDatabase);
    if (marker.files && exists(movedFolder) && !exists(paths.filesFolder))
        backup_io::renameNoReplace(movedFolder, paths.filesFolder);
    if (marker.database && exists(movedDatabase) && !exists(paths.databaseFile))
        backup_io::renameNoReplace(movedDatabase, paths.databaseFile);
    for (const QString& suffix : marker.sideFiles) {
        if (exists(movedDatabase + suffix) && !exists(paths.databaseFile + suffix))
            backup_io::renameNoReplace(movedDatabase + suffix, paths.databaseFile + suffix);
    }
    // Judges only whether the earlier data are back under their names; whether the prepared data
    // survived doesn't matter here.
    return (!marker.database || exists(paths.databaseFile)) &&
           (!marker.files || exists(paths.filesFolder));
}

} // namespace

RestorePaths RestorePaths::beside(const QString& databaseFile) {
    const QFileInfo info(databaseFile);
    const QString folder = info.absolutePath() + QLatin1Char('/');
    return RestorePaths{info.absoluteFilePath(), folder + QStringLiteral("dateien"),
                        folder + QStringLiteral("wiederherstellung-tmp.db"),
                        folder + QStringLiteral("dateien.wiederherstellung-tmp"),
                        folder + QStringLiteral("wiederherstellung.json")};
}

// Keeps the base name up to the last dot: "daten.db" with stamp "2026-03-05-07-15-02" becomes
// "daten.vor-wiederherstellung-2026-03-05-07-15-02.db", in the same folder.
QString RestorePaths::movedDatabase(const QString& stamp) const {
    const QFileInfo info(databaseFile);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
           QStringLiteral(".vor-wiederherstellung-") + stamp + QStringLiteral(".db");
}

QString RestorePaths::movedFilesFolder(const QString& stamp) const {
    return filesFolder + QStringLiteral(".vor-wiederherstellung-") + stamp;
}

// Must match the pattern in readMarker; a stamp in another form would make the marker unusable
// after a crash.
QString restoreStamp(const QDateTime& now) {
    return now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
}

std::optional<QString> RestoreSwap::apply(const RestorePaths& paths, const QString& stamp,
                                          const StepHook& afterStep) {
    if (!exists(paths.temporaryDatabase))
        throw BackupIoException(QStringLiteral("Die vorbereitete Wiederherstellung ist nicht mehr "
                                               "vorhanden. Bitte die Sicherung noch einmal "
                                               "entsperren."));
    Marker marker;
    marker.stamp = stamp;
    marker.database = exists(paths.databaseFile);
    marker.files = exists(paths.filesFolder);
    marker.newFiles = exists(paths.temporaryFolder);
    marker.endsWipe = wipeInterrupted(paths.databaseFile);
    std::vector<Rename> renames;
    const QString movedDatabase = paths.movedDatabase(stamp);
    if (marker.database) {
        renames.emplace_back(paths.databaseFile, movedDatabase);
        for (const char* suffix : kSideSuffixes) {
            const QString side = QString::fromLatin1(suffix);
            if (exists(paths.databaseFile + side)) {
                marker.sideFiles.append(side);
                renames.emplace_back(paths.databaseFile + side, movedDatabase + side);
            }
        }
    }
    if (marker.files)
        renames.emplace_back(paths.filesFolder, paths.movedFilesFolder(stamp));
    renames.emplace_back(paths.temporaryDatabase, paths.databaseFile);
    if (marker.newFiles)
        renames.emplace_back(paths.temporaryFolder, paths.filesFolder);

    // From here on a crash can be recovered. The marker has to be complete before the first
    // rename, so the list above is built without touching any file.
    writeMarker(paths, marker);
    std::vector<Rename> done;
    try {
        for (const Rename& rename : renames) {
            backup_io::renameNoReplace(rename.first, rename.second);
            // Recorded only after it succeeded, so the rollback never tries to undo the rename
            // that failed. A hook that throws has its own step undone too.
            done.push_back(rename);
            if (afterStep)
                afterStep(int(done.size()));
        }
    } catch (...) {
        try {
            // Backwards, because each undo needs a free target: the restored database must leave
            // the database name before the earlier one can return to it.
            for (auto it = done.rbegin(); it != done.rend(); ++it)
                backup_io::renameNoReplace(it->second, it->first);
            removeMarker(paths);
        } catch (...) {
            // The marker stays: the next start finishes what is left.
        }
        throw;
    }
    if (marker.endsWipe)
        endWipe(paths); // a failure leaves the marker: the next start ends the wipe
    removeMarker(paths);
    return marker.database ? std::optional<QString>(movedDatabase) : std::nullopt;
}

void RestoreSwap::finishInterrupted(const RestorePaths& paths) {
    if (!exists(paths.marker))
        return;
    const auto marker = readMarker(paths);
    if (!marker) {
        // Written whole or not at all; an unreadable one is not ours to act on.
        removeMarker(paths);
        return;
    }
    bool finished = false;
    try {
        finished = forward(paths, *marker);
    } catch (const std::exception&) {
        finished = false;
    }
    // A failed attempt forward may have done some of its renames; backward tests the names afresh
    // and so copes with that. If it fails as well, the exception leaves the marker in place for
    // another attempt.
    if (!finished && !backward(paths, *marker))
        throw BackupIoException(QStringLiteral("Eine unterbrochene Wiederherstellung ließ sich "
                                               "nicht abschließen. Die Daten liegen unverändert im "
                                               "Datenordner."));
    // Once through, the swap ends a wipe that had stopped before it; put back, the earlier data
    // are what that wipe was removing, and it stays due.
    if (finished && marker->endsWipe)
        endWipe(paths);
    removeMarker(paths);
}

} // namespace tervix
