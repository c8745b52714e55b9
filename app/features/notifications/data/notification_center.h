#pragma once

// The one place where a notification is made: it checks that its kind is switched on, gives it
// an id and a time, keeps it in the recent list of the meta table (at most 50, a day long),
// shows it on this computer and hands it on (to the connected phones). Posts run one after the
// other, so overlapping posts never overwrite each other's entry in the list.

#include "core/clock.h"
#include "features/notifications/domain/app_notification.h"

#include <QFuture>
#include <QObject>
#include <deque>
#include <functional>
#include <optional>

namespace tervix {

// Meta keys.
inline const QString kNotificationsRecentKey = QStringLiteral("notifications_recent");
inline const QString kNotificationsOffKey = QStringLiteral("notifications_off");
inline constexpr int kNotificationsKept = 50;

// The meta table as the centre uses it.
struct NotificationMeta {
    std::function<QFuture<std::optional<QString>>(const QString& key)> get;
    std::function<QFuture<void>(const QString& key, const QString& value)> set;
    std::function<QFuture<void>(const QString& key)> remove;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Show = std::function<QFuture<void>(const AppNotification&)>;

    NotificationCenter(NotificationMeta meta, Clock clock, Show show, Show onPosted,
                       QObject* parent = nullptr);

    // The posted notification, or none when its kind is switched off (then nothing is stored,
    // shown or sent). Errors of the meta table fail the future.
    QFuture<std::optional<AppNotification>> post(const QString& title, const QString& body,
                                                 NotificationKind kind, NotificationTarget target);
    // The kept notifications of the last 24 hours, oldest first; an unreadable list is empty.
    QFuture<QList<AppNotification>> recent();
    // For a phone: without cursor only the newest; else every kept one with a greater id.
    QFuture<QList<AppNotification>> since(const std::optional<QString>& cursor);
    QFuture<QList<NotificationKind>> switchedOff();
    QFuture<void> setSwitchedOff(NotificationKind kind, bool off);

    // The recent list as stored text → the kept notifications after cutoff (pure).
    static QList<AppNotification> readRecent(const std::optional<QString>& stored,
                                             const QDateTime& cutoff);
    static QList<NotificationKind> readSwitchedOff(const std::optional<QString>& stored);
    // The kept notifications as stored text: a compact JSON array of their toJson maps, oldest
    // first.
    static QString recentText(const QList<AppNotification>& kept);

private:
    void runNext();

    NotificationMeta _meta;
    Clock _clock;
    Show _show;
    Show _onPosted;
    std::deque<std::function<QFuture<void>()>> _queue;
    bool _running = false;
};

} // namespace tervix
