/*
 * Converts the mailbox settings to JSON text and back. Writing goes from encode through toJson,
 * reading from decode through fromJson, which checks the fields before it hands out an account.
 * Each failed check ends in damaged(), so a caller gets either a complete account or one and the
 * same exception.
 */
#include "features/mail/domain/mail_account.h"

#include "features/mail/domain/mailbox_exception.h"

#include <limits>

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void damaged() {
    throw MailboxException(
        QStringLiteral("Die gespeicherten Einstellungen des Postfachs sind beschädigt. Bitte das "
                       "Postfach unter Einstellungen › E-Mail-Postfach neu verbinden."));
}

QString requiredText(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string())
        damaged();
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

Json MailAccount::toJson() const {
    Json json = Json::object();
    json["address"] = address.toStdString();
    json["host"] = host.toStdString();
    json["port"] = port;
    json["username"] = username.toStdString();
    // The text carries no zone and is read back as local time, so the clock time stays the same
    // even if the system's zone has changed in between.
    json["since"] =
        since.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    json["provider"] = provider ? Json(provider->toStdString()) : Json(nullptr);
    return json;
}

QString MailAccount::encode() const {
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
    return QString::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

MailAccount MailAccount::fromJson(const Json& json) {
    if (!json.is_object())
        damaged();
    MailAccount account;
    account.address = requiredText(json, "address");
    account.host = requiredText(json, "host");
    account.username = requiredText(json, "username");
    const auto port = json.find("port");
    if (port == json.end() || !port->is_number_integer())
        damaged();
    // Read as 64 bits and checked before narrowing: 4294967297 is refused here, while a direct
    // conversion to int could make it port 1.
    const auto portNumber = port->get<std::int64_t>();
    if (portNumber < 1 || portNumber > std::numeric_limits<quint16>::max())
        damaged();
    account.port = int(portNumber);
    const QDateTime since = QDateTime::fromString(requiredText(json, "since"), Qt::ISODateWithMs);
    if (!since.isValid())
        damaged();
    // Matters for a text that does carry an offset: it is converted to local time.
    account.since = since.toLocalTime();
    const auto provider = json.find("provider");
    if (provider != json.end() && !provider->is_null()) {
        if (!provider->is_string())
            damaged();
        account.provider = QString::fromStdString(provider->get<std::string>());
    }
    return account;
}

MailAccount MailAccount::decode(const QString& text) {
    // With exceptions switched off, unreadable text yields a discarded value. That is not an
    // object, so fromJson reports it as damaged.
    return fromJson(Json::parse(text.toStdString(), nullptr, false));
}

} // namespace tervix
