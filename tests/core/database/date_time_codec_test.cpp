/*
 * Pins down the stored text form of dates and times in both directions. Fixed examples cover
 * writing and reading, a round trip covers local time, and the byte decoders are held against the
 * text decoders, which serve as their reference. The last test compares the byte decoder with
 * QDate's calendar over all four-digit years. Writing reports an unusable value by exception,
 * whereas reading answers an empty optional.
 */
#include "core/database/database_errors.h"
#include "core/database/date_time_codec.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tervix;

namespace {

const QDate day(2025, 3, 14);

TEST(DateTimeCodec, WritesUtcWithZAndOtherValuesWithTheirOffset) {
    struct Case {
        QDateTime value;
        const char* text;
    };
    // The offset is the one in force on that date: Berlin has +01:00 in March and +02:00 in July.
    // A negative offset keeps its minutes, so -(9 * 3600 + 30 * 60) = -34200 seconds becomes
    // "-09:30".
    const QList<Case> cases{
        {QDateTime(day, QTime(7, 15, 30, 5), Qt::UTC), "2025-03-14T07:15:30.005Z"},
        {QDateTime(day, QTime(8, 15, 30), Qt::OffsetFromUTC, 3600),
         "2025-03-14T08:15:30.000 +01:00"},
        {QDateTime(day, QTime(1, 0), Qt::OffsetFromUTC, -(9 * 3600 + 30 * 60)),
         "2025-03-14T01:00:00.000 -09:30"},
        {QDateTime(day, QTime(8, 0), QTimeZone("Europe/Berlin")), "2025-03-14T08:00:00.000 +01:00"},
        {QDateTime(QDate(2025, 7, 1), QTime(8, 0), QTimeZone("Europe/Berlin")),
         "2025-07-01T08:00:00.000 +02:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeDateTime(c.value), QString::fromLatin1(c.text)) << c.text;
}

TEST(DateTimeCodec, OffsetWithSecondsOrInvalidValueCannotBeWritten) {
    // 3601 seconds is one hour and one second, and the written offset has room only for hours and
    // minutes.
    EXPECT_THROW(encodeDateTime(QDateTime(day, QTime(8, 0), Qt::OffsetFromUTC, 3601)),
                 InvalidDataException);
    EXPECT_THROW(encodeDateTime(QDateTime()), InvalidDataException);
}

TEST(DateTimeCodec, ReadsOffsetsAsLocalAndEverythingElseAsUtc) {
    struct Case {
        const char* text;
        QDateTime instant;
        Qt::TimeSpec timeSpec;
    };
    const QDateTime utc(day, QTime(7, 15, 30), Qt::UTC);
    // The first six texts name the same instant: 08:15:30 at +01:00 and 09:15:30 at +02 are both
    // 07:15:30 UTC. In the last one the digits beyond milliseconds are dropped.
    const QList<Case> cases{
        {"2025-03-14T08:15:30.000 +01:00", utc, Qt::LocalTime},
        {"2025-03-14T08:15:30+01:00", utc, Qt::LocalTime},
        {"2025-03-14T08:15:30.000 +0100", utc, Qt::LocalTime},
        {"2025-03-14T09:15:30.000 +02", utc, Qt::LocalTime},
        {"2025-03-14T07:15:30.000Z", utc, Qt::UTC},
        {"2025-03-14T07:15:30.000", utc, Qt::UTC},
        {"2025-03-14 07:15:30", utc, Qt::UTC},
        {"2025-03-14T07:15:30.000123Z", utc, Qt::UTC},
    };
    for (const Case& c : cases) {
        const auto value = decodeDateTime(QString::fromLatin1(c.text));
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.instant) << c.text;
        // QDateTime's == compares instants only, so a value with the wrong time spec would pass
        // the check above.
        EXPECT_EQ(value->timeSpec(), c.timeSpec) << c.text;
    }
    for (const char* bad : {"", "gestern", "2025-13-01T00:00:00Z", "2025-03-14T25:00:00Z"})
        EXPECT_FALSE(decodeDateTime(QString::fromLatin1(bad)).has_value()) << bad;
}

// Holds in whatever zone the machine has. Even where local time equals UTC, the text must carry an
// offset rather than Z, because Z would be read back as Qt::UTC.
TEST(DateTimeCodec, LocalTimesSurviveTheRoundTrip) {
    const QDateTime now(day, QTime(8, 15, 30, 250), Qt::LocalTime);
    const auto back = decodeDateTime(encodeDateTime(now));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, now);
    EXPECT_EQ(back->timeSpec(), Qt::LocalTime);
}

TEST(DateTimeCodec, StoredBytesReadAsTheirText) {
    // The written forms are read from the bytes; everything else goes the way of the text.
    const char* const texts[] = {
        "2025-03-14T08:15:30.000 +01:00",
        "2025-03-14T07:15:30.005Z",
        "2025-03-14T01:00:00.000 -09:30",
        "2025-03-14T08:15:30.000 -00:00",
        "2025-03-14T08:15:30+01:00",
        "2025-03-14 07:15:30",
        "2024-02-29T12:00:00.000Z",
        "2023-02-29T12:00:00.000Z",
        "0000-01-01T00:00:00.000Z",
        "2025-03-14T24:00:00.000Z",
        "2025-03-14T08:60:00.000Z",
        "2025-03-14T08:15:30.000 +01:60",
        "2025-03-14T08:15:30.000+01:00",
        "2025-03-14T08:15:30.000Y",
        "2025-03-14T08:15:30.000 ä1:00",
        "nächste Woche",
        "",
    };
    // Only agreement is checked, not which texts are valid. The list therefore includes near
    // misses such as 29 February 2023, minute 60 and an offset of 01:60. In " ä1:00" the two-byte
    // letter gives the text the byte length of a correct offset, though it is one character
    // shorter.
    for (const char* text : texts) {
        const QByteArray utf8(text);
        const auto fromBytes = decodeDateTimeUtf8(utf8);
        const auto fromText = decodeDateTime(QString::fromUtf8(utf8));
        ASSERT_EQ(fromBytes.has_value(), fromText.has_value()) << text;
        if (fromBytes) {
            EXPECT_EQ(*fromBytes, *fromText) << text;
            EXPECT_EQ(fromBytes->timeSpec(), fromText->timeSpec()) << text;
        }
    }
}

TEST(DateTimeCodec, StoredDateBytesReadAsTheirText) {
    for (const char* text :
         {"2025-03-14", "2024-02-29", "2025-02-29", "0000-01-01", "0001-01-01", "9999-12-31",
          "2025-3-14", "2025-03-14 ", "2025-03-1ä", "2025/03/14", "2025-03-14T00:00", ""}) {
        const QByteArray utf8(text);
        EXPECT_EQ(decodeDateUtf8(utf8), decodeDate(QString::fromUtf8(utf8))) << text;
    }
    // A fixed value as well, because the loop would also pass if both decoders failed in the same
    // way.
    EXPECT_EQ(decodeDateUtf8("2024-02-29"), QDate(2024, 2, 29));
}

// 29 February is accepted in 2000 but not in 1900, and 31 April in no year. Year 0 is rejected
// throughout, since QDate has no such year.
TEST(DateTimeCodec, WrittenFormTakesExactlyTheCalendarsDates) {
    // Month ends, leap days and the first and last years, against QDate's calendar.
    for (int year = 0; year <= 9999; ++year) {
        for (const auto& [month, dayOfMonth] :
             {std::pair{1, 1}, {2, 28}, {2, 29}, {3, 1}, {4, 30}, {4, 31}, {12, 31}}) {
            const QString text = QStringLiteral("%1-%2-%3T23:59:58.999Z")
                                     .arg(year, 4, 10, QLatin1Char('0'))
                                     .arg(month, 2, 10, QLatin1Char('0'))
                                     .arg(dayOfMonth, 2, 10, QLatin1Char('0'));
            const QDate date(year, month, dayOfMonth);
            const auto value = decodeDateTimeUtf8(text.toUtf8());
            // ASSERT ends the test at the first mismatch; the loops make 70,000 combinations, and
            // a systematic error would otherwise flood the output.
            ASSERT_EQ(value.has_value(), date.isValid()) << qPrintable(text);
            if (value) {
                ASSERT_EQ(*value, QDateTime(date, QTime(23, 59, 58, 999), Qt::UTC))
                    << qPrintable(text);
            }
        }
    }
}

} // namespace
