/*
 * Sends each show call to the notification service as a Notify message and turns clicks on those
 * notifications into calls to the application. Posting does not block: the service's id arrives
 * later in a pending-call watcher, which stores it in _posted with the target and only then
 * answers the application. Both signal slots first check the sender and then look the id up in
 * _posted, so a signal for an unknown id has no effect.
 */
#include "channels/notify_channel.h"

#include "core/platform/channels/notify_channel_protocol.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tervix::host {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr std::size_t kKept = 20;

// A missing key or a value of another type gives an empty string, so a show without a title or
// body is still posted, with that field empty.
QString text(const QVariantMap& map, QLatin1String key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}
} // namespace

NotifyChannel::NotifyChannel(MethodChannel* channel, QDBusConnection bus, QString appName,
                             std::function<void()> raise, QObject* parent)
    : QObject(parent), _channel(channel), _bus(std::move(bus)), _appName(std::move(appName)),
      _raise(std::move(raise)) {
    _channel->setHostHandler([this](const MethodCall& call, ChannelResponder respond) {
        if (call.method == notifyChannel::kShow)
            show(call, std::move(respond));
        else
            respond(ChannelReply::notImplemented());
    });
    // Any sender: whether a signal counts is decided by its sender in the slot.
    _bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    _bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onClosed(uint, uint)));
}

// Works in one pass over the input, so an ampersand it has just written is not escaped again:
// "R&D" becomes "R&amp;D" and stays that way. Only the body goes through here; show passes the
// title on as it is.
QString NotifyChannel::escapeBody(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        case '\'':
            escaped += QLatin1String("&apos;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QList<uint> NotifyChannel::postedIds() const {
    QList<uint> ids;
    for (const auto& [id, target] : _posted)
        ids.append(id);
    return ids;
}

void NotifyChannel::show(const MethodCall& call, ChannelResponder respond) {
    if (call.arguments.typeId() != QMetaType::QVariantMap) {
        respond(ChannelReply::error(notifyChannel::kArgsError, QStringLiteral("Keine Meldung")));
        return;
    }
    const QVariantMap map = call.arguments.toMap();
    const QString target = text(map, notifyChannel::kTargetArg);
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order and types of these arguments are the signature of Notify: the uint 0 replaces no
    // earlier notification, the empty string names no icon, and the int -1 leaves the display time
    // to the service. The action list holds pairs of key and label, and the key comes back in
    // ActionInvoked.
    notify << _appName << uint(0) << QString() << text(map, notifyChannel::kTitleArg)
           << escapeBody(text(map, notifyChannel::kBodyArg))
           << QStringList{kDefaultAction, QStringLiteral("Öffnen")} << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(notify), this);
    // The watcher is a child of this object, so if the channel is destroyed first, the lambda with
    // its captured this does not run and the call gets no reply.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, target, respond = std::move(respond)](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    respond(
                        ChannelReply::error(notifyChannel::kNotifyError, reply.error().message()));
                    return;
                }
                _posted.emplace_back(reply.value(), target);
                while (_posted.size() > kKept)
                    _posted.pop_front();
                respond(ChannelReply::success());
            });
}

// The sender of a signal is a unique connection name such as ":1.42", so the service's name must
// be resolved to its present owner before the two can be compared. A direct call of a slot, or a
// failed lookup, gives false.
bool NotifyChannel::fromServiceOwner() const {
    if (!calledFromDBus())
        return false;
    const QString sender = message().service();
    const QDBusReply<QString> owner = _bus.interface()->serviceOwner(kService);
    return owner.isValid() && !sender.isEmpty() && sender == owner.value();
}

void NotifyChannel::onActionInvoked(uint id, const QString& action) {
    if (!fromServiceOwner() || action != kDefaultAction)
        return;
    const auto it = std::find_if(_posted.begin(), _posted.end(),
                                 [id](const auto& entry) { return entry.first == id; });
    if (it == _posted.end())
        return;
    // The target is copied because erase destroys the entry. Erasing before the calls below means
    // a second signal for the same id finds nothing, so one notification opens its target once.
    const QString target = it->second;
    _posted.erase(it);
    if (_raise)
        _raise();
    if (_channel)
        _channel->invokeApp(notifyChannel::kOpen, target);
}

void NotifyChannel::onClosed(uint id, uint) {
    if (fromServiceOwner())
        forget(id);
}

// An id that is not in the list, such as one already removed by a click, is ignored.
void NotifyChannel::forget(uint id) {
    const auto it = std::find_if(_posted.begin(), _posted.end(),
                                 [id](const auto& entry) { return entry.first == id; });
    if (it != _posted.end())
        _posted.erase(it);
}

} // namespace tervix::host
