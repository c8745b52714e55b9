/*
 * Writes dates, amounts in cents and counted nouns as text, and turns typed amounts back into
 * cents. The QDateTime overloads reduce their value to its own calendar date and hand over to the
 * QDate versions, so each rule lives in one place. Amounts are split into a sign and an unsigned
 * magnitude before digits are written. parseEuro first settles which separator is the decimal one,
 * then matches the digits and adds them up with overflow checks.
 */
#include "core/formatting.h"

#include <QRegularExpression>
#include <QStringList>
#include <limits>

namespace tervix {

namespace {

// Pads but never cuts: 5 becomes "05", while a longer number keeps all its digits.
QString two(int n) {
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// The magnitude of any int64 value, also of the smallest one, whose negation would overflow.
quint64 magnitude(qint64 value) {
    // Unsigned subtraction wraps by definition, so -5 gives 5 and the smallest int64 gives 2^63.
    return value < 0 ? quint64(0) - quint64(value) : quint64(value);
}

// Written separately because the euro part alone would lose it: -5 cents has 0 euros but must read
// "-0,05".
QString sign(qint64 value) {
    return value < 0 ? QStringLiteral("-") : QString();
}

QString centsPart(quint64 m) {
    return two(int(m % 100));
}

const QStringList& shortNames() {
    // Monday must stay first, since weekdayName indexes with dayOfWeek() - 1.
    static const QStringList names{
        QStringLiteral("Mo."), QStringLiteral("Di."), QStringLiteral("Mi."), QStringLiteral("Do."),
        QStringLiteral("Fr."), QStringLiteral("Sa."), QStringLiteral("So.")};
    return names;
}

const QStringList& longNames() {
    static const QStringList names{QStringLiteral("Montag"),   QStringLiteral("Dienstag"),
                                   QStringLiteral("Mittwoch"), QStringLiteral("Donnerstag"),
                                   QStringLiteral("Freitag"),  QStringLiteral("Samstag"),
                                   QStringLiteral("Sonntag")};
    return names;
}

QString weekdayName(const QStringList& names, const QDate& d) {
    const int day = d.dayOfWeek(); // Monday 1 … Sunday 7; 0 for an invalid date
    return day >= 1 && day <= 7 ? names.at(day - 1) : QString();
}

} // namespace

qint64 daysBetween(const QDate& a, const QDate& b) {
    return a.daysTo(b);
}

qint64 daysBetween(const QDateTime& a, const QDateTime& b) {
    return daysBetween(a.date(), b.date());
}

QString formatDate(const QDate& d) {
    return two(d.day()) + QLatin1Char('.') + two(d.month()) + QLatin1Char('.');
}
QString formatDate(const QDateTime& d) {
    return formatDate(d.date());
}

QString formatFullDate(const QDate& d) {
    return formatDate(d) + QString::number(d.year());
}
QString formatFullDate(const QDateTime& d) {
    return formatFullDate(d.date());
}

QString formatTimestamp(const QDateTime& t, const QDateTime& now) {
    const QTime time = t.time();
    const QString clock = two(time.hour()) + QLatin1Char(':') + two(time.minute());
    // A t on a later day than now gives a negative count and so gets the full date.
    switch (daysBetween(t, now)) {
    case 0:
        return QStringLiteral("heute ") + clock;
    case 1:
        return QStringLiteral("gestern ") + clock;
    default:
        return formatFullDate(t) + QLatin1Char(' ') + clock;
    }
}

QString isoDate(const QDate& d) {
    const int year = d.year();
    // Widened before negating, as the smallest int has no positive counterpart. The sign stays out
    // of the padding: -44 becomes "-0044".
    const QString digits = QString::number(year < 0 ? -qint64(year) : qint64(year))
                               .rightJustified(4, QLatin1Char('0'));
    return (year < 0 ? QStringLiteral("-") : QString()) + digits + QLatin1Char('-') +
           two(d.month()) + QLatin1Char('-') + two(d.day());
}
QString isoDate(const QDateTime& d) {
    return isoDate(d.date());
}

QString weekdayShort(const QDate& d) {
    return weekdayName(shortNames(), d);
}
QString weekdayShort(const QDateTime& d) {
    return weekdayShort(d.date());
}
QString weekdayLong(const QDate& d) {
    return weekdayName(longNames(), d);
}
QString weekdayLong(const QDateTime& d) {
    return weekdayLong(d.date());
}

QString formatEuro(qint64 cents) {
    const quint64 m = magnitude(cents);
    const QString euros = QString::number(m / 100);
    QString grouped;
    grouped.reserve(euros.size() + euros.size() / 3);
    for (qsizetype i = 0; i < euros.size(); ++i) {
        // A dot goes before a digit when the digits left, itself included, are a multiple of
        // three: "1234567" gets dots at i = 1 and i = 4. The i > 0 test keeps "123" from starting
        // with one.
        if (i > 0 && (euros.size() - i) % 3 == 0)
            grouped += QLatin1Char('.');
        grouped += euros.at(i);
    }
    return sign(cents) + grouped + QLatin1Char(',') + centsPart(m) + QStringLiteral(" €");
}

QString euroInputText(qint64 cents) {
    const quint64 m = magnitude(cents);
    return sign(cents) + QString::number(m / 100) + QLatin1Char(',') + centsPart(m);
}

std::optional<qint64> parseEuro(const QString& text) {
    QString s = text;
    s.remove(QChar(0x20AC));
    s.remove(QLatin1Char(' '));
    // Trimming comes after the euro sign is gone, so a no-break space that stood before it is now
    // at the end and is dropped too.
    s = s.trimmed();
    if (s.isEmpty())
        return std::nullopt;

    const qsizetype c = s.lastIndexOf(QLatin1Char(','));
    const qsizetype p = s.lastIndexOf(QLatin1Char('.'));
    if (c >= 0 && p >= 0) {
        // With both separators present, the later one is the decimal: "1.234,56" and "1,234.56"
        // both become "1234.56".
        if (c > p) {
            s.remove(QLatin1Char('.'));
            s.replace(QLatin1Char(','), QLatin1Char('.'));
        } else {
            s.remove(QLatin1Char(','));
        }
    } else if (c >= 0) {
        s.replace(QLatin1Char(','), QLatin1Char('.'));
    } else if (p >= 0 && s.count(QLatin1Char('.')) == 1 && s.size() - p - 1 == 3) {
        s.remove(p, 1);
    }

    const auto fail = [&text]() -> FormatException {
        return FormatException(QStringLiteral("Kein gültiger Betrag: ") + text);
    };
    static const QRegularExpression amount(QStringLiteral("^([0-9]+)(?:\\.([0-9]{1,2}))?$"));
    const QRegularExpressionMatch match = amount.match(s);
    if (!match.hasMatch())
        throw fail();

    // Checked arithmetic: an amount beyond the int64 range is no amount, not a wrapped number.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 euros = 0;
    for (const QChar digit : match.captured(1)) {
        const int d = digit.unicode() - '0';
        // Tests before multiplying, since signed overflow is undefined: euros * 10 + d fits
        // exactly when euros <= (max - d) / 10.
        if (euros > (max - d) / 10)
            throw fail();
        euros = euros * 10 + d;
    }
    // Padding on the right makes "5" mean 50 cents, and a missing fraction becomes "00".
    const QString fraction = match.captured(2).leftJustified(2, QLatin1Char('0'));
    const qint64 cents = fraction.toInt();
    if (euros > (max - cents) / 100)
        throw fail();
    return euros * 100 + cents;
}

QString count(qint64 n, const QString& one, const QString& many) {
    // Only exactly 1 takes the singular; 0 and -1 take many.
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

} // namespace tervix
