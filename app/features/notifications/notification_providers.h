#pragma once

// The notifications in the dependency scope: the host's notification client, the centre over
// the database's meta table, and the switched-off kinds for the settings card.

#include "core/scope.h"
#include "features/devices/link/value_codec.h"
#include "features/notifications/data/notification_center.h"
#include "features/notifications/data/notification_platform.h"

#include <QFuture>
#include <memory>

namespace tervix {

// The client of "app/notify"; its own value has no channel (shows nothing). The composition
// root overrides it with a client on the host's channel.
extern const Provider<std::shared_ptr<NotificationPlatform>> notificationPlatformProvider;
// One centre per scope over databaseProvider, clockProvider and the platform's show; each posted
// notification goes to the phones connected to the device server.
extern const Provider<std::shared_ptr<NotificationCenter>> notificationCenterProvider;
// The switched-off kinds; the settings card invalidates it after a change.
extern const Provider<QFuture<QList<NotificationKind>>> notificationsOffProvider;

// The map a phone gets for a notification, keys in the order of its JSON form.
LinkValue notificationLinkValue(const AppNotification& notification);

} // namespace tervix
