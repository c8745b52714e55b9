#pragma once

// The per-user data folder and the names inside it, and the move of the data of an earlier
// product name into it.

#include "core/product_info.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace tervix {

struct HostIdentity;

// The data folder cannot be found or made, or moving the data of an earlier name failed.
class DataFolderException : public std::runtime_error {
public:
    explicit DataFolderException(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

inline const QString kDatabaseFileName = QStringLiteral("daten.db");
inline const QString kPreUpdateCopyName = QStringLiteral("vor-update.db");
inline const QString kFilesFolderName = QStringLiteral("dateien");
inline const QString kUpdatesFolderName = QStringLiteral("updates");
inline const QString kPreferencesFileName = QStringLiteral("einstellungen.json");
// The mark of a wipe under way, in the data folder: while it is there, the wipe is unfinished.
inline const QString kWipeMarkerName = QStringLiteral("loeschen-laeuft");

// A company or product name as a folder name: each of < > : " / \ | ? * becomes "_", trailing
// white space and dots go, at most 255 characters. An empty result means "no such name"; "."
// and ".." count as empty too.
QString folderNameFor(const QString& name);

// The per-user folder that holds the data folders of all programs (XDG_DATA_HOME).
QString userDataRoot();

// <user data root>/<company>/<product> of the host's identity, created when missing. Throws
// DataFolderException when it cannot be resolved or created.
QString dataFolder(const HostIdentity& identity);
// Same, below a given root (for tests and the move).
QString dataFolderIn(const QString& root, const HostIdentity& identity);

// daten.db in the data folder.
QString databaseFile(const HostIdentity& identity);
// The preferences file in the folder of the database file.
QString preferencesFileFor(const QString& databaseFile);

// Moves the data of the first earlier product name that holds a daten.db into the current
// data folder, unless that folder already holds one. daten.db moves last, so an interrupted
// move is tried again at the next start. Throws DataFolderException at the first entry that
// cannot be moved.
// rename moves one entry (file or folder) and tells whether it worked; by default QDir::rename.
using RenameEntry = std::function<bool(const QString& from, const QString& to)>;
void moveDataAfterRename(const ProductInfo& info, const QString& currentFolder,
                         const RenameEntry& rename = {});

// The leftovers in the data folder that no running program needs: "*.partial" files of
// interrupted writes, temporary files of the preferences file and its damaged copies
// ("<preferences file>.defekt-…"). Paths, not following links.
QStringList dataFolderLeftovers(const QString& folder);

// Run at start, while this instance holds the data folder: deletes the leftovers above and the
// "*.partial" files in the files folder, and gives the folder mode 0700 and each file in it
// 0600 (files of earlier versions were readable by everyone). Failures are skipped.
void tidyDataFolder(const QString& folder);

// The wipe's mark beside this database file.
QString wipeMarkerFor(const QString& databaseFile);
// True when a wipe of the data beside this database file began and did not end. A restore that
// is applied ends it (the restored data replace what the wipe was removing).
bool wipeInterrupted(const QString& databaseFile);

// Every credential name the program may have stored, in the order the wipe deletes them.
QStringList knownSecretNames();

} // namespace tervix
