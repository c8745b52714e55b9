/*
 * Reads typed members of a JSON object and reports a missing or wrongly typed one through fail.
 * The readers build on two helpers: member finds the value, asInteger brings numbers into the
 * range of qint64.
 */
#include "features/backup/domain/json_fields.h"

#include <limits>

namespace tervix::json_fields {

QString quoted(const QString& text) {
    constexpr qsizetype limit = 60;
    // The mark comes on top of the limit: a text of 61 characters keeps 60 and is 61 long again.
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("…");
}

void fail(const QString& field) {
    throw ManifestException(QStringLiteral("Die Sicherung enthält keinen gültigen Wert für „") +
                            field + QStringLiteral("“."));
}

namespace {

// The returned reference points into parent, which therefore has to outlive it.
const ordered_json& member(const ordered_json& parent, const char* field) {
    if (!parent.is_object())
        fail(QString::fromUtf8(field));
    const auto it = parent.find(field);
    if (it == parent.end())
        fail(QString::fromUtf8(field));
    return *it;
}

std::optional<qint64> asInteger(const ordered_json& value) {
    // The unsigned case comes first because is_number_integer is true for unsigned numbers too;
    // 2^63 read as signed would turn negative. A number with a fraction part, even 3.0, is no
    // integer here.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return qint64(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace

const ordered_json& object(const ordered_json& parent, const char* field) {
    const ordered_json& value = member(parent, field);
    if (!value.is_object())
        fail(QString::fromUtf8(field));
    return value;
}

QString string(const ordered_json& parent, const char* field) {
    const ordered_json& value = member(parent, field);
    if (!value.is_string())
        fail(QString::fromUtf8(field));
    return QString::fromStdString(value.get_ref<const std::string&>());
}

qint64 integer(const ordered_json& parent, const char* field) {
    const auto number = asInteger(member(parent, field));
    if (!number)
        fail(QString::fromUtf8(field));
    return *number;
}

std::optional<qint64> optionalInteger(const ordered_json& parent, const char* field) {
    // A parent that is not an object counts as absent, but a member holding null is present and
    // fails.
    if (!parent.is_object() || !parent.contains(field))
        return std::nullopt;
    const auto number = asInteger(parent.at(field));
    if (!number)
        fail(QString::fromUtf8(field));
    return number;
}

} // namespace tervix::json_fields
