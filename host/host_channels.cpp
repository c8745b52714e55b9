/*
 * Sets up the channels between application and host in two phases. createChannels makes them under
 * their names with a placeholder handler, and installHostHandlers then builds the objects that
 * serve them, matched by the same names. createHostChannels runs both phases in a row.
 * startConnectingBuses may run earlier, so that the bus connections the second phase asks for are
 * already on their way.
 */
#include "host_channels.h"

#include "channels/network_channel.h"
#include "channels/notify_channel.h"
#include "channels/ocr_channel.h"
#include "channels/printer_channel.h"
#include "core/application_workers.h"
#include "core/platform/channels/ocr_channel_protocol.h"
#include "core/platform/channels/printer_channel_protocol.h"

#include <QDBusConnection>
#include <QFuture>
#include <QPointer>
#include <QWidget>

namespace tervix::host {

QMap<QString, MethodChannel*> createChannels(QObject* parent) {
    QMap<QString, MethodChannel*> channels;
    for (const QString& name : {kNetworkChannel, kNotifyChannel, QString(ocrChannel::kName),
                                QString(printerChannel::kName)}) {
        auto* channel = new MethodChannel(name, parent);
        // Until a channel's own handler is installed, every method answers "not implemented".
        channel->setHostHandler([](const MethodCall&, ChannelResponder respond) {
            respond(ChannelReply::notImplemented());
        });
        channels.insert(name, channel);
    }
    return channels;
}

// Needs the map from createChannels: QMap::value gives a null pointer for a name the map lacks.
void installHostHandlers(const QMap<QString, MethodChannel*>& channels, QObject* parent) {
    new NetworkChannel(channels.value(kNetworkChannel), QDBusConnection::systemBus(), parent);
    new NotifyChannel(
        channels.value(kNotifyChannel), QDBusConnection::sessionBus(),
        QStringLiteral(TERVIX_PRODUCT_NAME),
        [window = QPointer<QWidget>(qobject_cast<QWidget*>(parent))] {
            if (!window)
                return;
            // raise() only changes the stacking order, so a minimized window is restored first.
            if (window->isMinimized())
                window->showNormal();
            window->raise();
            window->activateWindow();
        },
        parent);
    new OcrChannel(channels.value(ocrChannel::kName), parent);
    new PrinterChannel(channels.value(printerChannel::kName), parent);
}

void startConnectingBuses() {
    // A default-constructed QFuture is not valid, which lets the first call through.
    static QFuture<void> connecting;
    if (connecting.isValid())
        return;
    connecting = runBesideApplication([] {
        // Qt keeps both connections process-wide, so the returned objects can be dropped here.
        QDBusConnection::systemBus();
        QDBusConnection::sessionBus();
    });
}

QMap<QString, MethodChannel*> createHostChannels(QObject* parent) {
    const QMap<QString, MethodChannel*> channels = createChannels(parent);
    installHostHandlers(channels, parent);
    return channels;
}

} // namespace tervix::host
