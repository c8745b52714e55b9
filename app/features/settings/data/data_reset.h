#pragma once

#include <QString>
#include <stdexcept>

namespace tervix {

class Preferences;
class SecretStore;

// A step of the wipe failed; the steps before it stay done, the later ones did not run.
class DataResetException : public std::runtime_error {
public:
    explicit DataResetException(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// The mark of a wipe under way, in the data folder: while it is there, the wipe is unfinished.
inline const QString kWipeMarkerName = QStringLiteral("loeschen-laeuft");

// Wipes every local datum of the program, strictly in this order: the mark of a wipe under way
// is written (durably), the database's side files (-wal, -shm, -journal) and then the database
// itself (so a failure never leaves a stale journal beside a later new database), the
// pre-update copy, the folders "dateien" and "updates", the leftovers of interrupted writes and
// the damaged-preferences copies, the contents of the view folder, every preference, every known
// credential, and last the mark. Backups elsewhere and unknown files in the data folder stay.
// Expects the database closed. Throws at the first failure (DataResetException,
// ViewFolderException, PreferencesException or SecretStoreException); the mark then stays, and
// the next start finishes the wipe.
void resetAllData(const QString& databaseFile, Preferences& preferences, SecretStore& secrets,
                  const QString& viewFolder);

// True when a wipe of the data beside this database file began and did not end.
bool wipeInterrupted(const QString& databaseFile);

} // namespace tervix
