/*
 * Translates between the recognition service's JSON and typed values. Reading goes from the outer
 * object inwards: member fetches a field, a lenient rule turns it into a value or nothing, and an
 * item without a usable part name is left out while its neighbours stay. Writing goes the other
 * way and puts null where a value is absent, so the set of keys does not depend on the content. No
 * step here throws for a field of the wrong type.
 */
#include "features/recognition/domain/recognition.h"

#include "core/formatting.h"

#include <QRegularExpression>
#include <limits>

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

Json textOrNull(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

Json countOrNull(const std::optional<qint64>& count) {
    return count ? Json(*count) : Json(nullptr);
}

Json dateOrNull(const std::optional<QDate>& date) {
    return date ? Json(isoDate(*date).toStdString()) : Json(nullptr);
}

// The result refers either into object or to one shared null, so object must outlive it. A missing
// key, an explicit null and a parent that is no object look alike to the caller, and the lenient
// rules turn that null into nothing.
const Json& member(const Json& object, const char* key) {
    static const Json missing;
    if (!object.is_object())
        return missing;
    const auto found = object.find(key);
    return found == object.end() ? missing : *found;
}

} // namespace

QString mailKindName(MailKind kind) {
    // No default label, so a compiler can warn when a new kind is added without a name. The return
    // after the switch also covers a value outside the enumeration.
    switch (kind) {
    case MailKind::order:
        return QStringLiteral("order");
    case MailKind::inquiry:
        return QStringLiteral("inquiry");
    case MailKind::other:
        break;
    }
    return QStringLiteral("other");
}

QString mailKindLabel(MailKind kind) {
    switch (kind) {
    case MailKind::order:
        return QStringLiteral("Bestellung");
    case MailKind::inquiry:
        return QStringLiteral("Anfrage");
    case MailKind::other:
        break;
    }
    return QStringLiteral("Kein Auftrag");
}

MailKind parseMailKind(const Json& value) {
    if (!value.is_string())
        return MailKind::other;
    const std::string& name = value.get_ref<const std::string&>();
    if (name == "order")
        return MailKind::order;
    if (name == "inquiry")
        return MailKind::inquiry;
    return MailKind::other;
}

std::optional<QString> lenientText(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get_ref<const std::string&>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<qint64> lenientCount(const Json& value) {
    // The unsigned case has to come first, because is_number_integer is true for unsigned numbers
    // as well, and one above the qint64 maximum would change its value when read as signed. So 12
    // gives 12, while 0 and 9223372036854775808 give nothing.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n >= 1 && n <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(n);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        // Signed numbers are negative ones from parsed text, or values the program stored itself,
        // as countOrNull does. A number with a fraction, even 3.0, is neither kind and gives
        // nothing.
        const auto n = value.get<std::int64_t>();
        if (n >= 1)
            return qint64(n);
    }
    return std::nullopt;
}

std::optional<QDate> lenientDate(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    // A date, optionally followed by a time of day and a zone: the ISO 8601 forms that the
    // service's JSON libraries write ("2025-03-05", "20250305", "2025-03-05T10:00:00Z", ...).
    static const QRegularExpression form(
        QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                       "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                       "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    // Groups 1 to 3 are the date, 4 to 7 the time and 8 to 11 the zone. In "20250305" the year
    // first takes six digits, which leaves too few for month and day, so it gives digits back
    // until 2025, 03 and 05 fit.
    const auto match = form.match(QString::fromStdString(value.get_ref<const std::string&>()));
    if (!match.hasMatch())
        return std::nullopt;
    // The zone is not applied: "2025-03-05T23:30:00-05:00" stays 5 March. Days that do not exist,
    // such as 30 February, fail isValid.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    // A time of day that no clock shows makes the text no date either.
    const auto field = [&match](int index, int maximum) {
        // A part that is absent counts as in range, so a plain date passes the checks below;
        // "T24:00" fails with 24 over 23.
        return !match.hasCaptured(index) || match.captured(index).isEmpty() ||
               match.captured(index).toInt() <= maximum;
    };
    if (!field(4, 23) || !field(5, 59) || !field(6, 59) || !field(10, 23) || !field(11, 59))
        return std::nullopt;
    return date;
}

std::optional<RecognizedItem> RecognizedItem::fromJson(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    const auto partName = lenientText(member(value, "partName"));
    // The part name is the one field an item cannot do without; a bad quantity or date just leaves
    // that field empty.
    if (!partName)
        return std::nullopt;
    RecognizedItem item;
    item.partName = *partName;
    item.drawingNumber = lenientText(member(value, "drawingNumber"));
    item.quantity = lenientCount(member(value, "quantity"));
    item.material = lenientText(member(value, "material"));
    item.dueDate = lenientDate(member(value, "dueDate"));
    return item;
}

Json RecognizedItem::toJson() const {
    Json json = Json::object();
    json["partName"] = partName.toStdString();
    json["drawingNumber"] = textOrNull(drawingNumber);
    json["quantity"] = countOrNull(quantity);
    json["material"] = textOrNull(material);
    json["dueDate"] = dateOrNull(dueDate);
    return json;
}

Recognition Recognition::fromJson(const Json& object) {
    Recognition recognition;
    recognition.kind = parseMailKind(member(object, "kind"));
    recognition.customer = lenientText(member(object, "customer"));
    const Json& items = member(object, "items");
    // An "items" that is missing or no array gives an empty list. Of two elements where the first
    // lacks a part name, the second is still kept, and the order of the kept ones is that of the
    // array.
    if (items.is_array()) {
        for (const Json& element : items) {
            if (auto item = RecognizedItem::fromJson(element))
                recognition.items.append(std::move(*item));
        }
    }
    recognition.attachmentQuantity = lenientCount(member(object, "attachmentQuantity"));
    recognition.attachmentDueDate = lenientDate(member(object, "attachmentDueDate"));
    recognition.summary = lenientText(member(object, "summary"));
    return recognition;
}

Json Recognition::toJson() const {
    Json json = Json::object();
    json["kind"] = mailKindName(kind).toStdString();
    json["customer"] = textOrNull(customer);
    // Created as an array explicitly, so an empty list is written as [] and not as null.
    Json list = Json::array();
    for (const RecognizedItem& item : items)
        list.push_back(item.toJson());
    json["items"] = std::move(list);
    json["attachmentQuantity"] = countOrNull(attachmentQuantity);
    json["attachmentDueDate"] = dateOrNull(attachmentDueDate);
    json["summary"] = textOrNull(summary);
    return json;
}

} // namespace tervix
