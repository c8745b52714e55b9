#pragma once

// The host's side of "app/network" on Linux: NetworkManager's "Metered" property on the system
// bus (org.freedesktop.NetworkManager, the metering of the device of the primary connection).
// "yes" (1) and "guess yes" (3) count as metered; everything else, and every failure (no
// NetworkManager, no system bus, a wrong type), answers false.

#include "core/platform/method_channel.h"

#include <QDBusConnection>
#include <QObject>

namespace tervix::host {

class NetworkChannel : public QObject {
    Q_OBJECT
public:
    NetworkChannel(MethodChannel* channel, QDBusConnection systemBus, QObject* parent = nullptr);

private:
    QDBusConnection _bus;
};

} // namespace tervix::host
