#pragma once

// The application's client of the channel "app/notify": shows a notification through the host
// and turns the host's click reports into targets to open.

#include "core/platform/method_channel.h"
#include "features/notifications/domain/app_notification.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

namespace tervix {

class NotificationPlatform : public QObject {
    Q_OBJECT
public:
    // Without a channel (tools, tests, a host without it) show does nothing.
    explicit NotificationPlatform(MethodChannel* channel = nullptr, QObject* parent = nullptr);

    // Asks the host to show it; an error reply or a missing host side is swallowed.
    QFuture<void> show(const AppNotification& notification);
    // Always none here: a click never starts the program, it reaches the running one.
    std::optional<NotificationTarget> launchTarget() const { return std::nullopt; }

Q_SIGNALS:
    // A click on a notification with a known target ("open" from the host).
    void tapped(NotificationTarget target);

private:
    QPointer<MethodChannel> _channel;
};

} // namespace tervix
