#pragma once

// What leaves the PC for the recognition of one mail: its subject and its text without quoted
// earlier mails, limited in length. Kept as JSON in mails.sent_request so the user can see
// exactly what was sent.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace tervix {

// A stored request that is not what encode wrote. The message is German.
class OutgoingMailFormatException : public std::runtime_error {
public:
    OutgoingMailFormatException();
    QString message() const { return QString::fromUtf8(what()); }
};

struct OutgoingMail {
    QString subject;
    QString text;

    // {"subject": ..., "text": ...}
    nlohmann::ordered_json toJson() const;
    // toJson as JSON text.
    QString encode() const;
    // Nothing for no stored value; otherwise exactly what encode wrote (both keys holding
    // strings), else OutgoingMailFormatException.
    static std::optional<OutgoingMail> decode(const std::optional<QString>& text);

    bool operator==(const OutgoingMail&) const = default;
};

// The mail text without quoted earlier mails: everything from the first reply or forward
// header on is dropped, and so are quoted lines ("> ...") before it.
QString withoutQuotedReplies(const QString& body);

// The most characters (UTF-16 code units) of text that are sent.
inline constexpr qsizetype kOutgoingTextLimit = 8000;

// Texts longer than the limit: their first kOutgoingTextLimit code units and " …". The cut never
// splits a surrogate pair (it then keeps one code unit less).
QString limitOutgoingText(const QString& text);

} // namespace tervix
