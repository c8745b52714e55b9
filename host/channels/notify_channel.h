#pragma once

// The host's side of "app/notify" on Linux: each "show" becomes a desktop notification through
// the freedesktop notification service on the session bus (org.freedesktop.Notifications,
// Notify); a click on one (ActionInvoked) comes back to the application as "open" with the
// notification's target. A click counts only when the signal comes from the current owner of
// the service's name and names an id this channel posted; the ids of closed notifications are
// forgotten (NotificationClosed), and at most the 20 newest are kept.

#include "core/platform/method_channel.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>

namespace tervix::host {

class NotifyChannel : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // raise brings the window to the front before the application hears of a click.
    NotifyChannel(MethodChannel* channel, QDBusConnection bus, QString appName,
                  std::function<void()> raise, QObject* parent = nullptr);

    // Body markup of the desktop is escaped, so text from mails always shows as plain text.
    static QString escapeBody(const QString& text);
    // The ids posted and not yet closed or clicked, oldest first.
    QList<uint> postedIds() const;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void show(const MethodCall& call, ChannelResponder respond);
    bool fromServiceOwner() const;
    void forget(uint id);

    QPointer<MethodChannel> _channel;
    QDBusConnection _bus;
    QString _appName;
    std::function<void()> _raise;
    std::deque<std::pair<uint, QString>> _posted; // id and target, oldest first
};

} // namespace tervix::host
