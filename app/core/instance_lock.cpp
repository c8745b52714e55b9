#include "core/instance_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

namespace tervix {

InstanceLock::InstanceLock(const QString& path) : _file(path) {
    // A running instance keeps its lock however long it runs; only a dead owner's lock is stale.
    _file.setStaleLockTime(0);
}

QString InstanceLock::lockFilePath(const QString& executableName) {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir(base).exists())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir(base).filePath(executableName + QStringLiteral(".lock"));
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& executableName) {
    const QString path = lockFilePath(executableName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::unique_ptr<InstanceLock> lock(new InstanceLock(path));
    if (lock->_file.tryLock(0))
        return lock;
    if (lock->_file.error() == QLockFile::LockFailedError)
        return nullptr;
    throw std::runtime_error(
        QStringLiteral("Die Sperrdatei „%1“ lässt sich nicht anlegen.").arg(path).toStdString());
}

} // namespace tervix
