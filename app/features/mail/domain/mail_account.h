#pragma once

// The one connected mailbox, as stored in the meta key mail_account. The password is not part
// of it: it lives only in the system's keyring.

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tervix {

struct MailAccount {
    QString address; // the e-mail address as entered, trimmed
    QString host;    // the IMAP server
    int port = 993;  // implicit TLS
    QString username;
    QDateTime since;                 // local midnight of the first day the first fetch takes
    std::optional<QString> provider; // the name of the chosen MailProvider

    // {"address", "host", "port", "username", "since", "provider"} in this order; "since" as
    // local ISO-8601 text with milliseconds and no zone.
    nlohmann::ordered_json toJson() const;
    QString encode() const;
    // Requires the three texts, an integer "port" and a "since" that reads as a date-time;
    // "provider" may be missing or null. Anything else throws MailboxException.
    static MailAccount fromJson(const nlohmann::ordered_json& json);
    static MailAccount decode(const QString& text);

    bool operator==(const MailAccount&) const = default;
};

} // namespace tervix
