/*
 * Paints order sheets from a fixed sample order and checks what ends up on the pages. sheetFor
 * builds the input, paintOrderSheet turns it into a list of pictures, and texts flattens those
 * into one list of strings in painting order. Checks on the wording look up a label and read the
 * string that follows it. Two tests go further: one measures where each line ends on its page, the
 * other renders a page to pixels.
 */
#include "features/orders/print/order_sheet.h"
#include "print_fakes.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

using namespace sheet_geometry;

// Keeps page order and, within a page, item order. The lookups by "label + 1" depend on this: a
// value has to be painted directly after its label.
QStringList texts(const QList<std::shared_ptr<const SheetPicture>>& pages) {
    QStringList result;
    for (const auto& page : pages) {
        for (const SheetItem& item : page->items()) {
            if (item.kind == SheetItem::Kind::text)
                result.append(item.text.text);
        }
    }
    return result;
}

// Returns a null string when the label is missing or is the last text, so a sheet without the row
// fails the comparison instead of reading past the list.
QString drawingRow(const QList<std::shared_ptr<const SheetPicture>>& pages) {
    const QStringList all = texts(pages);
    const qsizetype label = all.indexOf(QStringLiteral("Zeichnungsdatei"));
    return label >= 0 && label + 1 < all.size() ? all[label + 1] : QString();
}

std::shared_ptr<const SheetDrawing> drawing(const QString& name, int pages) {
    auto d = std::make_shared<SheetDrawing>();
    d->fileName = name;
    d->pageSizes = QList<PdfPageSize>(pages, PdfPageSize{595, 842});
    return d;
}

// The print time is fixed, so the expected header text does not depend on when the test runs. Part
// notes and customer notes stay empty unless a test sets them.
OrderSheet sheetFor(QList<std::shared_ptr<const SheetDrawing>> drawings = {}) {
    OrderSheet sheet;
    sheet.order = sampleOrder();
    sheet.productName = QStringLiteral("Tervix");
    sheet.printedAt = QDateTime(QDate(2026, 5, 20), QTime(7, 45));
    sheet.drawings = std::move(drawings);
    return sheet;
}

TEST(OrderSheet, TheDrawingRowNamesThePageTheDrawingsStartOn) {
    struct Case {
        const char* name;
        QList<std::shared_ptr<const SheetDrawing>> drawings;
        bool follow;
        bool longNotes;
        QString expected;
    };
    // The page named is the number of sheet pages plus one: 1 + 1 = 2, or 2 + 1 = 3 with long
    // notes. "auf" stands for exactly one drawing page in total, "ab" for more, whether from one
    // file or several. When the drawings do not follow the sheet, only the file name remains.
    const std::vector<Case> cases = {
        {"no drawing", {}, true, false, QStringLiteral("keine Zeichnung beim Teil hinterlegt")},
        {"one page",
         {drawing(QStringLiteral("Plan.pdf"), 1)},
         true,
         false,
         QStringLiteral("Plan.pdf – auf Seite 2")},
        {"several pages",
         {drawing(QStringLiteral("Plan.pdf"), 3)},
         true,
         false,
         QStringLiteral("Plan.pdf – ab Seite 2")},
        {"two drawings",
         {drawing(QStringLiteral("A.pdf"), 1), drawing(QStringLiteral("B.pdf"), 1)},
         true,
         false,
         QStringLiteral("A.pdf, B.pdf – ab Seite 2")},
        {"sheet alone",
         {drawing(QStringLiteral("Plan.pdf"), 1)},
         false,
         false,
         QStringLiteral("Plan.pdf")},
        {"sheet of two pages",
         {drawing(QStringLiteral("Plan.pdf"), 1)},
         true,
         true,
         QStringLiteral("Plan.pdf – auf Seite 3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderSheet sheet = sheetFor(c.drawings);
        if (c.longNotes)
            sheet.partNotes =
                QStringList(60, QStringLiteral("Eine Zeile der Notizen")).join(QLatin1Char('\n'));
        const auto pages = paintOrderSheet(sheet, c.follow);
        EXPECT_EQ(drawingRow(pages), c.expected);
        // Confirms that 60 note lines really fill two pages; the expected "Seite 3" rests on that.
        if (c.longNotes) {
            EXPECT_EQ(pages.size(), 2);
        }
    }
}

TEST(OrderSheet, HeaderFactsAndSectionsOnlyWithContent) {
    OrderSheet sheet = sheetFor();
    sheet.order.dueDate.reset();
    sheet.order.notes = QStringLiteral("  erste Zeile\n\ndritte Zeile  ");
    const auto pages = paintOrderSheet(sheet, false);
    ASSERT_EQ(pages.size(), 1);
    const QStringList all = texts(pages);
    EXPECT_TRUE(all.contains(QStringLiteral("Tervix · Auftrag")));
    // The number is the last six characters of the sample order's id in capitals: "…2e3f4a5b"
    // gives "3F4A5B".
    EXPECT_TRUE(all.contains(QStringLiteral("gedruckt heute 07:45 · Nr. 3F4A5B")));
    EXPECT_EQ(all[all.indexOf(QStringLiteral("Liefertermin")) + 1], QStringLiteral("–"));
    EXPECT_EQ(all[all.indexOf(QStringLiteral("Stückzahl")) + 1], QStringLiteral("24"));
    EXPECT_FALSE(all.contains(QStringLiteral("Notizen zum Teil")));
    EXPECT_FALSE(all.contains(QStringLiteral("Notizen zum Kunden")));
    EXPECT_FALSE(all.contains(QStringLiteral("NC-Programme")));
    // The empty line in the middle keeps its height as a blank line.
    const qsizetype notes = all.indexOf(QStringLiteral("Notizen"));
    EXPECT_EQ(all.mid(notes + 1, 3),
              QStringList({QStringLiteral("erste Zeile"), QStringLiteral(" "),
                           QStringLiteral("dritte Zeile")}));
}

TEST(OrderSheet, AParagraphTallerThanAPageBreaksBetweenItsLines) {
    OrderSheet sheet = sheetFor();
    QStringList lines;
    for (int i = 1; i <= 150; ++i)
        lines.append(QStringLiteral("Zeile %1").arg(i));
    sheet.customerNotes = lines.join(QLatin1Char('\n'));
    const auto pages = paintOrderSheet(sheet, false);
    ASSERT_GE(pages.size(), 3);
    // Every line is painted once, and none runs past the bottom limit.
    QStringList painted;
    for (const auto& page : pages) {
        for (const SheetItem& item : page->items()) {
            if (item.kind == SheetItem::Kind::text &&
                item.text.text.startsWith(QStringLiteral("Zeile "))) {
                painted.append(item.text.text);
                // The position is the top of the text, so adding the laid-out height gives its
                // lower edge. The 0.01 absorbs floating-point rounding.
                EXPECT_LE(item.at.y() + layOutSheetText(item.text).height, kBottom + 0.01)
                    << item.text.text.toStdString();
            }
        }
    }
    // Comparing whole lists catches lost, repeated and reordered lines at the page breaks.
    EXPECT_EQ(painted, lines);
}

TEST(OrderSheet, RasterisesOntoWhiteAtTheRequestedResolution) {
    const auto pages = paintOrderSheet(sheetFor(), false);
    const RasterImage image = await(renderSheetPage(pages.first(), 300));
    // A4 is 210 × 297 mm; at 300 dpi that is 2480.3 × 3507.9, rounded to whole pixels. With four
    // bytes per pixel the buffer holds 34,799,360 bytes.
    EXPECT_EQ(image.width, 2480);
    EXPECT_EQ(image.height, 3508);
    ASSERT_EQ(image.pixels.size(), qsizetype(2480) * 3508 * 4);
    EXPECT_EQ(image.pixels.left(4), QByteArray("\xff\xff\xff\xff", 4));
    // Dividing the page height by 72 turns points into inches, so this resolution yields a picture
    // 1100 pixels high. The width follows from the A4 ratio: 1100 × 210 / 297 = 777.8, rounded to
    // 778.
    const RasterImage preview = await(renderSheetPage(pages.first(), 1100 / (kPageHeight / 72)));
    EXPECT_EQ(preview.width, 778);
    EXPECT_EQ(preview.height, 1100);
}

} // namespace
} // namespace tervix
