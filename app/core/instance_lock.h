#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace tervix {

// One running program per user: while it runs, no second start may move or wipe the data
// under it. The lock lives in the user's runtime folder and is released when the process
// ends, also when it dies (a lock of a process that no longer runs is taken over).
class InstanceLock {
public:
    // The lock, or nothing when another instance holds it. Throws std::runtime_error with a
    // German text when the lock file cannot be made at all.
    static std::unique_ptr<InstanceLock> acquire(const QString& executableName);

    static QString lockFilePath(const QString& executableName);

private:
    explicit InstanceLock(const QString& path);
    QLockFile _file;
};

} // namespace tervix
