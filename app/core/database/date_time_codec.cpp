#include "core/database/date_time_codec.h"

#include "core/database/database_errors.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tervix {

namespace {

QString isoWithoutZone(const QDateTime& value) {
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// The ISO-8601 forms that are read: a date with optional hyphens, optionally a time (T or blank)
// with optional minutes, seconds and fraction, and optionally Z or an offset.
const QRegularExpression& isoPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    return pattern;
}

const QRegularExpression& offsetAtEnd() {
    static const QRegularExpression pattern(QStringLiteral(R"( ?[+-]\d\d(?::?\d\d)?$)"));
    return pattern;
}

// Parses one ISO text: with a zone it gives that instant, without one a local time.
std::optional<QDateTime> parseIso(const QString& text) {
    const auto match = isoPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.captured(1).toInt();
    const QDate date(year, match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid() || date.month() != match.captured(2).toInt() ||
        date.day() != match.captured(3).toInt())
        return std::nullopt;
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (match.hasCaptured(4)) {
        hour = match.captured(4).toInt();
        minute = match.hasCaptured(5) ? match.captured(5).toInt() : 0;
        second = match.hasCaptured(6) ? match.captured(6).toInt() : 0;
        if (match.hasCaptured(7)) {
            QString fraction = match.captured(7).left(3);
            while (fraction.size() < 3)
                fraction += QLatin1Char('0');
            ms = fraction.toInt();
        }
    }
    // 24:00 and leap seconds are not accepted here.
    const QTime time(hour, minute, second, ms);
    if (!time.isValid())
        return std::nullopt;
    if (!match.hasCaptured(8))
        return QDateTime(date, time, Qt::LocalTime);
    if (!match.hasCaptured(9))
        return QDateTime(date, time, Qt::UTC);
    const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
    const int offsetHours = match.captured(10).toInt();
    const int offsetMinutes = match.hasCaptured(11) ? match.captured(11).toInt() : 0;
    if (offsetMinutes > 59)
        return std::nullopt;
    const int offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

// The characters of a QString, and the bytes of a UTF-8 text (the written forms are ASCII).
struct Utf16Chars {
    const QString& text;
    char16_t operator[](int i) const { return text.at(i).unicode(); }
};
struct Utf8Chars {
    QByteArrayView text;
    char16_t operator[](int i) const { return uchar(text[i]); }
};

// The value of `count` decimal digits from `at`, or -1. `text[i]` is the i-th character.
template <typename Text> int digits(const Text& text, int at, int count) {
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to a valid date of the Gregorian calendar.
qint64 daysSinceEpoch(int year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

// An instant of the forms this program writes.
struct WrittenInstant {
    qint64 msecsSinceEpoch;
    bool utc;
};

// The two forms this program writes, read without a regular expression or QDate and QTime (a
// list of thousands of rows reads thousands of them): "yyyy-MM-ddTHH:mm:ss.zzzZ" and the same
// with " ±HH:MM" instead of "Z". Nothing for anything else, which goes the general way; a date or
// time that QDate or QTime would not take is not taken here either.
template <typename Text> std::optional<WrittenInstant> writtenForm(const Text& text, int length) {
    if ((length != 24 && length != 30) || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' ||
        text[13] != u':' || text[16] != u':' || text[19] != u'.')
        return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2),
              second = digits(text, 17, 2), ms = digits(text, 20, 3);
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A field that is not all digits reads as -1, which these checks refuse; there is no year 0.
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > monthDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0)
        return std::nullopt;
    const qint64 local = daysSinceEpoch(year, month, day) * 86'400'000 +
                         ((hour * 60 + minute) * 60 + second) * qint64(1000) + ms;
    if (length == 24) {
        if (text[23] != u'Z')
            return std::nullopt;
        return WrittenInstant{local, true};
    }
    const char16_t sign = text[24];
    if (text[23] != u' ' || (sign != u'+' && sign != u'-') || text[27] != u':')
        return std::nullopt;
    const int offsetHours = digits(text, 25, 2), offsetMinutes = digits(text, 28, 2);
    if (offsetHours < 0 || offsetMinutes < 0 || offsetMinutes > 59)
        return std::nullopt;
    const int offset = (sign == u'-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return WrittenInstant{local - offset * qint64(1000), false};
}

// A UTC value stays UTC, one with an offset is turned into local time.
QDateTime fromWritten(const WrittenInstant& instant) {
    return QDateTime::fromMSecsSinceEpoch(instant.msecsSinceEpoch,
                                          instant.utc ? Qt::UTC : Qt::LocalTime);
}

} // namespace

QString encodeDateTime(const QDateTime& value) {
    if (!value.isValid())
        throw InvalidDataException(QStringLiteral("Datum"), QStringLiteral("Zeit"),
                                   QStringLiteral("keine gültige Zeitangabe"));
    if (value.timeSpec() == Qt::UTC)
        return isoWithoutZone(value) + QLatin1Char('Z');
    const int offset = value.offsetFromUtc();
    if (offset % 60 != 0)
        throw InvalidDataException(QStringLiteral("Datum"), QStringLiteral("Zeit"),
                                   QStringLiteral("Zeitzonenversatz mit Sekunden"));
    const int absolute = std::abs(offset) / 60;
    return isoWithoutZone(value) + QStringLiteral(" %1%2:%3")
                                       .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                       .arg(absolute / 60, 2, 10, QLatin1Char('0'))
                                       .arg(absolute % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> decodeDateTime(const QString& text) {
    if (const auto written = writtenForm(Utf16Chars{text}, int(text.size())))
        return fromWritten(*written);
    if (offsetAtEnd().match(text).hasMatch()) {
        const auto parsed = parseIso(text);
        if (!parsed)
            return std::nullopt;
        return parsed->toLocalTime();
    }
    const auto parsed = parseIso(text.endsWith(QLatin1Char('Z')) ? text : text + QLatin1Char('Z'));
    if (!parsed)
        return std::nullopt;
    return parsed->toUTC();
}

std::optional<QDateTime> decodeDateTimeUtf8(QByteArrayView utf8) {
    if (const auto written = writtenForm(Utf8Chars{utf8}, int(utf8.size())))
        return fromWritten(*written);
    return decodeDateTime(QString::fromUtf8(utf8));
}

QString encodeDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

namespace {
template <typename Text> std::optional<QDate> calendarDate(const Text& chars, qsizetype size) {
    if (size != 10 || chars[4] != u'-' || chars[7] != u'-')
        return std::nullopt;
    const int year = digits(chars, 0, 4), month = digits(chars, 5, 2), day = digits(chars, 8, 2);
    if (year < 0 || month < 0 || day < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}
} // namespace

std::optional<QDate> decodeDate(const QString& text) {
    return calendarDate(Utf16Chars{text}, text.size());
}

std::optional<QDate> decodeDateUtf8(QByteArrayView utf8) {
    return calendarDate(Utf8Chars{utf8}, utf8.size());
}

} // namespace tervix
