/*
 * Runs a dbus-daemon of its own for as long as the object lives. The constructor does the whole
 * start and blocks until the daemon has printed its address; a step that fails on the way leaves
 * address() empty, so callers test that first.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tervix::testing {

// A D-Bus session bus of its own with no services at all (no activation either), for tests
// that must see what happens when a service is missing.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const QString config = _dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The daemon creates its socket inside the temporary folder put in for %1, so two
        // instances never share one. No service folder is named, hence nothing can be activated.
        file.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n")
                .arg(_dir.path())
                .toUtf8());
        file.close();
        _daemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted(10000))
            return;
        // Output may arrive in pieces, so this waits for a whole line; it gives up when the daemon
        // exits or stays silent for 10 s.
        while (!_daemon.canReadLine() && _daemon.waitForReadyRead(10000)) {
        }
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.terminate();
            if (!_daemon.waitForFinished(5000))
                _daemon.kill();
            _daemon.waitForFinished(5000);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the bus could not be started.
    const QString& address() const { return _address; }

private:
    // Declared before the process so that it is removed after it.
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
};

} // namespace tervix::testing
