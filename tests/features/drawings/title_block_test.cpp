/*
 * Checks how the words on a drawing sheet become its drawing number, part name and material. The
 * sheets are laid out by hand, with y growing upwards; titleBlock() first lets joinWords() merge
 * neighbouring words and put them in reading order, then hands the phrases to readTitleBlock().
 * Gaps and heights therefore decide the results: a value set too close to its label would be
 * merged with it before any field is looked for. The last tests call the label count and the
 * material helpers directly.
 */
#include "features/drawings/domain/title_block.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace tervix {

// Readable failure messages.
inline void PrintTo(const DrawingPage& page, std::ostream* out) {
    *out << page.debugText().toStdString();
}

namespace {

// A cell of height h whose lower left corner is at (x, y).
TextCell at(const QString& text, double x, double y, double w = 40, double h = 10) {
    return {text, x, y, x + w, y + h};
}

// Keeps the order of the cells, so comparing its result checks the reading order as well as the
// texts.
QStringList textsOf(const QList<TextCell>& cells) {
    QStringList texts;
    for (const TextCell& cell : cells)
        texts.append(cell.text);
    return texts;
}

// An A3 sheet lying on its side, in points.
constexpr double kWidth = 1190;
constexpr double kHeight = 842;

// The 1 comes back as the first member of DrawingPage.
DrawingPage titleBlock(const QList<TextCell>& cells) {
    return readTitleBlock(joinWords(cells), 1, kHeight, kWidth);
}

// The gaps of 3 at a height of 10 join the three words. In the second case the gap is only 2, so
// the heights of 10.5 and 15 alone keep the words apart. In the third, A ends at 110 and B starts
// at 118; the blank cell between them must go before gaps are measured, or it would bridge them
// with gaps of 1 and 2.
TEST(JoinWordsTest, JoinsTheWordsOfOnePhraseAndKeepsTallerWordsApart) {
    const QList<TextCell> joined = joinWords({at(QStringLiteral("Zeichnungs"), 100, 100, 50),
                                              at(QStringLiteral(" -Nr. "), 153, 100, 20),
                                              at(QStringLiteral("4711-0815"), 176, 100, 45)});
    ASSERT_EQ(joined.size(), 1);
    // The blanks around -Nr. are trimmed and one blank is put between words, whatever the cells
    // carried themselves.
    EXPECT_EQ(joined[0].text, QStringLiteral("Zeichnungs -Nr. 4711-0815"));
    EXPECT_EQ(joined[0].left, 100);
    // The phrase reaches to the right edge of its last word: 176 + 45.
    EXPECT_EQ(joined[0].right, 221);

    // Heights that differ by 30 % of the taller one: a heading beside a value, not one phrase.
    EXPECT_EQ(textsOf(joinWords({at(QStringLiteral("Welle"), 100, 100, 30, 10.5),
                                 at(QStringLiteral("4711"), 132, 100, 30, 15)})),
              (QStringList{QStringLiteral("Welle"), QStringLiteral("4711")}));
    // A gap of 0.8 times the height parts them too; blank cells are dropped.
    EXPECT_EQ(textsOf(joinWords({at(QStringLiteral("A"), 100, 100, 10),
                                 at(QStringLiteral("  "), 111, 100, 5),
                                 at(QStringLiteral("B"), 118, 100, 10)})),
              (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// The bottoms at 203 and 200 differ by less than half the height of 10, so oben and rechts share a
// line and the left edge orders them, 200 before 300. Mitte and unten have the smallest left edge
// of all, 10, but lie on lower lines and come later.
TEST(JoinWordsTest, ReadsLinesFromTheTopAndEachLineFromTheLeft) {
    const QList<TextCell> joined =
        joinWords({at(QStringLiteral("unten"), 10, 100), at(QStringLiteral("rechts"), 300, 200),
                   at(QStringLiteral("oben"), 200, 203), at(QStringLiteral("Mitte"), 10, 150)});
    EXPECT_EQ(textsOf(joined), (QStringList{QStringLiteral("oben"), QStringLiteral("rechts"),
                                            QStringLiteral("Mitte"), QStringLiteral("unten")}));
}

TEST(JoinWordsTest, OrderIsWellDefinedWhereThePairwiseRuleGoesInACircle) {
    // Pairwise, a and b share a line (a left of b), b and c share a line (b left of c), but c
    // lies more than half a height above a and so comes before it: a < b < c < a. Sorting with
    // that rule is undefined; the order here must not depend on how the cells come in.
    QList<TextCell> cells;
    for (int step = 0; step < 60; ++step) {
        const double x = 10 + step * 60;
        // With a height of 4, half a height is 2: a to b and b to c are 1.5 apart, a to c is 3.
        // The next step starts 12 lower, so its highest cell is still 9 below this a and the steps
        // do not mix.
        const double y = 700 - step * 12;
        // The cells are 8 wide and start 20 apart, which leaves gaps of 12, three times the
        // height. Nothing is joined, so the result must have as many cells as went in.
        cells.append(at(QStringLiteral("a%1").arg(step), x, y, 8, 4));
        cells.append(at(QStringLiteral("b%1").arg(step), x + 20, y + 1.5, 8, 4));
        cells.append(at(QStringLiteral("c%1").arg(step), x + 40, y + 3, 8, 4));
    }
    const QStringList expected = textsOf(joinWords(cells));
    EXPECT_EQ(expected.size(), cells.size());
    // The topmost cell opens the line: c and b on it, a below.
    EXPECT_EQ(expected.mid(0, 3),
              (QStringList{QStringLiteral("b0"), QStringLiteral("c0"), QStringLiteral("a0")}));
    // The fixed seed repeats the same shuffles in each run, so a failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(cells.begin(), cells.end(), random);
        ASSERT_EQ(textsOf(joinWords(cells)), expected);
    }
}

TEST(TitleBlockTest, FindsEachFieldBesideBelowOrInsideItsLabel) {
    // The gaps of 10 and 20 between label and value are at least the height of 10, so joinWords()
    // leaves them as separate cells. The material shares one cell with its label and has to be cut
    // out after the colon.
    const DrawingPage page = titleBlock({
        at(QStringLiteral("Werkstoff: 1.4301"), 900, 40, 90),
        at(QStringLiteral("Benennung"), 900, 80, 50),
        at(QStringLiteral("Flansch"), 960, 80, 40),
        at(QStringLiteral("Zeichnungsnummer"), 900, 120, 80),
        at(QStringLiteral("4711-0815"), 1000, 120, 50),
    });
    EXPECT_EQ(page, (DrawingPage{1, QStringLiteral("4711-0815"), QStringLiteral("Flansch"),
                                 QStringLiteral("1.4301")}));
}

// Deckel stands 10 to the right of the label. Lagerbock ends at 85 + 12 = 97, just under the
// label's lower edge at 100, and is 12 high against the label's 8, which puts it ahead of the cell
// on the right.
TEST(TitleBlockTest, ATallerCellBelowTheLabelIsTriedFirst) {
    const QList<TextCell> cells{at(QStringLiteral("Benennung"), 900, 100, 50, 8),
                                at(QStringLiteral("Deckel"), 960, 100, 30, 8),
                                at(QStringLiteral("Lagerbock"), 902, 85, 60, 12)};
    EXPECT_EQ(titleBlock(cells).partName, QStringLiteral("Lagerbock"));
    // Below but not taller: the right one wins.
    QList<TextCell> flat = cells;
    // Only the height changes, from 12 to 8, so the other result comes from that alone.
    flat[2] = at(QStringLiteral("Lagerbock"), 902, 85, 60, 8);
    EXPECT_EQ(titleBlock(flat).partName, QStringLiteral("Deckel"));
}

TEST(TitleBlockTest, RejectsDrawingNumbersThatAreDatesScalesLengthsOrOfTheWrongSize) {
    struct Case {
        QString value;
        std::optional<QString> expected;
    };
    // A-123 has three digits and fails, A-1234 has four and passes. The date and the 1250 mm have
    // enough digits and are refused for their form. 40 characters (36 + 4) are still accepted, 41
    // are not. In A+711-2 the plus is mended to a 4 before the value is returned.
    const Case cases[] = {
        {QStringLiteral("12.03.2024"), std::nullopt},
        {QStringLiteral("1:2"), std::nullopt},
        {QStringLiteral("1250 mm"), std::nullopt},
        {QStringLiteral("A-123"), std::nullopt},
        {QStringLiteral("A-1234"), QStringLiteral("A-1234")},
        {QStringLiteral("A+711-2"), QStringLiteral("A4711-2")},
        {QString(37, QLatin1Char('X')) + QStringLiteral("1234"), std::nullopt},
        {QString(36, QLatin1Char('X')) + QStringLiteral("1234"),
         QString(36, QLatin1Char('X')) + QStringLiteral("1234")},
    };
    for (const Case& c : cases) {
        // Value and label are both 10 high, so a refused value cannot come back as the text that
        // stands out by its size.
        const DrawingPage page = titleBlock(
            {at(QStringLiteral("Zeichnungsnummer"), 600, 120, 80), at(c.value, 690, 120, 60)});
        EXPECT_EQ(page.drawingNumber, c.expected) << c.value.toStdString();
    }
}

// The value spans 85 to 95: 5 below the material label and 15 above the top of the other label at
// 70. Fields are filled in a fixed order, and a cell once used is gone for the next field.
TEST(TitleBlockTest, OneValueServesOneFieldOnly) {
    // Both labels point at the same cell: the material, read first, takes it.
    const DrawingPage page = titleBlock({at(QStringLiteral("Werkstoff"), 900, 100, 45),
                                         at(QStringLiteral("Zeichnungs-Nr."), 900, 60, 60),
                                         at(QStringLiteral("S235JR 4711"), 905, 85, 60)});
    EXPECT_EQ(page.material, QStringLiteral("S235JR 4711"));
    EXPECT_EQ(page.drawingNumber, std::nullopt);
}

TEST(TitleBlockTest, WithoutLabelsTheBiggestTextInTheCornerIsTheDrawingNumber) {
    // The notes are 10 apart at a height of 10 and stay three cells. With Nabe and the added cell
    // the heights are 10, 10, 10, h and 40, so the median is 10 and the threshold 13, which itself
    // still counts.
    QList<TextCell> cells{at(QStringLiteral("Hinweis"), 800, 40, 40, 10),
                          at(QStringLiteral("gratfrei"), 850, 40, 40, 10),
                          at(QStringLiteral("Ecken"), 900, 40, 40, 10),
                          at(QStringLiteral("Nabe"), 100, 600, 200, 40)};
    // The rules are stricter here than beside a label: five digits instead of four, and the 33
    // characters of the last case are too many although a label would allow 40. 1.4301 has its
    // five digits and fails only as a material.
    const struct Case {
        QString text;
        double height;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("2024-00817"), 13, QStringLiteral("2024-00817")},
        {QStringLiteral("2024-00817"), 12.9, std::nullopt}, // less than 1.3 × the median
        {QStringLiteral("1234"), 20, std::nullopt},         // fewer than 5 digits
        {QStringLiteral("1.4301"), 20, std::nullopt},       // a material
        {QStringLiteral("SN-") + QString(30, QLatin1Char('1')), 20, std::nullopt}, // too long
    };
    for (const Case& c : cases) {
        QList<TextCell> page = cells;
        page.append(at(c.text, 1000, 30, 100, c.height));
        EXPECT_EQ(titleBlock(page).drawingNumber, c.expected) << c.text.toStdString();
    }
    // Outside the lower right corner nothing is taken.
    QList<TextCell> far = cells;
    // Same text, same low position and a height well above 13; only the left edge moves from 1000
    // to 100.
    far.append(at(QStringLiteral("2024-00817"), 100, 30, 100, 20));
    EXPECT_EQ(titleBlock(far).drawingNumber, std::nullopt);
}

// A label counts with a value in its cell (Blatt 1) and with blanks around it. The cells skip
// joinWords() and all lie at one place, so the texts alone decide.
TEST(TitleBlockTest, CountsLabelsOfEveryKind) {
    EXPECT_EQ(countLabels({at(QStringLiteral("Maßstab"), 0, 0), at(QStringLiteral("Blatt 1"), 0, 0),
                           at(QStringLiteral(" Datum "), 0, 0), at(QStringLiteral("Flansch"), 0, 0),
                           at(QStringLiteral("Partner"), 0, 0)}),
              3);
}

TEST(MaterialTest, KnowsMaterialsAndMendsTypicalRecognitionErrors) {
    for (const char* text : {"S235JR", "C45", "EN AW-6082", "GJL-250", "PEEK", "Messing", "1.4301",
                             "AlMgSi1", "42CrMo4", "X5CrNi18-10"})
        EXPECT_TRUE(isMaterial(QString::fromUtf8(text))) << text;
    // PEEKS shows that a known name must be the whole word, and 1.5 that a digit and a dot are not
    // enough for a material number.
    for (const char* text : {"1.5", "S", "Flansch", "PEEKS", "4711"})
        EXPECT_FALSE(isMaterial(QString::fromUtf8(text))) << text;

    // Five digits get their dot after the first one; the six digits of 143011 below fit no
    // material number and stay as they are.
    EXPECT_EQ(fixOcrMaterial(QStringLiteral("14301")), QStringLiteral("1.4301"));
    EXPECT_EQ(fixOcrMaterial(QStringLiteral("1,4301")), QStringLiteral("1.4301"));
    EXPECT_EQ(fixOcrMaterial(QStringLiteral("AIMgSi1")), QStringLiteral("AlMgSi1"));
    EXPECT_EQ(fixOcrMaterial(QStringLiteral("143011")), QStringLiteral("143011"));

    EXPECT_EQ(fixOcrDigits(QStringLiteral("A+711")), QStringLiteral("A4711"));
    // After a 1 the plus takes the 1 with it, so the result is one character shorter. After
    // another digit, as in 3+5, or doubled, the plus stays.
    EXPECT_EQ(fixOcrDigits(QStringLiteral("1+5")), QStringLiteral("45"));
    EXPECT_EQ(fixOcrDigits(QStringLiteral("3+5")), QStringLiteral("3+5"));
    EXPECT_EQ(fixOcrDigits(QStringLiteral("A++1")), QStringLiteral("A++1"));
}

// Shows that readTitleBlock() mends the value itself: the caller gets 1.4301 although the sheet
// says 1,4301.
TEST(MaterialTest, ALabelReadByTextRecognitionLeadsToTheMendedMaterial) {
    const DrawingPage page = titleBlock({at(QStringLiteral("Werkstoff"), 900, 100, 45),
                                         at(QStringLiteral("1,4301"), 950, 100, 30)});
    EXPECT_EQ(page.material, QStringLiteral("1.4301"));
}

} // namespace
} // namespace tervix
