/*
 * Checks the functions that turn dates, amounts in cents and counts into German text, and the one
 * that reads typed amounts back. Nearly every test runs a table or a short list of expected texts,
 * with the rows picked at the edges: midnight, clock changes, the sign of small amounts, the
 * limits of qint64. Nothing is shared between the tests but the date helper, and the current time
 * is passed in where it matters, so no result depends on the day of the run.
 */
#include "core/formatting.h"

#include <gtest/gtest.h>
#include <limits>

namespace tervix {
namespace {

// Local time, noon unless the test cares about the hour.
QDateTime at(int y, int mo, int d, int h = 12, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

TEST(DaysBetween, CountsCalendarDaysNotHours) {
    struct Case {
        QDateTime a, b;
        qint64 days;
    };
    // Two minutes across midnight count as one day, and almost 24 hours within one date as none.
    // The result is signed, b minus a, so swapped arguments give -1. From 29 March 12:00 to 31
    // March 00:30 only 35.5 hours pass in Berlin, yet the answer is 2; dividing elapsed hours by
    // 24 would give 1.
    const Case cases[] = {
        {at(2025, 3, 10, 23, 59), at(2025, 3, 11, 0, 1), 1},
        {at(2025, 3, 10, 0, 1), at(2025, 3, 10, 23, 59), 0},
        {at(2025, 3, 11, 0, 1), at(2025, 3, 10, 23, 59), -1},
        // Across the change to summer time (30 March 2025 in Berlin) the day has 23 hours.
        {at(2025, 3, 29, 12), at(2025, 3, 31, 0, 30), 2},
        {at(2025, 10, 25, 23, 30), at(2025, 10, 27, 0, 0), 2},
        {at(2024, 2, 28), at(2024, 3, 1), 2},
        {at(2024, 12, 31, 23, 59), at(2025, 1, 1, 0, 0), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daysBetween(c.a, c.b), c.days)
            << c.a.toString().toStdString() << " → " << c.b.toString().toStdString();
}

TEST(DateTexts, WriteTheShopsFormats) {
    EXPECT_EQ(formatDate(at(2025, 3, 5)), QStringLiteral("05.03."));
    EXPECT_EQ(formatFullDate(at(2025, 3, 5)), QStringLiteral("05.03.2025"));
    EXPECT_EQ(isoDate(at(2025, 3, 5)), QStringLiteral("2025-03-05"));
    // The German form leaves a three-digit year as it is, while the ISO form pads it to four
    // digits; a five-digit year is written whole.
    EXPECT_EQ(formatFullDate(at(987, 1, 2)), QStringLiteral("02.01.987"));
    EXPECT_EQ(isoDate(at(987, 1, 2)), QStringLiteral("0987-01-02"));
    EXPECT_EQ(isoDate(QDate(12025, 12, 31)), QStringLiteral("12025-12-31"));
}

TEST(DateTexts, WeekdaysStartOnMonday) {
    const QStringList shortNames{"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."};
    const QStringList longNames{"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                "Freitag", "Samstag",  "Sonntag"};
    // A Monday, so index i of both name lists belongs to monday.addDays(i), up to Sunday the 16th.
    const QDate monday(2025, 3, 10);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(weekdayShort(QDateTime(monday.addDays(i), QTime(8, 0))), shortNames.at(i));
        EXPECT_EQ(weekdayLong(monday.addDays(i)), longNames.at(i));
    }
}

TEST(FormatTimestamp, TodayYesterdayOrFullDate) {
    // Ten minutes past midnight: 23:50 lies only 20 minutes back and must still read "gestern".
    // The calendar date decides, not the time passed, and tomorrow gets the full date.
    const QDateTime now = at(2025, 3, 13, 0, 10);
    struct Case {
        QDateTime t;
        const char* text;
    };
    const Case cases[] = {
        {at(2025, 3, 13, 0, 5), "heute 00:05"},      {at(2025, 3, 12, 23, 50), "gestern 23:50"},
        {at(2025, 3, 11, 8, 5), "11.03.2025 08:05"}, {at(2025, 3, 14, 9, 0), "14.03.2025 09:00"},
        {at(2025, 3, 13, 18, 0), "heute 18:00"}, // later today still counts as today
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatTimestamp(c.t, now), QString::fromUtf8(c.text));
}

TEST(Money, FormatsEuroAndInputText) {
    struct Case {
        qint64 cents;
        const char* display;
        const char* input;
    };
    // The smallest value has no positive counterpart in qint64, so a formatter that simply negates
    // the cents would overflow on it.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // For -5 the whole euros are -5 / 100 = 0, which carries no sign, so the minus has to come
    // from the cents. The input text has neither thousands dots nor a euro sign.
    const Case cases[] = {
        {0, "0,00 €", "0,00"},
        {5, "0,05 €", "0,05"},
        {-5, "-0,05 €", "-0,05"},
        {-101, "-1,01 €", "-1,01"},
        {99999, "999,99 €", "999,99"},
        {100000, "1.000,00 €", "1000,00"},
        {123456, "1.234,56 €", "1234,56"},
        {150050, "1.500,50 €", "1500,50"},
        {-123456789, "-1.234.567,89 €", "-1234567,89"},
        {100000000, "1.000.000,00 €", "1000000,00"},
        {max, "92.233.720.368.547.758,07 €", "92233720368547758,07"},
        {min, "-92.233.720.368.547.758,08 €", "-92233720368547758,08"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatEuro(c.cents), QString::fromUtf8(c.display)) << c.cents;
        EXPECT_EQ(euroInputText(c.cents), QString::fromUtf8(c.input)) << c.cents;
    }
}

TEST(Money, ParsesTypedAmounts) {
    struct Case {
        const char* text;
        qint64 cents;
    };
    // A single dot followed by three digits groups thousands ("1.234" is 1234 euros), followed by
    // two it is the decimal point ("1.23" is 123 cents). Where both signs occur, the last one
    // separates the cents.
    const Case cases[] = {
        {"12,5", 1250},
        {"1.234,56", 123456},
        {"1,234.56", 123456},
        {"1.234", 123400},
        {"1.23", 123},
        {"12 €", 1200},
        {"1 234,56", 123456},
        {"0", 0},
        {"  7,05  ", 705},
        {"12€", 1200},
        {"1.234.567,8", 123456780},
        {"92233720368547758,07", std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases) {
        const auto parsed = parseEuro(QString::fromUtf8(c.text));
        // Stops the test here, since reading an empty optional below would be undefined.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.cents) << c.text;
    }
    // Blank input, or a euro sign alone, means no amount and is not an error: an empty optional
    // comes back and nothing is thrown.
    for (const char* empty : {"", "   ", " € "})
        EXPECT_EQ(parseEuro(QString::fromUtf8(empty)), std::nullopt) << empty;
}

TEST(Money, RefusesWhatIsNoAmount) {
    // Unlike "1.234", "1,234" is refused. "92233720368547758,08" is one cent above the largest
    // qint64.
    const char* bad[] = {"1,234",
                         "12.",
                         ",5",
                         "-5",
                         "abc",
                         "1.2.3",
                         "12,345.6,7",
                         "١٢", // digits of another script are not ours
                         "92233720368547758,08",
                         "99999999999999999999",
                         "1e5"};
    for (const char* text : bad) {
        const QString input = QString::fromUtf8(text);
        try {
            parseEuro(input);
            // Reached only if nothing was thrown; the loop still goes on to the remaining texts.
            ADD_FAILURE() << "accepted " << text;
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Kein gültiger Betrag: ") + input);
        }
    }
}

TEST(Count, ChoosesTheWordByExactlyOne) {
    const QString one = QStringLiteral("Auftrag");
    const QString many = QStringLiteral("Aufträge");
    EXPECT_EQ(count(1, one, many), QStringLiteral("1 Auftrag"));
    EXPECT_EQ(count(3, one, many), QStringLiteral("3 Aufträge"));
    EXPECT_EQ(count(0, one, many), QStringLiteral("0 Aufträge"));
    EXPECT_EQ(count(-1, one, many), QStringLiteral("-1 Aufträge"));
}

} // namespace
} // namespace tervix
