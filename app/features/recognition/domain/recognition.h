#pragma once

// What the order-recognition service answers for one mail, and its JSON: the service's answer
// body and the column mails.analysis hold the same object. Reading is lenient: a field that
// breaks its rule is dropped, never the whole answer.

#include <QDate>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tervix {

// What a mail is about, in this order.
enum class MailKind { order, inquiry, other };

// "order", "inquiry", "other": the name written to the JSON.
QString mailKindName(MailKind kind);
// "Bestellung", "Anfrage", "Kein Auftrag".
QString mailKindLabel(MailKind kind);
// The kind whose name equals the value exactly; anything else (another letter case, a missing
// value, a number) is other.
MailKind parseMailKind(const nlohmann::ordered_json& value);

// One part named in a mail.
struct RecognizedItem {
    QString partName;                     // trimmed, never blank
    std::optional<QString> drawingNumber; // trimmed, never blank
    std::optional<qint64> quantity;       // at least 1
    std::optional<QString> material;      // trimmed, never blank
    std::optional<QDate> dueDate;

    // Nothing unless value is an object whose "partName" is a string with a non-blank trimmed
    // form; the other fields follow the lenient rules.
    static std::optional<RecognizedItem> fromJson(const nlohmann::ordered_json& value);
    // Every key, in order, with null for an absent value.
    nlohmann::ordered_json toJson() const;

    bool operator==(const RecognizedItem&) const = default;
};

// The answer for one mail.
struct Recognition {
    MailKind kind = MailKind::other;
    std::optional<QString> customer; // trimmed, never blank
    QList<RecognizedItem> items;
    std::optional<qint64> attachmentQuantity; // at least 1
    std::optional<QDate> attachmentDueDate;
    std::optional<QString> summary; // trimmed, never blank

    // Reads a decoded JSON object; a value that is not an object reads as an empty answer.
    static Recognition fromJson(const nlohmann::ordered_json& object);
    // Every key, in order, with null for an absent value.
    nlohmann::ordered_json toJson() const;

    bool operator==(const Recognition&) const = default;
};

// The lenient rules, shared by both readers.
// A string whose trimmed form is not empty gives that form; anything else gives nothing.
std::optional<QString> lenientText(const nlohmann::ordered_json& value);
// A JSON integer of at least 1 (no fraction, no string).
std::optional<qint64> lenientCount(const nlohmann::ordered_json& value);
// A string in an ISO 8601 date or date-and-time form gives its calendar date as written.
std::optional<QDate> lenientDate(const nlohmann::ordered_json& value);

} // namespace tervix
