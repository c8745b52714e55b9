#pragma once

// How the program writes dates, money and counts, and reads money typed by the user. All of
// these are pure functions of their arguments; date functions use the calendar fields of the
// value they are given (its own time zone).

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <stdexcept>

namespace tervix {

// A text that is not an amount of money. Its message is German and names the input.
class FormatException : public std::runtime_error {
public:
    explicit FormatException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Whole calendar days from the date of a to the date of b (positive when b is later). Time of
// day and changes of daylight saving time do not count.
qint64 daysBetween(const QDateTime& a, const QDateTime& b);
qint64 daysBetween(const QDate& a, const QDate& b);

// "05.03."
QString formatDate(const QDateTime& d);
QString formatDate(const QDate& d);
// "05.03.2025" (the year as it is, not padded)
QString formatFullDate(const QDateTime& d);
QString formatFullDate(const QDate& d);
// "heute 08:05", "gestern 23:50" or "11.03.2025 08:05".
QString formatTimestamp(const QDateTime& t, const QDateTime& now);
// "2025-03-05" (the year padded to four digits)
QString isoDate(const QDateTime& d);
QString isoDate(const QDate& d);
// "Mo." … "So."
QString weekdayShort(const QDateTime& d);
QString weekdayShort(const QDate& d);
// "Montag" … "Sonntag"
QString weekdayLong(const QDateTime& d);
QString weekdayLong(const QDate& d);

// "1.234,56 €", "-0,05 €"; every int64 value, including the smallest, is written correctly.
QString formatEuro(qint64 cents);
// "1234,56", "-1,01": the text an amount field starts with.
QString euroInputText(qint64 cents);
// Cents of a typed amount ("12,5", "1.234,56", "1,234.56", "12 €"); nothing for an empty
// input. Throws FormatException "Kein gültiger Betrag: <input>" for anything else, also for an
// amount too large for 64 bits.
std::optional<qint64> parseEuro(const QString& text);

// "1 Auftrag", "3 Aufträge", "0 Aufträge".
QString count(qint64 n, const QString& one, const QString& many);

} // namespace tervix
