/*
 * Translates between notifications and the messages of the host channel in both directions. The
 * constructor registers the handler through which clicks arrive and become the tapped signal,
 * while show packs a notification into named arguments and drops the content of the reply.
 */
#include "features/notifications/data/notification_platform.h"

#include "core/object_continuation.h"
#include "core/platform/channels/notify_channel_protocol.h"

#include <QPromise>
#include <QVariantMap>

namespace tervix {

NotificationPlatform::NotificationPlatform(MethodChannel* channel, QObject* parent)
    : QObject(parent), _channel(channel) {
    if (!_channel)
        return;
    // The handler belongs to the channel and may outlive this object; the QPointer then is null
    // and the call is only answered.
    _channel->setAppHandler([self = QPointer<NotificationPlatform>(this)](
                                const MethodCall& call, ChannelResponder respond) {
        if (self && call.method == notifyChannel::kOpen &&
            call.arguments.typeId() == QMetaType::QString) {
            if (const std::optional<NotificationTarget> target =
                    notificationTargetByName(call.arguments.toString()))
                Q_EMIT self->tapped(*target);
        }
        // Calls with another method or an unknown target are answered with success as well.
        respond(ChannelReply::success());
    });
}

QFuture<void> NotificationPlatform::show(const AppNotification& notification) {
    // Callers can chain on the result as usual, since the future is already finished.
    if (!_channel) {
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }
    const QVariantMap arguments{
        {notifyChannel::kIdArg, notification.id},
        {notifyChannel::kKindArg, notificationKindName(notification.kind)},
        {notifyChannel::kTitleArg, notification.title},
        {notifyChannel::kBodyArg, notification.body},
        {notifyChannel::kTargetArg, notificationTargetName(notification.target)},
    };
    // Error replies and "not implemented" are a missing desktop notification, nothing more.
    return onUi(_channel->invokeHost(notifyChannel::kShow, arguments))
        .then([](const ChannelReply&) {});
}

} // namespace tervix
