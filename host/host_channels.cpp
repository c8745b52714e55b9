#include "host_channels.h"

#include "channels/printer_channel.h"
#include "core/platform/channels/printer_channel_protocol.h"

namespace tervix::host {

QMap<QString, MethodChannel*> createHostChannels(QObject* parent) {
    QMap<QString, MethodChannel*> channels;
    for (const QString& name :
         {kNetworkChannel, kNotifyChannel, kOcrChannel, QString(printerChannel::kName)}) {
        auto* channel = new MethodChannel(name, parent);
        // Until a channel's own handler is installed, every method answers "not implemented".
        channel->setHostHandler([](const MethodCall&, ChannelResponder respond) {
            respond(ChannelReply::notImplemented());
        });
        channels.insert(name, channel);
    }
    new PrinterChannel(channels.value(printerChannel::kName), parent);
    return channels;
}

} // namespace tervix::host
