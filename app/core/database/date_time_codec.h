#pragma once

// How date-times are stored as text.
//  - A UTC value: ISO-8601 with milliseconds and "Z" ("2025-03-14T07:15:30.000Z").
//  - Any other value: ISO-8601 without zone, a blank and its offset from UTC as ±HH:MM
//    ("2025-03-14T08:15:30.000 +01:00"). An offset with a seconds part cannot be stored.
//  - Reading: a text that ends in an offset (optional blank, sign, two hour digits, optionally
//    an optional colon and two minute digits) is parsed and turned into local time; any other
//    text is taken as UTC ("Z" added when missing). Qt keeps milliseconds: microseconds in a
//    stored text are dropped when reading.

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

namespace tervix {

// Throws InvalidDataException for an invalid value or an offset with seconds.
QString encodeDateTime(const QDateTime& value);
// Nothing when the text is not a date-time.
std::optional<QDateTime> decodeDateTime(const QString& text);
// The same for the UTF-8 bytes of a stored text (a column as a statement gives it): the forms this
// program writes are read from the bytes, without making a QString of them first.
std::optional<QDateTime> decodeDateTimeUtf8(QByteArrayView utf8);
// A calendar date as it is stored, "yyyy-MM-dd" (also how a QDate argument is bound).
QString encodeDate(const QDate& date);
// A stored calendar date "yyyy-MM-dd"; nothing for any other text.
std::optional<QDate> decodeDate(const QString& text);
// The same for the UTF-8 bytes of a stored text.
std::optional<QDate> decodeDateUtf8(QByteArrayView utf8);

} // namespace tervix
