/*
 * Fixes the comparison keys used to recognise the same name or drawing number in different
 * spellings. archiveKey trims, joins runs of white space into one blank and lower-cases;
 * drawingKey removes white space altogether and upper-cases. Both are tested with value tables, so
 * a new spelling needs just another row.
 */
#include "features/archive/domain/archive_keys.h"

#include <gtest/gtest.h>

using namespace tervix;

namespace {

struct KeyCase {
    const char16_t* input;
    const char16_t* expected;
};

class ArchiveKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ArchiveKeyTest, GivesKey) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(archiveKey(QString::fromUtf16(c.input)), QString::fromUtf16(c.expected));
}

// The second row is already a key and stays unchanged. In the third, the em space and the
// ideographic space between the words shrink to one blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveKeyTest,
    ::testing::Values(KeyCase{u"  Müller   Präzision GmbH ", u"müller präzision gmbh"},
                      KeyCase{u"müller präzision gmbh", u"müller präzision gmbh"},
                      KeyCase{u"\t\n\u00A0Flansch\u2003\u3000DN50\uFEFF", u"flansch dn50"},
                      // U+0085 is trimmed at the ends but is no white space inside a name.
                      KeyCase{u"\u0085A\u0085B\u0085", u"a\u0085b"},
                      KeyCase{u"STRASSE", u"strasse"},
                      // Full mapping: capital I with dot above becomes i and a combining dot.
                      KeyCase{u"\u0130stanbul", u"i\u0307stanbul"},
                      // Final sigma depends on its position in the word.
                      KeyCase{u"ΟΔΟΣ ΣΟΦΙΑΣ", u"οδος σοφιας"}, KeyCase{u"", u""},
                      KeyCase{u"   ", u""}));

// An absent result means that there is no drawing number to compare.
struct DrawingCase {
    std::optional<QString> input;
    std::optional<QString> expected;
};

class DrawingKeyTest : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(DrawingKeyTest, GivesKey) {
    EXPECT_EQ(drawingKey(GetParam().input), GetParam().expected);
}

// Hyphens, slashes and dots are kept, so AB12-3 and AB123 remain different drawings, while "ab
// 12-3" and "AB12-3" are the same one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawingKeyTest,
    ::testing::Values(DrawingCase{std::nullopt, std::nullopt},
                      DrawingCase{QStringLiteral(" \t "), std::nullopt},
                      DrawingCase{QStringLiteral("ab 12-3"), QStringLiteral("AB12-3")},
                      DrawingCase{QStringLiteral("AB12-3"), QStringLiteral("AB12-3")},
                      DrawingCase{QStringLiteral("AB123"), QStringLiteral("AB123")},
                      DrawingCase{QStringLiteral("x/1.2\u00A0b"), QStringLiteral("X/1.2B")},
                      DrawingCase{QStringLiteral("maß-1"), QStringLiteral("MASS-1")}));

TEST(ArchiveKeysTest, CleanOptionalTrimsAndDropsEmpty) {
    EXPECT_EQ(cleanOptional(std::nullopt), std::nullopt);
    // The no-break space counts as white space too, so nothing is left of this text.
    EXPECT_EQ(cleanOptional(QStringLiteral("  \u00A0")), std::nullopt);
    EXPECT_EQ(cleanOptional(QStringLiteral(" 1.4301 ")), QStringLiteral("1.4301"));
}

} // namespace
