#include "features/notifications/notification_providers.h"

#include "core/database/app_database.h"
#include "core/root_providers.h"

#include <QPromise>

namespace tervix {

const Provider<std::shared_ptr<NotificationPlatform>>
    notificationPlatformProvider(QStringLiteral("notificationPlatformProvider"),
                                 [](Ref&) { return std::make_shared<NotificationPlatform>(); });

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
            // The phones get them once the device server is wired in.
            [](const AppNotification&) {
                QPromise<void> done;
                done.start();
                done.finish();
                return done.future();
            });
    });

const Provider<QFuture<QList<NotificationKind>>>
    notificationsOffProvider(QStringLiteral("notificationsOffProvider"), [](Ref& ref) {
        return ref.watch(notificationCenterProvider)->switchedOff();
    });

} // namespace tervix
