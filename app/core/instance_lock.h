#pragma once

#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QObject;

namespace tervix {

// One running program per data folder: while it runs, no second start may move or wipe the
// data under it. The lock is an exclusive flock on a file inside the data folder it protects,
// so every start on the same data finds it, whatever its environment says; the system releases
// it when the process ends, also when it dies.
class InstanceLock {
public:
    // The lock, or nothing when another instance holds it. Throws std::runtime_error with a
    // German text when the lock file cannot be made or is not this user's own file.
    static std::unique_ptr<InstanceLock> acquire(const QString& dataFolder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    static QString lockFilePath(const QString& dataFolder);
    static QString wakeSocketPath(const QString& dataFolder);

    // Calls wake whenever a later start asks the running program to show itself. Nothing
    // happens when the folder's path is too long for a local socket.
    void listenForWake(QObject* context, std::function<void()> wake);
    // Asks the instance holding the lock of the folder to show itself; false when it could
    // not be reached.
    static bool wakeRunning(const QString& dataFolder);

private:
    InstanceLock(int fd, QString dataFolder);
    int _fd;
    QString _dataFolder;
    QLocalServer* _server = nullptr;
};

} // namespace tervix
