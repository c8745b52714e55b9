#pragma once

// A notification of the program: what it is about (its kind, which the user can switch off),
// its two lines, when it was posted and the page a click opens; with its JSON form, which the
// recent list in the meta table and the phones use.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace tervix {

enum class NotificationKind { orders, schedule, problems };
enum class NotificationTarget { inbox, schedule, settings };

const QList<NotificationKind>& allNotificationKinds();
QString notificationKindName(NotificationKind kind);
QString notificationKindLabel(NotificationKind kind);
QString notificationKindDescription(NotificationKind kind);
std::optional<NotificationKind> notificationKindByName(const QString& name);
QString notificationTargetName(NotificationTarget target);
std::optional<NotificationTarget> notificationTargetByName(const QString& name);

// A stored "kind" that is present but not a text.
class NotificationTypeError : public std::runtime_error {
public:
    NotificationTypeError() : std::runtime_error("notification kind is not a text") {}
};

struct AppNotification {
    QString id; // UUID v7: its text order follows the time of creation
    NotificationKind kind = NotificationKind::orders;
    QString title;
    QString body;
    QDateTime at;
    NotificationTarget target = NotificationTarget::inbox;

    bool operator==(const AppNotification&) const = default;

    // Keys in this order: id, kind, title, body, at (UTC, ISO 8601 with "Z"), target. (A
    // QJsonObject would sort the keys; phones read the stored list in this order.)
    nlohmann::ordered_json toJsonValue() const;
    // toJsonValue as compact JSON text.
    QByteArray toJson() const;
    // None unless the value is an object with a known kind and target, a readable "at" and the
    // three texts; "at" comes back in local time. Throws NotificationTypeError when "kind" is
    // present but not a text.
    static std::optional<AppNotification> fromJson(const QJsonValue& value);
};

} // namespace tervix
