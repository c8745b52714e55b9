/*
 * Checks the byte format of ValueCodec and the LinkMap behaviour that goes with it. Fixed vectors
 * pin the encoding of each kind, round trips compare decoded values with the originals, and
 * malformed or too deeply nested input has to end in the expected exception and message. The
 * helpers turn hex into bytes and errors into text, and build nested lists. The tests share no
 * state, so their order does not matter.
 */
#include "features/devices/link/link_exception.h"
#include "features/devices/link/value_codec.h"
#include "link_value_printer.h"

#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

using namespace tervix;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Input that decodes without an error gives a placeholder text that equals none of the expected
// messages, so a missing error fails the comparison.
QString decodeError(const QByteArray& bytes) {
    try {
        ValueCodec::decode(bytes);
    } catch (const LinkFormatError& error) {
        return error.message();
    }
    return QStringLiteral("(kein Fehler)");
}

// Depth counts the lists around the number: nested(0) is 7 and nested(2) is [[7]].
LinkValue nested(int depth) {
    LinkValue value = LinkValue(qint64(7));
    for (int i = 0; i < depth; ++i)
        value = LinkValue(LinkList{value});
    return value;
}

} // namespace

TEST(ValueCodecTest, EncodesEachKindWithItsTagAndBigEndianBody) {
    struct Case {
        LinkValue value;
        const char* bytes;
    };
    // Numbers have a body of eight bytes; text, bytes, lists and maps start theirs with a
    // four-byte count. For text it counts UTF-8 bytes, not characters: "ä" gives 2, then c3 a4.
    // Map keys are written as text values with their own tag.
    const std::vector<Case> cases = {
        {LinkValue(), "00"},
        {LinkValue(true), "01"},
        {LinkValue(false), "02"},
        {LinkValue(1), "030000000000000001"},
        {LinkValue(qint64(-2)), "03fffffffffffffffe"},
        {LinkValue(1.0), "043ff0000000000000"},
        {LinkValue(QStringLiteral("ä")), "0500000002c3a4"},
        {LinkValue(QString()), "0500000000"},
        {LinkValue(QByteArray("\x01\x02", 2)), "06000000020102"},
        {LinkValue(LinkList{LinkValue(true), LinkValue()}), "07000000020100"},
        {LinkValue(LinkMap()), "0800000000"},
        {LinkValue(LinkMap{{QStringLiteral("a"), LinkValue(false)}}), "0800000001050000000161"
                                                                      "02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueCodec::encode(c.value).toHex(), QByteArray(c.bytes)) << c.bytes;
}

TEST(ValueCodecTest, DecodesWhatItEncodes) {
    const LinkValue value(LinkList{
        LinkValue(),
        LinkValue(true),
        LinkValue(std::numeric_limits<qint64>::min()),
        LinkValue(-0.5),
        LinkValue(std::nan("")),
        LinkValue(QString()),
        // A leading byte-order mark and a character outside the BMP stay as they are.
        LinkValue(QString::fromUtf8("\xEF\xBB\xBFÖl 😀")),
        LinkValue(QByteArray()),
        LinkValue(QByteArray(300, '\xff')),
        LinkValue(LinkMap{{QStringLiteral("z"), LinkValue(LinkList{})},
                          {QStringLiteral("a"), LinkValue(LinkMap{{QStringLiteral("x"), 1}})}}),
    });
    const LinkValue back = ValueCodec::decode(ValueCodec::encode(value));
    // The list contains a NaN, so this holds only if LinkValue counts two NaNs as equal, unlike a
    // plain comparison of doubles.
    EXPECT_TRUE(back == value);
    // Element 9 is the map. "z" was put in before "a", so finding it first shows that insertion
    // order is kept and keys are not sorted.
    EXPECT_EQ(back.asList()->at(9).asMap()->entries().front().first, QStringLiteral("z"));
}

TEST(ValueCodecTest, MalformedInputIsAFormatError) {
    struct Case {
        QByteArray bytes;
        const char* message;
    };
    // Promises 4294967295 elements and ends right after the count.
    QByteArray shortList = hex("07ffffffff");
    // "0100" is a complete true with a byte left over. The map case has an integer as its key. In
    // the UTF-8 cases, c3 lacks a valid continuation byte and ed a0 80 encodes the surrogate
    // U+D800.
    const std::vector<Case> cases = {
        {QByteArray(), "Daten zu kurz"},
        {hex("0100"), "Daten zu lang"},
        {hex("09"), "Unbekannter Typ 9"},
        {hex("ff"), "Unbekannter Typ 255"},
        {hex("03000000"), "Daten zu kurz"},
        {hex("05000000"), "Daten zu kurz"},
        // The count promises more bytes than follow: refused before anything is allocated.
        {hex("05ffffffff41"), "Daten zu kurz"},
        {hex("06fffffff0"), "Daten zu kurz"},
        {shortList, "Daten zu kurz"},
        {hex("080000000103000000000000000100"), "Schlüssel"},
        {hex("0500000002c328"), "Ungültiges UTF-8"},
        {hex("0500000003eda080"), "Ungültiges UTF-8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeError(c.bytes), QString::fromUtf8(c.message)) << c.bytes.toHex().data();
}

TEST(ValueCodecTest, NestingIsBoundedInBothDirections) {
    const LinkValue deepest = nested(ValueCodec::maxDepth);
    EXPECT_TRUE(ValueCodec::decode(ValueCodec::encode(deepest)) == deepest);

    QByteArray tooDeep;
    // Running up to and including maxDepth writes maxDepth + 1 list headers around a null, one
    // more than the deepest value accepted above.
    for (int i = 0; i <= ValueCodec::maxDepth; ++i)
        tooDeep += hex("0700000001");
    tooDeep += hex("00");
    EXPECT_EQ(decodeError(tooDeep), QStringLiteral("Zu tief verschachtelt"));
    // A stack-exhausting depth is refused the same way.
    EXPECT_EQ(decodeError(hex("0700000001").repeated(100000) + hex("00")),
              QStringLiteral("Zu tief verschachtelt"));
    try {
        // Encoding reports the excess as LinkArgumentError, not as the LinkFormatError of
        // decoding; reaching the next line means nothing was thrown.
        ValueCodec::encode(nested(ValueCodec::maxDepth + 1));
        ADD_FAILURE();
    } catch (const LinkArgumentError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Nicht übertragbar: ")));
    }
}

TEST(ValueCodecTest, RepeatedMapKeysKeepTheirFirstPlaceAndLaterValue) {
    // {"a": 1, "b": 2, "a": 3}
    const QByteArray bytes = hex("0800000003"
                                 "050000000161"
                                 "030000000000000001"
                                 "050000000162"
                                 "030000000000000002"
                                 "050000000161"
                                 "030000000000000003");
    // The map is copied within this statement, while the decoded temporary it comes from still
    // exists.
    const LinkMap map = *ValueCodec::decode(bytes).asMap();
    ASSERT_EQ(map.size(), 2);
    // The third entry replaces the value of "a" without moving it behind "b".
    EXPECT_EQ(map.entries()[0].first, QStringLiteral("a"));
    EXPECT_EQ(*map.entries()[0].second.asInt(), 3);
    EXPECT_EQ(*map.value(QStringLiteral("b")).asInt(), 2);
}

TEST(ValueCodecTest, LongMapsFindAndReplaceEveryKey) {
    // Past a few entries a map looks keys up through its index; order and values stay the same.
    LinkMap map;
    // Each of the 20 keys is set twice: "5" gets 5 and later 25, which is why i + 20 is expected
    // below.
    for (int i = 0; i < 40; ++i)
        map.insert(QString::number(i % 20), LinkValue(i));
    ASSERT_EQ(map.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(map.entries()[std::size_t(i)].first, QString::number(i));
        EXPECT_EQ(*map.value(QString::number(i)).asInt(), i + 20);
    }
    // The keys end at "19", so this one must be reported as missing.
    EXPECT_FALSE(map.contains(QStringLiteral("20")));
    const LinkMap back = *ValueCodec::decode(ValueCodec::encode(LinkValue(map))).asMap();
    EXPECT_TRUE(back == map);
}
