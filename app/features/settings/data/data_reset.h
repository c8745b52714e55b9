#pragma once

#include "core/data_folder.h"

#include <QString>
#include <exception>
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

// Wipes every local datum of the program, strictly in this order: the mark of a wipe under way
// is written (durably), the database's side files (-wal, -shm, -journal) and then the database
// itself (so a failure never leaves a stale journal beside a later new database), the
// pre-update copy, the folders "dateien" and "updates", the leftovers of interrupted writes and
// the damaged-preferences copies, the contents of the view folder, every known credential, every
// preference, and last the mark. Backups elsewhere and unknown files in the data folder stay.
// Expects the database closed. Throws at the first failure (DataResetException,
// ViewFolderException, PreferencesException or SecretStoreException); the mark then stays, and
// the next start finishes the wipe.
void resetAllData(const QString& databaseFile, Preferences& preferences, SecretStore& secrets,
                  const QString& viewFolder);

// A wipe that had stopped at a step could not be finished before the data were opened: the
// start-up error page says so (and why: `cause`, mostly a locked keyring).
class WipeUnfinishedException : public std::runtime_error {
public:
    explicit WipeUnfinishedException(std::exception_ptr cause);
    const std::exception_ptr& cause() const { return _cause; }

private:
    std::exception_ptr _cause;
};

} // namespace tervix
