/*
 * Checks how an order becomes printed pages, in three stages: collecting the order, its files and
 * notes into a sheet, planning paper and orientation for each page, and drawing a planned page as
 * an image. The planning tests need no files, just page sizes and empty pictures. The collecting
 * and drawing tests use small generated PDFs, and a fake source stands in for the stored data.
 * Page sizes are in PDF points, 72 to the inch.
 */
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"
#include "features/orders/print/order_sheet.h"
#include "print_fakes.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// Carries no PDF bytes, because planning looks at the name and the page sizes alone.
std::shared_ptr<const SheetDrawing> drawing(const QString& name, QList<PdfPageSize> sizes) {
    auto d = std::make_shared<SheetDrawing>();
    d->fileName = name;
    d->pageSizes = std::move(sizes);
    return d;
}

// The pictures are empty but separate objects, so a test can tell by pointer which one a planned
// page carries.
QList<std::shared_ptr<const SheetPicture>> pictures(int n) {
    QList<std::shared_ptr<const SheetPicture>> list;
    for (int i = 0; i < n; ++i)
        list.append(std::make_shared<SheetPicture>());
    return list;
}

struct PlanCase {
    const char* name;
    PdfPageSize size;
    DrawingFormat format;
    bool printerA3;
    Paper paper;
    bool landscape;
};

TEST(OrderPrinterPlan, ChoosesPaperAndOrientationPerDrawingPage) {
    // 380 mm are 380 / 25.4 × 72 = 1077.165 points, so widths of 1077.17 and 1077.16 lie just
    // either side of the limit. An explicit wish for A3 falls back to A4 if the printer has no A3,
    // and a page is landscape only if it is wider than high.
    const std::vector<PlanCase> cases = {
        {"just over 380 mm, auto, A3 printer",
         {1077.17, 760},
         DrawingFormat::automatic,
         true,
         Paper::a3,
         true},
        {"just over 380 mm, auto, A4 printer",
         {1077.17, 760},
         DrawingFormat::automatic,
         false,
         Paper::a4,
         true},
        {"just under 380 mm, auto",
         {1077.16, 760},
         DrawingFormat::automatic,
         true,
         Paper::a4,
         true},
        {"A4 portrait set to A3", {595, 842}, DrawingFormat::a3, true, Paper::a3, false},
        {"A3 set to A3 without A3", {1191, 842}, DrawingFormat::a3, false, Paper::a4, true},
        {"A3 set to A4", {1191, 842}, DrawingFormat::a4, true, Paper::a4, true},
        {"square is portrait", {500, 500}, DrawingFormat::automatic, true, Paper::a4, false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        OrderSheet sheet;
        sheet.drawings = {drawing(QStringLiteral("Plan.pdf"), {c.size})};
        // A sheet picture is passed although just drawings are asked for; the single resulting
        // page shows that it is left out.
        const QList<PlannedPage> pages =
            OrderPrinter::plan(sheet, pictures(1), PrintContent::drawings, {c.format}, c.printerA3);
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages[0].paper, c.paper);
        EXPECT_EQ(pages[0].landscape, c.landscape);
        EXPECT_EQ(pages[0].label, QStringLiteral("Plan.pdf"));
    }
}

TEST(OrderPrinterPlan, SheetPagesFirstThenDrawingsInOrderWithLabels) {
    OrderSheet sheet;
    sheet.drawings = {drawing(QStringLiteral("A.pdf"), {{595, 842}}),
                      drawing(QStringLiteral("Plan.pdf"), {{595, 842}, {1191, 842}})};
    const auto sheetPages = pictures(2);
    // The formats are given one per drawing, not one per page: two entries serve three drawing
    // pages.
    const QList<PlannedPage> all =
        OrderPrinter::plan(sheet, sheetPages, PrintContent::all,
                           {DrawingFormat::automatic, DrawingFormat::automatic}, true);
    QStringList labels;
    for (const PlannedPage& page : all)
        labels.append(page.label);
    EXPECT_EQ(labels,
              QStringList({QStringLiteral("Auftragsblatt 1"), QStringLiteral("Auftragsblatt 2"),
                           QStringLiteral("A.pdf"), QStringLiteral("Plan.pdf · Seite 1"),
                           QStringLiteral("Plan.pdf · Seite 2")}));
    EXPECT_EQ(all[1].picture, sheetPages[1]);
    // The index counts from 0 within its own drawing, so the fifth page overall has index 1 and
    // the label "Seite 2".
    EXPECT_EQ(all[4].pageIndex, 1);
    EXPECT_EQ(all[4].paper, Paper::a3);

    // The format list may be empty even though the sheet has drawings, because none of them is
    // planned. With a single sheet page the label carries no number.
    const QList<PlannedPage> sheetOnly =
        OrderPrinter::plan(sheet, pictures(1), PrintContent::sheet, {}, true);
    ASSERT_EQ(sheetOnly.size(), 1);
    EXPECT_EQ(sheetOnly[0].label, QStringLiteral("Auftragsblatt"));
    EXPECT_TRUE(
        OrderPrinter::plan(OrderSheet(), pictures(1), PrintContent::drawings, {}, true).isEmpty());
}

class OrderPrinterCollect : public ::testing::Test {
protected:
    // Shared with the printer, so a test can fill it after the printer has been built. It must
    // stay declared first, as the printer is initialised from it.
    std::shared_ptr<FakePrintSource> source = std::make_shared<FakePrintSource>();
    OrderPrinter printer{source, std::make_shared<PdfDrawingReader>(PdfEngine::instance()),
                         QStringLiteral("Tervix"),
                         [] { return QDateTime(QDate(2026, 5, 20), QTime(7, 45)); }};

    // Name and kind are stored apart from the contents and joined by the id, which the unreadable
    // and broken lists use as well.
    void addFile(const QString& id, const QString& name, const QString& kind,
                 QByteArray bytes = {}) {
        source->stored.files.append({id, name, kind});
        source->bytes.insert(id, bytes);
    }
};

TEST_F(OrderPrinterCollect, PrintsPdfDrawingsAndListsEveryOtherFile) {
    const Order order = sampleOrder();
    source->stored.order = order;
    source->stored.partNotes = QStringLiteral("Kanten brechen");
    source->stored.ncPaths = {QStringLiteral("/nc/flansch.nc")};
    // An ending in capitals still counts as PDF. Of the 25 pages only 20 are kept, as the page
    // count below shows.
    addFile(QStringLiteral("1"), QStringLiteral("zeichnung.PDF"), QStringLiteral("drawing"),
            makeTestPdf(QList<QSizeF>(25, QSizeF(595, 842))));
    // From here each file but the last fails for its own reason: not a PDF, a PDF of another kind,
    // unreadable, damaged after a proper header, and a name that is nothing but the ending. None
    // of them may vanish; they are listed as other files.
    addFile(QStringLiteral("2"), QStringLiteral("kontur.dxf"), QStringLiteral("drawing"));
    addFile(QStringLiteral("3"), QStringLiteral("foto.pdf"), QStringLiteral("photo"));
    addFile(QStringLiteral("4"), QStringLiteral("fehlt.pdf"), QStringLiteral("drawing"));
    addFile(QStringLiteral("5"), QStringLiteral("kaputt.pdf"), QStringLiteral("drawing"),
            QByteArray("%PDF-1.4 kaputt"));
    addFile(QStringLiteral("6"), QStringLiteral(".pdf"), QStringLiteral("drawing"));
    addFile(QStringLiteral("7"), QStringLiteral("a-plan.pdf"), QStringLiteral("drawing"),
            makeTestPdf({QSizeF(1191, 842)}));
    source->unreadable = {QStringLiteral("4")};

    const OrderSheet sheet = await(printer.collect(order));
    ASSERT_EQ(sheet.drawings.size(), 2);
    // Added last but listed first: drawings are sorted by name, as are the other files.
    EXPECT_EQ(sheet.drawings[0]->fileName, QStringLiteral("a-plan.pdf"));
    EXPECT_EQ(sheet.drawings[1]->fileName, QStringLiteral("zeichnung.PDF"));
    EXPECT_EQ(sheet.drawings[1]->pageSizes.size(), 20);
    EXPECT_EQ(sheet.otherFiles,
              QStringList({QStringLiteral(".pdf"), QStringLiteral("fehlt.pdf"),
                           QStringLiteral("foto.pdf"), QStringLiteral("kaputt.pdf"),
                           QStringLiteral("kontur.dxf")}));
    EXPECT_EQ(sheet.partNotes, QStringLiteral("Kanten brechen"));
    EXPECT_EQ(sheet.ncPaths, QStringList({QStringLiteral("/nc/flansch.nc")}));
    EXPECT_EQ(sheet.productName, QStringLiteral("Tervix"));
    EXPECT_EQ(sheet.printedAt, QDateTime(QDate(2026, 5, 20), QTime(7, 45)));
}

TEST_F(OrderPrinterCollect, AnOrderWithoutPartHasNoFilesAndTheStoredRowWins) {
    // An order without a part. Notes and a file are put in the source all the same, to show that
    // collecting leaves them out.
    Order given = sampleOrder(false);
    Order stored = given;
    stored.quantity = 99;
    source->stored.order = stored;
    source->stored.partNotes = QStringLiteral("gehört zu keinem Teil");
    addFile(QStringLiteral("1"), QStringLiteral("plan.pdf"), QStringLiteral("drawing"),
            makeTestPdf({QSizeF(595, 842)}));
    const OrderSheet sheet = await(printer.collect(given));
    // The quantity comes from the stored row, not from the order passed in.
    EXPECT_EQ(sheet.order.quantity, 99);
    EXPECT_TRUE(sheet.drawings.isEmpty());
    EXPECT_TRUE(sheet.otherFiles.isEmpty());
    EXPECT_FALSE(sheet.partNotes.has_value());
}

TEST_F(OrderPrinterCollect, AFailureOtherThanAnUnreadableFileEndsCollecting) {
    source->stored.order = sampleOrder();
    addFile(QStringLiteral("1"), QStringLiteral("plan.pdf"), QStringLiteral("drawing"));
    // Unlike an unreadable file, which is merely listed, this failure has to reach the caller, so
    // no incomplete sheet is returned.
    source->broken = {QStringLiteral("1")};
    EXPECT_THROW(await(printer.collect(sampleOrder())), PrintError);
}

TEST_F(OrderPrinterCollect, DrawsSheetAndDrawingPages) {
    OrderSheet sheet;
    sheet.order = sampleOrder();
    auto d = std::make_shared<SheetDrawing>();
    d->fileName = QStringLiteral("plan.pdf");
    d->bytes = makeTestPdf({QSizeF(595, 842), QSizeF(2384, 3370)});
    d->pageSizes = {{595, 842}, {2384, 3370}};
    sheet.drawings = {d};
    const QList<PlannedPage> pages = OrderPrinter::plan(
        sheet, paintOrderSheet(sheet, true), PrintContent::all, {DrawingFormat::automatic}, true);
    ASSERT_EQ(pages.size(), 3);

    const PrinterPage sheetPage = await(printer.draw(pages[0], 300));
    // A4 is 210 by 297 mm, which at 300 dpi gives 2480 by 3508 pixels.
    EXPECT_EQ(sheetPage.image.width, 2480);
    EXPECT_EQ(sheetPage.image.height, 3508);
    EXPECT_FALSE(sheetPage.bgra);

    const PrinterPage a4 = await(printer.draw(pages[1], 300));
    // 595 points at 300 dpi are 2479.2 pixels, hence the tolerance of one.
    EXPECT_NEAR(a4.image.width, 2479, 1);
    EXPECT_TRUE(a4.bgra);

    // An A0 page on A3 at 240 dpi is rendered as fine as A3 paper takes it, not at its own size.
    const PrinterPage a0 = await(printer.draw(pages[2], 240));
    EXPECT_EQ(a0.paper, Paper::a3);
    // A3 is 420 mm high, or 3969 pixels at 240 dpi. At its own size the page would need 3370 / 72
    // × 240, about 11233 pixels.
    EXPECT_LE(a0.image.height, 3969);
    EXPECT_GE(a0.image.height, 3960);

    PlannedPage broken = pages[1];
    // A copy, so the planned pages keep their intact drawing. Only the bytes are replaced, which
    // lets the failure arise when the page is rendered.
    auto bad = std::make_shared<SheetDrawing>(*d);
    bad->bytes = QByteArray("kein PDF");
    broken.drawing = bad;
    // Caught by hand because the message matters too: it has to name the file that could not be
    // printed.
    try {
        await(printer.draw(broken, 300));
        FAIL() << "a page that does not render must fail";
    } catch (const PrintError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("plan.pdf lässt sich nicht drucken."));
    }
}

} // namespace
} // namespace tervix
