// The recognition answer and its JSON: written whole, read leniently field by field.

#include "features/recognition/domain/recognition.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using Json = nlohmann::ordered_json;

// Json::parse throws on malformed text, so the inputs must be well-formed JSON; just their fields
// may be wrong.
Recognition read(const char* json) {
    return Recognition::fromJson(Json::parse(json));
}

TEST(Recognition, WritesEveryKeyInOrderWithNulls) {
    Recognition recognition;
    recognition.kind = MailKind::order;
    recognition.items.append(RecognizedItem{QStringLiteral("Flansch"), std::nullopt, 12,
                                            QStringLiteral("1.4301"), QDate(2025, 3, 5)});
    recognition.attachmentDueDate = QDate(2025, 4, 1);
    // ordered_json keeps the order in which keys were inserted, so the dump can be compared as one
    // string. Unset values must appear as null and not be left out.
    EXPECT_EQ(recognition.toJson().dump(),
              R"({"kind":"order","customer":null,"items":[{"partName":"Flansch",)"
              R"("drawingNumber":null,"quantity":12,"material":"1.4301","dueDate":"2025-03-05"}],)"
              R"("attachmentQuantity":null,"attachmentDueDate":"2025-04-01","summary":null})");
    EXPECT_EQ(Recognition::fromJson(recognition.toJson()), recognition);
}

TEST(Recognition, ReadsKindsByTheirExactName) {
    // MailKind::other doubles as the fallback: a wrong case, a number in place of the name and a
    // missing key all end there instead of failing.
    const struct {
        const char* json;
        MailKind kind;
    } cases[] = {
        {R"({"kind":"order"})", MailKind::order}, {R"({"kind":"inquiry"})", MailKind::inquiry},
        {R"({"kind":"other"})", MailKind::other}, {R"({"kind":"ORDER"})", MailKind::other},
        {R"({"kind":1})", MailKind::other},       {R"({})", MailKind::other}};
    for (const auto& c : cases)
        EXPECT_EQ(read(c.json).kind, c.kind) << c.json;
    EXPECT_EQ(mailKindLabel(MailKind::order), QStringLiteral("Bestellung"));
    EXPECT_EQ(mailKindLabel(MailKind::inquiry), QStringLiteral("Anfrage"));
    EXPECT_EQ(mailKindLabel(MailKind::other), QStringLiteral("Kein Auftrag"));
}

TEST(Recognition, DropsFieldsThatBreakTheirRule) {
    const Recognition r = read(R"({"kind":"order","customer":"  ","summary":" Kurz ",
        "attachmentQuantity":2.5,"attachmentDueDate":"morgen",
        "items":[{"partName":"  Welle  ","quantity":0,"dueDate":"2025-02-30","material":7},
                 {"partName":"   ","quantity":3},
                 {"quantity":3},
                 "Text",
                 {"partName":"Bolzen","quantity":"2","drawingNumber":" Z-1 ",
                  "dueDate":"2025-03-05T23:30:00+02:00"}]})");
    EXPECT_FALSE(r.customer);
    EXPECT_EQ(r.summary, QStringLiteral("Kurz"));
    EXPECT_FALSE(r.attachmentQuantity);
    EXPECT_FALSE(r.attachmentDueDate);
    // Two of the five entries remain. A blank name, a missing name and a bare string each cost the
    // whole entry, since an item needs a part name.
    ASSERT_EQ(r.items.size(), 2);
    // With a usable name the item stays and loses just its bad fields: quantity 0, the 30th of
    // February and a material given as a number.
    EXPECT_EQ(r.items[0], (RecognizedItem{QStringLiteral("Welle"), std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt}));
    // The quantity "2" is a string and is dropped, while the drawing number is trimmed and the
    // date keeps its day without the time.
    EXPECT_EQ(r.items[1], (RecognizedItem{QStringLiteral("Bolzen"), QStringLiteral("Z-1"),
                                          std::nullopt, std::nullopt, QDate(2025, 3, 5)}));
    // An items value that is no array gives an empty list, even when it is a single well-formed
    // item.
    EXPECT_TRUE(read(R"({"items":{"partName":"Einzeln"}})").items.isEmpty());
    EXPECT_TRUE(read(R"({"items":null})").items.isEmpty());
    EXPECT_EQ(Recognition::fromJson(Json::array()), Recognition());
}

TEST(Recognition, CountsAndDatesFollowTheLenientRules) {
    // A count must be a JSON integer of at least 1 that fits qint64. 2.0 is a floating-point value
    // in JSON and fails although it is whole; 18446744073709551615 is 2^64 - 1 and too large.
    const struct {
        const char* json;
        std::optional<qint64> count;
    } counts[] = {{"1", 1},
                  {"12", 12},
                  {"0", std::nullopt},
                  {"-3", std::nullopt},
                  {"2.0", std::nullopt},
                  {"\"2\"", std::nullopt},
                  {"null", std::nullopt},
                  {"18446744073709551615", std::nullopt}};
    for (const auto& c : counts)
        EXPECT_EQ(lenientCount(Json::parse(c.json)), c.count) << c.json;

    // A time after the date is accepted but must be possible itself: hour 25 rejects the whole
    // value. Dates are not trimmed, and 20250305 counts as a string but not as a number.
    const struct {
        const char* json;
        std::optional<QDate> date;
    } dates[] = {{"\"2025-03-05\"", QDate(2025, 3, 5)},
                 {"\"20250305\"", QDate(2025, 3, 5)},
                 {"\"2025-03-05T10:15:00.123Z\"", QDate(2025, 3, 5)},
                 {"\"2025-03-05 10:15\"", QDate(2025, 3, 5)},
                 {"\"2024-02-29\"", QDate(2024, 2, 29)},
                 {"\"2025-02-29\"", std::nullopt},
                 {"\"2025-03-05T25:00\"", std::nullopt},
                 {"\" 2025-03-05\"", std::nullopt},
                 {"\"05.03.2025\"", std::nullopt},
                 {"20250305", std::nullopt}};
    for (const auto& c : dates)
        EXPECT_EQ(lenientDate(Json::parse(c.json)), c.date) << c.json;
}

} // namespace
} // namespace tervix
