/*
 * Keeps a data folder to one running instance and lets a later start wake the one that holds it.
 * acquire takes an flock on a file in the folder, and the returned object owns that descriptor
 * until it is destroyed. The holder then calls listenForWake to open a local socket beside the
 * lock file; a start that got nullptr calls wakeRunning, where the connection itself is the whole
 * message.
 */
#include "core/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tervix {

namespace {

const QString kLockFileName = QStringLiteral("instanz.sperre");
const QString kWakeSocketName = QStringLiteral("instanz.socket");

[[noreturn]] void lockFailed(const QString& path) {
    throw std::runtime_error(
        QStringLiteral("Die Sperrdatei „%1“ lässt sich nicht anlegen.").arg(path).toStdString());
}

bool fitsSocketAddress(const QString& path) {
    // Strictly less, because the terminating null byte must fit into sun_path as well.
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un{}.sun_path));
}

} // namespace

InstanceLock::InstanceLock(int fd, QString dataFolder)
    : _fd(fd), _dataFolder(std::move(dataFolder)) {}

InstanceLock::~InstanceLock() {
    // The socket goes before the lock is released; otherwise a new holder could already be
    // listening on the same path while this one is still removing its own.
    if (_server) {
        _server->close();
        delete _server;
    }
    ::close(_fd);
}

QString InstanceLock::lockFilePath(const QString& dataFolder) {
    return QDir(dataFolder).filePath(kLockFileName);
}

QString InstanceLock::wakeSocketPath(const QString& dataFolder) {
    return QDir(dataFolder).filePath(kWakeSocketName);
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& dataFolder) {
    const QString path = lockFilePath(dataFolder);
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the flock
    // beyond this process. O_NOFOLLOW refuses a symbolic link as the lock file.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        lockFailed(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        lockFailed(path);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since close may overwrite errno.
        const int error = errno;
        if (error == EINTR)
            continue;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        lockFailed(path);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, dataFolder));
}

void InstanceLock::listenForWake(QObject* context, std::function<void()> wake) {
    const QString path = wakeSocketPath(_dataFolder);
    if (_server || !fitsSocketAddress(path))
        return;
    // Only the holder of the lock listens, so a socket file found here is a dead one's.
    QLocalServer::removeServer(path);
    _server = new QLocalServer;
    // Must be set before listen, which applies it when creating the socket.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(path)) {
        delete _server;
        _server = nullptr;
        return;
    }
    QLocalServer* server = _server;
    QObject::connect(server, &QLocalServer::newConnection, context, [server, wake] {
        // Several connections may be waiting, so the loop takes them until none is left and calls
        // wake for each.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            socket->disconnectFromServer();
            socket->deleteLater();
            wake();
        }
    });
}

bool InstanceLock::wakeRunning(const QString& dataFolder) {
    const QString path = wakeSocketPath(dataFolder);
    if (!fitsSocketAddress(path))
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    // Blocks the caller for up to two seconds.
    if (!socket.waitForConnected(2000))
        return false;
    socket.disconnectFromServer();
    return true;
}

} // namespace tervix
