/*
 * Turns lists of drawing pages into JSON text and back, and checks the exact text, the round trip
 * and which input is refused.
 */
#include "features/drawings/domain/drawing_page.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

// Between them the two pages have each optional member once set and once absent; absent ones are
// written as null, not left out.
TEST(DrawingPageTest, WritesEveryPageWithAllFourMembersInOrder) {
    const QList<DrawingPage> pages{
        {1, QStringLiteral("4711-0815"), QStringLiteral("Flansch"), std::nullopt},
        {3, std::nullopt, std::nullopt, QStringLiteral("Messing „CuZn39Pb3“")}};
    const std::string json = drawingPagesToJson(pages);
    EXPECT_EQ(json, "[{\"page\":1,\"drawingNumber\":\"4711-0815\",\"partName\":\"Flansch\","
                    "\"material\":null},{\"page\":3,\"drawingNumber\":null,\"partName\":null,"
                    "\"material\":\"Messing „CuZn39Pb3“\"}]");
    EXPECT_EQ(drawingPagesFromJson(json), pages);
    EXPECT_EQ(drawingPagesToJson({}), "[]");
    EXPECT_TRUE(drawingPagesFromJson("[]").isEmpty());
    EXPECT_EQ(pages[0].debugText(), QStringLiteral("Seite 1: 4711-0815 / Flansch / null"));
}

TEST(DrawingPageTest, ReadsMissingOrOddFieldsAsAbsentButRequiresThePage) {
    EXPECT_EQ(drawingPagesFromJson(R"([{"page":2,"partName":7,"material":"C45"}])"),
              (QList<DrawingPage>{{2, std::nullopt, std::nullopt, QStringLiteral("C45")}}));
    // The page must be a whole number that fits: 4294967297 is 2^32 + 1 and would become page 1 if
    // it were cut to 32 bits.
    for (const char* bad :
         {"", "{}", "null", "[1]", R"([{"partName":"Welle"}])", R"([{"page":"2"}])",
          R"([{"page":2.5}])", R"([{"page":4294967297}])", "[{\"page\":1}"}) {
        EXPECT_THROW(drawingPagesFromJson(bad), DrawingPagesFormatError) << bad;
    }
}

} // namespace
} // namespace tervix
