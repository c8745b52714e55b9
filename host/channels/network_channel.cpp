/*
 * Answers whether the current connection is metered by asking NetworkManager over the system bus.
 * The handler replies at once or later from the pending call's callback; a missing bus, a failed
 * call or an unexpected value all come back as a successful false, not as an error.
 */
#include "channels/network_channel.h"

#include "core/platform/channels/network_channel_protocol.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tervix::host {

namespace {
constexpr uint kMeteredYes = 1;
constexpr uint kMeteredGuessYes = 3;
// Bounds the wait: a silent service ends the call with an error after three seconds, so the caller
// still gets its reply.
constexpr int kTimeoutMs = 3000;
} // namespace

NetworkChannel::NetworkChannel(MethodChannel* channel, QDBusConnection systemBus, QObject* parent)
    : QObject(parent), _bus(std::move(systemBus)) {
    channel->setHostHandler([this](const MethodCall& call, ChannelResponder respond) {
        if (call.method != networkChannel::kIsMetered) {
            respond(ChannelReply::notImplemented());
            return;
        }
        if (!_bus.isConnected()) {
            respond(ChannelReply::success(false));
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.NetworkManager"),
            QStringLiteral("/org/freedesktop/NetworkManager"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("Metered");
        // Owned by this object, so a call still pending at destruction goes with it and its
        // callback no longer runs.
        auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(get, kTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [respond = std::move(respond)](QDBusPendingCallWatcher* done) {
                    // Deferred because the watcher is still emitting its own signal here.
                    done->deleteLater();
                    const QDBusPendingReply<QDBusVariant> reply = *done;
                    bool metered = false;
                    if (!reply.isError()) {
                        const QVariant value = reply.value().variant();
                        // Only an unsigned value counts; 1 and 3 give true, while 0, 2 or 4 give
                        // false.
                        if (value.typeId() == QMetaType::UInt) {
                            const uint state = value.toUInt();
                            metered = state == kMeteredYes || state == kMeteredGuessYes;
                        }
                    }
                    respond(ChannelReply::success(metered));
                });
    });
}

} // namespace tervix::host
