/*
 * Turns a notification into JSON and back, and maps its kinds and targets to the names stored in
 * that JSON and to the German texts shown to the user. Writing goes from toJson through
 * toJsonValue to the two name functions. Reading goes through fromJson, which looks the names up
 * again by comparing them with the output of those same functions, so both directions share one
 * spelling. Changing a name therefore makes entries stored under the old one unreadable.
 */
#include "features/notifications/domain/app_notification.h"

#include <QJsonObject>

namespace tervix {

// The order here is also the order of the switches on the settings card. A kind left out of this
// list gets no switch and is not found by notificationKindByName.
const QList<NotificationKind>& allNotificationKinds() {
    static const QList<NotificationKind> all{NotificationKind::orders, NotificationKind::schedule,
                                             NotificationKind::problems};
    return all;
}

// These names are stored and sent, so they are separate from the label the user reads. The empty
// text after the switch covers values outside the enum.
QString notificationKindName(NotificationKind kind) {
    switch (kind) {
    case NotificationKind::orders:
        return QStringLiteral("orders");
    case NotificationKind::schedule:
        return QStringLiteral("schedule");
    case NotificationKind::problems:
        return QStringLiteral("problems");
    }
    return {};
}

QString notificationKindLabel(NotificationKind kind) {
    switch (kind) {
    case NotificationKind::orders:
        return QStringLiteral("Neue Bestellungen und Anfragen");
    case NotificationKind::schedule:
        return QStringLiteral("Termine");
    case NotificationKind::problems:
        return QStringLiteral("Probleme");
    }
    return {};
}

QString notificationKindDescription(NotificationKind kind) {
    switch (kind) {
    case NotificationKind::orders:
        return QStringLiteral("Eine Mail wurde als Bestellung oder Anfrage erkannt.");
    case NotificationKind::schedule:
        return QStringLiteral("Morgens einmal: was heute, bald oder schon überfällig ist.");
    case NotificationKind::problems:
        return QStringLiteral("Mail-Abruf, Auftragserkennung oder Datensicherung klappen nicht.");
    }
    return {};
}

// The match is exact, including case: "orders" is found, "Orders" is not. An empty text matches no
// kind, which is how fromJson treats an absent "kind".
std::optional<NotificationKind> notificationKindByName(const QString& name) {
    for (NotificationKind kind : allNotificationKinds())
        if (notificationKindName(kind) == name)
            return kind;
    return std::nullopt;
}

QString notificationTargetName(NotificationTarget target) {
    switch (target) {
    case NotificationTarget::inbox:
        return QStringLiteral("inbox");
    case NotificationTarget::schedule:
        return QStringLiteral("schedule");
    case NotificationTarget::settings:
        return QStringLiteral("settings");
    }
    return {};
}

std::optional<NotificationTarget> notificationTargetByName(const QString& name) {
    // The targets are listed by hand, so a new target must be added here as well as in
    // notificationTargetName, or its stored form cannot be read back.
    for (NotificationTarget target :
         {NotificationTarget::inbox, NotificationTarget::schedule, NotificationTarget::settings})
        if (notificationTargetName(target) == name)
            return target;
    return std::nullopt;
}

nlohmann::ordered_json AppNotification::toJsonValue() const {
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["kind"] = notificationKindName(kind).toStdString();
    json["title"] = title.toStdString();
    json["body"] = body.toStdString();
    // Converted to UTC first, because the "Z" in the pattern is a plain letter that Qt does not
    // derive from the time: 14:05 at an offset of two hours is written as 12:05 with "Z".
    json["at"] = at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
    json["target"] = notificationTargetName(target).toStdString();
    return json;
}

QByteArray AppNotification::toJson() const {
    return QByteArray::fromStdString(
        toJsonValue().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<AppNotification> AppNotification::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    // An absent "kind" passes this check and ends as no notification below, while a JSON null is
    // present without being a text and throws. This runs before the other fields are looked at, so
    // it throws even when they are unusable too.
    if (!kindValue.isUndefined() && !kindValue.isString())
        throw NotificationTypeError();
    const std::optional<NotificationKind> kind = notificationKindByName(kindValue.toString());
    const QJsonValue atValue = object.value(QStringLiteral("at"));
    // A text with "Z" is read as UTC, one without an offset as local time. Anything but a text
    // gives an invalid time, which the check below rejects.
    const QDateTime at = atValue.isString()
                             ? QDateTime::fromString(atValue.toString(), Qt::ISODateWithMs)
                             : QDateTime();
    const std::optional<NotificationTarget> target =
        notificationTargetByName(object.value(QStringLiteral("target")).toString());
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    const QJsonValue body = object.value(QStringLiteral("body"));
    // An empty id, title or body is accepted, since the type alone is tested.
    if (!kind || !at.isValid() || !target || !id.isString() || !title.isString() ||
        !body.isString())
        return std::nullopt;
    return AppNotification{id.toString(),    *kind,  title.toString(), body.toString(),
                           at.toLocalTime(), *target};
}

} // namespace tervix
