#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

namespace tervix::testing {

// A gnome-keyring-daemon of its own on a given bus (a PrivateSessionBus), keeping its keyrings
// in a folder of its own. Started with a password it unlocks (on the first start: makes) the
// login keyring; started without one the keyring stays locked, and as the bus offers no
// prompter every unlock the daemon tries is refused.
class KeyringDaemon {
public:
    explicit KeyringDaemon(QString busAddress) : _busAddress(std::move(busAddress)) {
        QDir().mkpath(_home.filePath(QStringLiteral("data")));
        QDir().mkpath(_home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
    }
    ~KeyringDaemon() { stop(); }
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // False when the daemon did not come up on the bus.
    bool start(const std::optional<QByteArray>& password) {
        stop();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.filePath(QStringLiteral("runtime")));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        _daemon.setProcessEnvironment(env);
        _daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _daemon.setStandardOutputFile(QProcess::nullDevice());
        QStringList arguments{QStringLiteral("--foreground"),
                              QStringLiteral("--components=secrets")};
        if (password)
            arguments << QStringLiteral("--unlock");
        _daemon.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!_daemon.waitForStarted(10000))
            return false;
        if (password) {
            _daemon.write(*password);
            _daemon.waitForBytesWritten(10000); // the daemon reads the password up to its end
        }
        _daemon.closeWriteChannel();
        return waitForName();
    }

    void stop() {
        if (_daemon.state() == QProcess::NotRunning)
            return;
        _daemon.terminate();
        if (!_daemon.waitForFinished(10000))
            _daemon.kill();
        _daemon.waitForFinished(10000);
        // The name must be gone before a new daemon can take it.
        QElapsedTimer timer;
        timer.start();
        while (hasOwner() && timer.elapsed() < 10000)
            QThread::msleep(20);
    }

private:
    bool hasOwner() const {
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--bus=") + _busAddress, QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"),
                   QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        ask.waitForFinished(10000);
        return ask.readAllStandardOutput().contains("boolean true");
    }
    bool waitForName() const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            if (hasOwner())
                return true;
            if (_daemon.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return false;
    }

    QString _busAddress;
    QTemporaryDir _home;
    QProcess _daemon;
};

} // namespace tervix::testing
