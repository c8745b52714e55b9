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

// Wipes every local datum of the program, strictly in this order: the database's side files
// (-wal, -shm, -journal) and then the database itself (so a failure never leaves a stale
// journal beside a later new database), the pre-update copy, the folders "dateien" and
// "updates", the contents of the view folder, every known credential, and every preference.
// Backups elsewhere and unknown files in the data folder stay. Expects the database closed.
// Throws at the first failure (DataResetException, ViewFolderException, SecretStoreException or
// PreferencesException).
void resetAllData(const QString& databaseFile, Preferences& preferences, SecretStore& secrets,
                  const QString& viewFolder);

} // namespace tervix
