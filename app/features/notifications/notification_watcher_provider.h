#pragma once

// The background part of the notifications: the three watchers, fed by the mails table, the
// order book, the mail fetch, the recognition and the backups, and the phones' remote call
// "notifications.since". The shell keeps it alive from its first display.

#include "core/scope.h"
#include "features/devices/link/rpc_peer.h"
#include "features/notifications/data/notification_center.h"

#include <chrono>
#include <memory>
#include <variant>

namespace tervix {

// The problem sources and their texts.
inline const QString kMailFetchSource = QStringLiteral("Mail-Abruf");
inline const QString kRecognitionSource = QStringLiteral("Auftragserkennung");
inline const QString kBackupSource = QStringLiteral("Datensicherung");
inline const QString kBackupOverdueSource = QStringLiteral("Sicherung überfällig");
inline const QString kBackupOverdueTitle = QStringLiteral("Keine Datensicherung");

// How often the schedule check and then the backup check run: every 900 s. Tests shorten it.
extern const Provider<std::chrono::milliseconds> notificationCheckIntervalProvider;

extern const Provider<std::monostate> notificationWatcherProvider;

// The remote call "notifications.since": the argument is a cursor (an id) or null; the answer
// the maps of the notifications the centre gives for it. Any other argument fails the call.
RpcPeer::Handler notificationsSinceHandler(std::weak_ptr<NotificationCenter> center);

} // namespace tervix
