#pragma once

// The phone link in the dependency scope: the server (created on first use, started by the
// device watcher when a phone is paired or by the pairing dialog), the watcher the shell keeps
// alive, and the paired phones with their connection state for the settings card.

#include "core/scope.h"
#include "features/devices/data/device_server.h"
#include "features/devices/data/paired_devices.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <variant>

namespace tervix {

// The server of this scope: the installation's id from the meta key "device_id" (made and
// stored when absent), the computer's host name, the program's version, the clock and the
// blob store of the file store. Stopped when the scope ends.
extern const Provider<QFuture<std::shared_ptr<DeviceServer>>> deviceServerProvider;

// Starts the server when at least one phone is paired; a failure to open its sockets is written
// to standard error ("Handy-Verbindung nicht möglich: …").
extern const Provider<std::monostate> deviceWatcherProvider;

struct PairedEntry {
    bool connected = false;
    PairedDevice device;
};

// The paired phones in stored order with their connection state; loading until the server is
// known, read again after every change the server tells.
class PairedDevicesFeed : public QObject {
    Q_OBJECT
public:
    explicit PairedDevicesFeed(QFuture<std::shared_ptr<DeviceServer>> server,
                               QObject* parent = nullptr);
    const AsyncValue<QList<PairedEntry>>& value() const { return _value; }
    // Nothing until it is known.
    std::shared_ptr<DeviceServer> server() const { return _server; }

Q_SIGNALS:
    void changed();

private:
    void reload();

    std::shared_ptr<DeviceServer> _server;
    AsyncValue<QList<PairedEntry>> _value;
    quint64 _generation = 0;
};

extern const Provider<std::shared_ptr<PairedDevicesFeed>> pairedDevicesProvider;

} // namespace tervix
