/*
 * Wires the notification centre to its surroundings: the meta table for storage, the clock, the
 * host's client for display and the device server for the phones. A posted notification is handed
 * to the client's show and, as a map from notificationLinkValue, to the server's broadcast. The
 * list of switched-off kinds is read from the same centre, so storage and display settings share
 * one source.
 */
#include "features/notifications/notification_providers.h"

#include "core/database/app_database.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "features/devices/device_providers.h"

#include <QPromise>

namespace tervix {

const Provider<std::shared_ptr<NotificationPlatform>>
    notificationPlatformProvider(QStringLiteral("notificationPlatformProvider"),
                                 [](Ref&) { return std::make_shared<NotificationPlatform>(); });

// Database and client are watched, so replacing either one builds a new centre. The callbacks hold
// shared pointers to both and keep them alive as long as the centre holds the callbacks.
const Provider<std::shared_ptr<NotificationCenter>>
    notificationCenterProvider(QStringLiteral("notificationCenterProvider"), [](Ref& ref) {
        const std::shared_ptr<AppDatabase> database = ref.watch(databaseProvider);
        const std::shared_ptr<NotificationPlatform> platform =
            ref.watch(notificationPlatformProvider);
        NotificationMeta meta{[database](const QString& key) { return database->getMeta(key); },
                              [database](const QString& key, const QString& value) {
                                  return database->setMeta(key, value);
                              },
                              [database](const QString& key) { return database->deleteMeta(key); }};
        return std::make_shared<NotificationCenter>(
            std::move(meta), ref.watch(clockProvider),
            [platform](const AppNotification& n) { return platform->show(n); },
            // The device server is read only when the first notification goes out, so a scope
            // that posts nothing never makes one.
            [scope = &ref.scope()](const AppNotification& n) -> QFuture<void> {
                // Built before anything asynchronous starts: n is a reference that may be gone
                // when the server becomes ready, while the continuation owns its copy of the
                // message.
                const LinkValue message = notificationLinkValue(n);
                try {
                    QFuture<std::shared_ptr<DeviceServer>> server =
                        scope->read(deviceServerProvider);
                    // The scope is the context object of the continuation, so nothing is broadcast
                    // after the scope is gone. The unwrap flattens the nested future, so the
                    // result finishes with the broadcast and not merely with its start. The catch
                    // below covers exceptions thrown while reading and chaining; a server future
                    // that fails later passes its failure on through the returned future.
                    return onUi(server)
                        .then(scope,
                              [message](const std::shared_ptr<DeviceServer>& server) {
                                  return server->broadcast(message);
                              })
                        .unwrap();
                } catch (const std::exception&) {
                    // A scope without a phone link (tools, tests) sends nothing.
                    return QtFuture::makeReadyFuture();
                }
            });
    });

// Mirrors AppNotification::toJsonValue field by field, including the time pattern and the
// conversion to UTC. A change to one form has to be made in the other, because phones see both.
LinkValue notificationLinkValue(const AppNotification& notification) {
    return LinkMap{
        {QStringLiteral("id"), notification.id},
        {QStringLiteral("kind"), notificationKindName(notification.kind)},
        {QStringLiteral("title"), notification.title},
        {QStringLiteral("body"), notification.body},
        {QStringLiteral("at"),
         notification.at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))},
        {QStringLiteral("target"), notificationTargetName(notification.target)},
    };
}

// The value is the answer of one read of the centre. It stays as it was after a switch is changed
// until the provider is invalidated, which NotificationSettings does once its write has finished.
const Provider<QFuture<QList<NotificationKind>>>
    notificationsOffProvider(QStringLiteral("notificationsOffProvider"), [](Ref& ref) {
        return ref.watch(notificationCenterProvider)->switchedOff();
    });

} // namespace tervix
