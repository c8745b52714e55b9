/*
 * Drives the PDF drawing reader from PDF bytes to title block values, page sizes, raster images
 * and extracted pages, and waits for each future before checking it. Pages with enough text are
 * read from that text; the others are rendered and go through a text recognition, which is either
 * the host's own, reached over a channel, or a script that records its calls. The recorded calls
 * show which turns and resolutions the reader tried and in what order. All readers but one share a
 * single engine, so a job that holds its worker delays the tests after it.
 */
#include "channels/ocr_channel.h"
#include "core/platform/channels/ocr_channel_protocol.h"
#include "data/print/test_pdf.h"
#include "features/drawings/data/host_ocr.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"
#include "features/drawings/drawing_fixtures.h"
#include "support/event_loop_wait.h"

#include <QPainterPath>
#include <QPromise>
#include <QSemaphore>
#include <gtest/gtest.h>

namespace tervix {

// Readable failure messages.
inline void PrintTo(const DrawingPage& page, std::ostream* out) {
    *out << page.debugText().toStdString();
}

namespace {

using testing::await;

// What the default title block texts of the fixtures must give on page 1. The scripted scans use
// the same three values, so a change to those defaults has to be made here and in kAllRows too.
const DrawingPage kSheet{1, QStringLiteral("4711-0815"), QStringLiteral("Flansch"),
                         QStringLiteral("1.4301")};

// Text recognition that answers from a script instead of reading the image. It tells the turn
// of the rendering by the black square that every test page has in its top-left corner.
class ScriptedOcr : public TextRecognizer {
public:
    // One request as the reader made it: the quarter turns clockwise found in the picture, and its
    // size in pixels. The turn stays -1 when no corner is dark.
    struct Call {
        int turn = -1;
        int width = 0;
        int height = 0;
    };
    using Script = std::function<std::optional<QList<OcrWord>>(const Call&)>;

    explicit ScriptedOcr(Script script) : _script(std::move(script)) {}

    // Answers before it returns, so the future handed back is already finished. The call is
    // recorded before the script runs, and so a call whose script throws is counted as well.
    QFuture<std::optional<QList<OcrWord>>> recognize(const QByteArray& pixels, int width,
                                                     int height) override {
        const Call call{turnOf(pixels, width, height), width, height};
        calls.append(call);
        QPromise<std::optional<QList<OcrWord>>> promise;
        promise.start();
        try {
            promise.addResult(_script(call));
        } catch (...) {
            // An exception from the script travels inside the future, as a failure of a real
            // asynchronous recognition would, instead of leaving recognize directly.
            promise.setException(std::current_exception());
        }
        promise.finish();
        return promise.future();
    }

    // Kept without a lock: tests look at it only after the read they wait for has finished.
    QList<Call> calls;

private:
    // Looks at one pixel near each corner, 3 % in from both edges. A clockwise quarter turn moves
    // the square from the top left to the top right, then to the bottom right and the bottom left,
    // which gives 0, 1, 2 and 3.
    static int turnOf(const QByteArray& pixels, int width, int height) {
        const auto dark = [&](double fx, double fy) {
            const qsizetype x = qsizetype(fx * width), y = qsizetype(fy * height);
            // Four bytes per pixel, and the first one is enough to tell black from white. Without
            // the cast to quint8 a white 0xff could be read as -1 where char is signed, and would
            // count as dark.
            return quint8(pixels[(y * width + x) * 4]) < 128;
        };
        if (dark(0.03, 0.03))
            return 0;
        if (dark(0.97, 0.03))
            return 1;
        if (dark(0.97, 0.97))
            return 2;
        if (dark(0.03, 0.97))
            return 3;
        return -1;
    }

    Script _script;
};

// Words as a recognition reports them for an image of width × height pixels: a title block in
// the lower right with a label and a value on each given row.
QList<OcrWord> titleWords(const ScriptedOcr::Call& call,
                          const QList<std::pair<QString, QString>>& rows) {
    // Positions are shares of the image size, so the block lies at the same place at every
    // resolution. In an image of 1000 × 1400 the first label starts at x 550 and its value at x
    // 780, both at y 1120; the next row follows 56 pixels lower.
    QList<OcrWord> words;
    const double w = call.width, h = call.height;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const double y = h * (0.80 + 0.04 * double(i));
        words.append({rows[i].first, 0.55 * w, y, 0.2 * w, 0.015 * h});
        words.append({rows[i].second, 0.78 * w, y, 0.1 * w, 0.015 * h});
    }
    return words;
}

// The order matters: the probing test takes the first two rows to get a result without the
// material.
const QList<std::pair<QString, QString>> kAllRows{
    {QStringLiteral("Zeichnungsnummer"), QStringLiteral("4711-0815")},
    {QStringLiteral("Benennung"), QStringLiteral("Flansch")},
    {QStringLiteral("Werkstoff"), QStringLiteral("1.4301")}};

class PdfDrawingReaderTest : public ::testing::Test {
protected:
    // Has no text recognition, so in these tests every page is read from its text layer.
    PdfDrawingReader reader{PdfEngine::instance()};
};

// The tolerance of half a point leaves room for page boxes in whole points, such as 595 for
// 595.28. The second file has 25 pages, of which 20 are listed.
TEST_F(PdfDrawingReaderTest, ListsPageSizesInPageOrderUpToTheLimit) {
    const QByteArray pdf =
        testing::makeTestPdf({testing::kA4Portrait, testing::kA3Landscape, QSizeF(400, 400)});
    const QList<PdfPageSize> sizes = await(reader.pageSizes(pdf));
    ASSERT_EQ(sizes.size(), 3);
    EXPECT_NEAR(sizes[0].width, 595.28, 0.5);
    EXPECT_NEAR(sizes[0].height, 841.89, 0.5);
    EXPECT_NEAR(sizes[1].width, 1190.55, 0.5);
    EXPECT_NEAR(sizes[1].height, 841.89, 0.5);
    EXPECT_NEAR(sizes[2].width, 400, 0.5);

    const QByteArray many = testing::makeTestPdf(QList<QSizeF>(25, QSizeF(200, 300)));
    EXPECT_EQ(await(reader.pageSizes(many)).size(), 20);
}

// The third input is a real PDF cut to its first third, which loses the cross-reference table at
// the end. All of these must come back as empty results, since an exception would surface in await
// and fail the test.
TEST_F(PdfDrawingReaderTest, BadInputGivesNothingAndNeverFails) {
    const QByteArray pdf = testing::makeTestPdf({testing::kA4Portrait});
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("kein PDF"), pdf.left(pdf.size() / 3)}) {
        EXPECT_TRUE(await(reader.read(bytes)).isEmpty());
        EXPECT_TRUE(await(reader.pageSizes(bytes)).isEmpty());
        EXPECT_FALSE(await(reader.renderPage(bytes, 0, 72)).has_value());
        EXPECT_FALSE(await(reader.extractPages(bytes, {1})).has_value());
    }
    // renderPage counts pages from 0, so index 1 is already past the end of this one-page file,
    // whereas extractPages counts from 1. The last call names an existing page but a resolution of
    // zero.
    EXPECT_FALSE(await(reader.renderPage(pdf, 1, 72)).has_value());
    EXPECT_FALSE(await(reader.renderPage(pdf, -1, 72)).has_value());
    EXPECT_FALSE(await(reader.renderPage(pdf, 0, 0)).has_value());
}

TEST_F(PdfDrawingReaderTest, RendersAPageOnWhiteInBlueGreenRedAlpha) {
    const QByteArray pdf = testing::makeTestPdf({QSizeF(595, 842)});
    const std::optional<RasterImage> image = await(reader.renderPage(pdf, 0, 150));
    ASSERT_TRUE(image.has_value());
    // Sizes are cut to whole pixels, not rounded: 595 × 150 / 72 is 1239.58 and gives 1239, and
    // 842 × 150 / 72 is 1754.17 and gives 1754.
    EXPECT_EQ(image->width, 1239);
    EXPECT_EQ(image->height, 1754);
    ASSERT_EQ(image->pixels.size(), qsizetype(1239) * 1754 * 4);
    // Copies the four bytes of one pixel; rows follow each other without padding, as the size
    // check above requires. Both expected pixels end in 0xff, so the white background is opaque
    // and not merely transparent.
    const auto pixel = [&](int x, int y) {
        const char* p = image->pixels.constData() + (qsizetype(y) * image->width + x) * 4;
        return QByteArray(p, 4);
    };
    EXPECT_EQ(pixel(20, 20), QByteArray("\x00\x00\x00\xff", 4));    // the corner square
    EXPECT_EQ(pixel(300, 1500), QByteArray("\xff\xff\xff\xff", 4)); // white background
}

TEST_F(PdfDrawingReaderTest, AHugePageStaysWithinTheRasterLimits) {
    // A0 at 240 dpi would be about 89 million pixels.
    const QByteArray pdf = testing::makeTestPdf({QSizeF(2383.94, 3370.39)});
    const std::optional<RasterImage> image = await(reader.renderPage(pdf, 0, 240));
    ASSERT_TRUE(image.has_value());
    EXPECT_LE(qint64(image->width) * image->height, DrawingReader::kMaxRasterPixels);
    // The lower bound keeps the reader from shrinking more than it has to: at least nine tenths of
    // the allowed pixels must be used.
    EXPECT_GT(qint64(image->width) * image->height, DrawingReader::kMaxRasterPixels * 9 / 10);
    EXPECT_NEAR(double(image->height) / image->width, 3370.39 / 2383.94, 0.01);
    EXPECT_EQ(image->pixels.size(), qsizetype(image->width) * image->height * 4);

    // A long strip stays within the longest side.
    const QByteArray strip = testing::makeTestPdf({QSizeF(14000, 300)});
    const std::optional<RasterImage> long_ = await(reader.renderPage(strip, 0, 72));
    ASSERT_TRUE(long_.has_value());
    EXPECT_EQ(long_->width, DrawingReader::kMaxRasterSide);
    // At 72 dpi the strip would be 14000 × 300 pixels. Bringing the long side down to the limit
    // shrinks both sides by about 0.7, and 300 becomes 210.
    EXPECT_EQ(long_->height, 210);
}

TEST_F(PdfDrawingReaderTest, WithoutTheLibraryEveryCallGivesNothing) {
    // An engine of its own with a path that does not exist, so the shared instance keeps its
    // library for the other tests. It is declared before the reader and therefore outlives it.
    PdfEngine missing(QStringLiteral("/gibt/es/nicht/libpdfium.so"));
    PdfDrawingReader broken(missing);
    const QByteArray pdf = testing::makeTestPdf({testing::kA4Portrait});
    EXPECT_TRUE(await(broken.read(testing::textDrawing())).isEmpty());
    EXPECT_TRUE(await(broken.pageSizes(pdf)).isEmpty());
    EXPECT_FALSE(await(broken.renderPage(pdf, 0, 72)).has_value());
    EXPECT_FALSE(await(broken.extractPages(pdf, {1})).has_value());
}

// The sheet also shows a scale in its fourth row; a DrawingPage has no member for it, and it must
// not end up in one of the others.
TEST_F(PdfDrawingReaderTest, ReadsTheTitleBlockFromTheTextLayer) {
    EXPECT_EQ(await(reader.read(testing::textDrawing())), QList<DrawingPage>{kSheet});
}

TEST_F(PdfDrawingReaderTest, ReadsTextInTheOrientationThePageIsShownIn) {
    // Stored upright (595 × 842) and shown turned: the title block is read where it is shown.
    for (const int rotate : {0, 90, 180, 270}) {
        // A quarter turn either way swaps the sides, so the shown page is 842 wide at 90 and 270.
        // At 90 the first label is placed at (602, 80) in the shown page, which the fixture writes
        // at (515, 602) in the page's own coordinates.
        const bool turned = rotate % 180 != 0;
        const double shownWidth = turned ? 842 : 595;
        const QByteArray pdf =
            testing::rotatedTextPage(595, 842, rotate,
                                     {{QPointF(shownWidth - 240, 80), "Zeichnungsnummer"},
                                      {QPointF(shownWidth - 120, 80), "4711-0815"},
                                      {QPointF(shownWidth - 240, 60), "Benennung"},
                                      {QPointF(shownWidth - 120, 60), "Welle"}});
        EXPECT_EQ(await(reader.read(pdf)),
                  (QList<DrawingPage>{
                      {1, QStringLiteral("4711-0815"), QStringLiteral("Welle"), std::nullopt}}))
            << rotate;
        const std::optional<RasterImage> image = await(reader.renderPage(pdf, 0, 72));
        ASSERT_TRUE(image.has_value());
        // At 72 dpi one pixel is one point, so the image width is the shown width and not the
        // stored one.
        EXPECT_EQ(image->width, int(shownWidth)) << rotate;
    }
}

// The fifth piece, "Blatt", adds nothing to the expected page. The two files therefore differ only
// in the number of pieces, and that number alone decides the route.
TEST_F(PdfDrawingReaderTest, FivePiecesOfTextMakeATextPageAndFourAScan) {
    const auto page = [](int pieces) {
        QList<std::pair<QPointF, QByteArray>> texts{{QPointF(300, 80), "Zeichnungsnummer"},
                                                    {QPointF(420, 80), "4711-0815"},
                                                    {QPointF(300, 60), "Benennung"},
                                                    {QPointF(420, 60), "Welle"},
                                                    {QPointF(300, 40), "Blatt"}};
        return testing::rotatedTextPage(595, 842, 0, texts.mid(0, pieces));
    };
    const DrawingPage expected{1, QStringLiteral("4711-0815"), QStringLiteral("Welle"),
                               std::nullopt};
    // The test keeps its own shared pointer so that it can look at the recorded calls after the
    // read.
    auto ocr = std::make_shared<ScriptedOcr>(
        [](const ScriptedOcr::Call&) { return std::optional<QList<OcrWord>>(QList<OcrWord>()); });
    PdfDrawingReader withOcr(PdfEngine::instance(), ocr);

    EXPECT_EQ(await(withOcr.read(page(5))), QList<DrawingPage>{expected});
    EXPECT_TRUE(ocr->calls.isEmpty());

    // Four pieces: taken for a scan, and the recognition finds nothing on it.
    EXPECT_TRUE(await(withOcr.read(page(4))).isEmpty());
    // One probe for each of the four turns; since none finds a word, no full reading follows.
    EXPECT_EQ(ocr->calls.size(), 4);

    // Without recognition every page is read from its text, however little there is.
    EXPECT_EQ(await(reader.read(page(4))), QList<DrawingPage>{expected});
}

// Each sheet carries its own page number, padded to four digits, so index 29 becomes 2024-0030. A
// skipped or shifted page would show up in the last entry.
TEST_F(PdfDrawingReaderTest, ReadsOnlyTheFirstThirtyPages) {
    QList<QSizeF> sizes(40, QSizeF(testing::kSheetWidth, testing::kSheetHeight));
    const QByteArray pdf = testing::pdfOfPages(sizes, [](QPainter& painter, int index) {
        testing::drawSheet(painter,
                           {QStringLiteral("2024-%1").arg(index + 1, 4, 10, QLatin1Char('0')),
                            QStringLiteral("Welle"), QStringLiteral("C45")});
    });
    const QList<DrawingPage> pages = await(reader.read(pdf));
    ASSERT_EQ(pages.size(), 30);
    EXPECT_EQ(pages.first(), (DrawingPage{1, QStringLiteral("2024-0001"), QStringLiteral("Welle"),
                                          QStringLiteral("C45")}));
    EXPECT_EQ(pages.last().page, 30);
    EXPECT_EQ(pages.last().drawingNumber, QStringLiteral("2024-0030"));
}

// Every page has its own width, which tells after the extraction which pages were taken: 100 is
// page 1 and 120 is page 3. The repeated 3 counts once and the missing 99 is passed over.
TEST_F(PdfDrawingReaderTest, ExtractsTheDistinctExistingPagesInAscendingOrder) {
    const QList<QSizeF> sizes{QSizeF(100, 200), QSizeF(110, 200), QSizeF(120, 200),
                              QSizeF(130, 200), QSizeF(140, 200)};
    const QByteArray pdf = testing::makeTestPdf(sizes);
    const std::optional<QByteArray> extracted = await(reader.extractPages(pdf, {3, 1, 3, 99}));
    ASSERT_TRUE(extracted.has_value());
    const QList<PdfPageSize> pages = await(reader.pageSizes(*extracted));
    ASSERT_EQ(pages.size(), 2);
    EXPECT_NEAR(pages[0].width, 100, 0.5);
    EXPECT_NEAR(pages[1].width, 120, 0.5);

    // When no requested page exists, or none is requested, the answer is no file at all rather
    // than a PDF without pages.
    EXPECT_FALSE(await(reader.extractPages(pdf, {0, 99})).has_value());
    EXPECT_FALSE(await(reader.extractPages(pdf, {})).has_value());
}

TEST_F(PdfDrawingReaderTest, DrawsFormFieldsThatHaveNoAppearanceOfTheirOwn) {
    const std::optional<RasterImage> image =
        await(reader.renderPage(testing::formFieldPdf(), 0, 72));
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 200);
    // Dark pixels inside the field (x 20..180, y 40..80 from the top), none outside it.
    int inside = 0, outside = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const bool dark = quint8(image->pixels[(qsizetype(y) * image->width + x) * 4]) < 100;
            // The field's rectangle is given from the bottom, y 20 to 60 on a page 100 high, which
            // is y 40 to 80 counted from the top.
            const bool inField = x >= 20 && x < 180 && y >= 40 && y < 80;
            (inField ? inside : outside) += dark ? 1 : 0;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
}

// Scans, read through the host's text recognition with Tesseract.
class ScanReadingTest : public ::testing::Test {
protected:
    // Both ends run in this process: the host side answers on the channel that the reader's
    // recognition asks. The channel comes first because the other two take its address, and
    // members are destroyed in reverse order.
    MethodChannel channel{ocrChannel::kName};
    host::OcrChannel host{&channel};
    PdfDrawingReader reader{PdfEngine::instance(), std::make_shared<HostOcr>(&channel)};
};

TEST_F(ScanReadingTest, ReadsAScannedSheetWhicheverWayItLies) {
    // A sheet lying one quarter turn clockwise needs three more to stand upright, and one lying
    // upside down needs two. The result must be the same as for the upright sheet.
    for (const int turns : {0, 1, 2}) {
        EXPECT_EQ(await(reader.read(testing::scannedDrawing(turns))), QList<DrawingPage>{kSheet})
            << turns << " quarter turns";
    }
}

// The same reader with recognition available; the sheet draws eight texts, four labels and four
// values, more than the five that make a text page.
TEST_F(ScanReadingTest, ATextDrawingNeedsNoRecognition) {
    EXPECT_EQ(await(reader.read(testing::textDrawing())), QList<DrawingPage>{kSheet});
}

// The scan reading's choices, with a scripted recognition on pages that carry no text.
TEST(ScanRouteTest, ProbesInTheOrderZeroOneThreeTwoAndKeepsTheEarlierOfEqualScores) {
    auto ocr = std::make_shared<ScriptedOcr>([](const ScriptedOcr::Call& call) {
        QList<std::pair<QString, QString>> rows;
        // Turns 1 and 3 find the same two rows and so score alike, while 0 and 2 find nothing.
        // Turn 1 is probed before 3 and must be kept, which the fifth call shows.
        if (call.turn == 1 || call.turn == 3)
            rows = kAllRows.mid(0, 2);
        // Only the full reading is larger than 1400 pixels. The material appears there alone, so
        // its presence in the result proves that the values come from the reading and not from a
        // probe.
        if (call.width > 1400 || call.height > 1400)
            rows = kAllRows;
        return std::optional<QList<OcrWord>>(titleWords(call, rows));
    });
    PdfDrawingReader reader(PdfEngine::instance(), ocr);
    const QList<DrawingPage> pages =
        await(reader.read(testing::makeTestPdf({testing::kA4Portrait})));
    EXPECT_EQ(pages, QList<DrawingPage>{kSheet});
    QList<int> turns;
    for (const ScriptedOcr::Call& call : ocr->calls)
        turns.append(call.turn);
    EXPECT_EQ(turns, (QList<int>{0, 1, 3, 2, 1}));
    // Probes at 1400 pixels on the long side, the reading at 300 dpi of the turned page.
    EXPECT_NEAR(ocr->calls[0].height, 1400, 1);
    // Turn 1 lays the A4 page on its side: 842 × 300 / 72 gives 3508 across and 595 × 300 / 72
    // gives 2479 down. All three values are found, so no sharper reading follows.
    EXPECT_EQ(ocr->calls[4].width, 3508);
    EXPECT_EQ(ocr->calls[4].height, 2479);
}

TEST(ScanRouteTest, APageOnWhichNoTurnFindsAWordGivesNothing) {
    auto ocr = std::make_shared<ScriptedOcr>(
        [](const ScriptedOcr::Call&) { return std::optional<QList<OcrWord>>(QList<OcrWord>()); });
    PdfDrawingReader reader(PdfEngine::instance(), ocr);
    EXPECT_TRUE(await(reader.read(testing::makeTestPdf({testing::kA4Portrait}))).isEmpty());
    EXPECT_EQ(ocr->calls.size(), 4);
}

// No answer differs from an empty list of words: after an empty list the next turn is tried, but
// after a missing answer the page is given up on the first call.
TEST(ScanRouteTest, WithoutAnAnswerFromTheRecognitionThePageGivesNothingAtOnce) {
    auto ocr = std::make_shared<ScriptedOcr>(
        [](const ScriptedOcr::Call&) { return std::optional<QList<OcrWord>>(); });
    PdfDrawingReader reader(PdfEngine::instance(), ocr);
    EXPECT_TRUE(await(reader.read(testing::makeTestPdf({testing::kA4Portrait}))).isEmpty());
    EXPECT_EQ(ocr->calls.size(), 1);
}

// Words appear only at turn 2, the last one probed. Page 2 starts with a full reading at that
// turn, and because it finds labels there the four probes are saved.
TEST(ScanRouteTest, TheNextScannedPageUsesTheTurnFoundBeforeWhenItFindsLabels) {
    auto ocr = std::make_shared<ScriptedOcr>([](const ScriptedOcr::Call& call) {
        return std::optional<QList<OcrWord>>(
            titleWords(call, call.turn == 2 ? kAllRows : QList<std::pair<QString, QString>>()));
    });
    PdfDrawingReader reader(PdfEngine::instance(), ocr);
    const QList<DrawingPage> pages =
        await(reader.read(testing::makeTestPdf({testing::kA4Portrait, testing::kA4Portrait})));
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[1].page, 2);
    QList<int> turns;
    for (const ScriptedOcr::Call& call : ocr->calls)
        turns.append(call.turn);
    // Page 1: four probes and the reading; page 2: the reading only.
    EXPECT_EQ(turns, (QList<int>{0, 1, 3, 2, 2, 2}));
}

TEST(ScanRouteTest, TheSharperReadingFillsOnlyWhatTheFirstOneMissed) {
    auto ocr = std::make_shared<ScriptedOcr>([](const ScriptedOcr::Call& call) {
        // The width tells the readings apart: an A4 page is at most 3508 pixels wide at 300 dpi,
        // even on its side, and at least 4958 at 600 dpi.
        if (call.width > 4000) // 600 dpi
            return std::optional<QList<OcrWord>>(
                titleWords(call, {{QStringLiteral("Zeichnungsnummer"), QStringLiteral("4711-0815")},
                                  {QStringLiteral("Werkstoff"), QStringLiteral("S235JR")}}));
        // The first reading lacks the drawing number, which makes the reader try again at 600 dpi.
        // Both readings give a material, and 1.4301 from the first must stand against S235JR from
        // the second.
        return std::optional<QList<OcrWord>>(
            titleWords(call, {{QStringLiteral("Benennung"), QStringLiteral("Flansch")},
                              {QStringLiteral("Werkstoff"), QStringLiteral("1.4301")}}));
    });
    PdfDrawingReader reader(PdfEngine::instance(), ocr);
    EXPECT_EQ(await(reader.read(testing::makeTestPdf({testing::kA4Portrait}))),
              QList<DrawingPage>{kSheet});
    // Four probes, the reading at 300 dpi and the one at 600 dpi.
    ASSERT_EQ(ocr->calls.size(), 6);
    EXPECT_EQ(ocr->calls[5].width, 4958);
}

TEST(ScanRouteTest, ANonsenseAnswerGivesTheEmptyListForTheWholeFile) {
    auto ocr = std::make_shared<ScriptedOcr>(
        [calls = 0](const ScriptedOcr::Call& call) mutable -> std::optional<QList<OcrWord>> {
            // Page 1 uses five calls, four probes and one complete reading, so the sixth is the
            // first for page 2. Unlike a missing answer, which costs only its page, the exception
            // also discards what page 1 gave.
            if (++calls > 5)
                throw OcrAnswerError("kaputt");
            return titleWords(call, kAllRows);
        });
    PdfDrawingReader reader(PdfEngine::instance(), ocr);
    // Page 1 was read before page 2 failed; nothing is given.
    EXPECT_TRUE(
        await(reader.read(testing::makeTestPdf({testing::kA4Portrait, testing::kA4Portrait})))
            .isEmpty());
}

TEST(PdfTimeLimitTest, AFileWhoseWorkDoesNotComeBackInTimeGivesNothing) {
    // The worker is held up by another job: the read waits its time and its grace, then gives
    // up, while the worker is still busy.
    QSemaphore release;
    QFuture<int> blocker = PdfEngine::instance().run<int>([&release](const pdfium::Api*) {
        release.acquire();
        return 0;
    });
    PdfDrawingReader reader(PdfEngine::instance(), {}, std::chrono::milliseconds(50),
                            std::chrono::milliseconds(50));
    QFuture<QList<DrawingPage>> reading = reader.read(testing::textDrawing());
    // EXPECT and not ASSERT: returning here on a failure would skip the release and leave the
    // worker waiting on a destroyed semaphore.
    EXPECT_TRUE(await(reading).isEmpty());
    // Shows that the read ended through its time limit of 50 ms plus 50 ms grace, and not because
    // the worker had become free.
    EXPECT_FALSE(blocker.isFinished());
    // Must come before the await below, because the blocking job cannot finish without it.
    release.release();
    await(blocker);
    // The worker is free again, and so is the next read.
    EXPECT_EQ(await(PdfDrawingReader(PdfEngine::instance()).read(testing::textDrawing())),
              QList<DrawingPage>{kSheet});
}

TEST(PdfTimeLimitTest, ARenderingThatTakesTooLongIsStopped) {
    // One long zigzag line: over a second to draw at 300 dpi.
    const QByteArray heavy = testing::pdfOfPages({QSizeF(595, 842)}, [](QPainter& painter, int) {
        QPainterPath path;
        path.moveTo(300, 420);
        // The points stay within x 20 to 580 and y 20 to 820, so the whole line lies on the page
        // and has to be drawn. It is one single path of 20000 segments.
        for (int i = 0; i < 20000; ++i)
            path.lineTo(300 + 280 * std::sin(i * 0.37), 420 + 400 * std::cos(i * 0.23));
        painter.setPen(QPen(Qt::black, 2));
        painter.drawPath(path);
    });
    PdfDrawingReader hasty(PdfEngine::instance(), {}, std::chrono::milliseconds(100));
    // A rendering that is stopped gives no image, not a half-drawn one.
    EXPECT_FALSE(await(hasty.renderPage(heavy, 0, 300)).has_value());
    // With its time the same page is drawn.
    EXPECT_TRUE(
        await(PdfDrawingReader(PdfEngine::instance()).renderPage(heavy, 0, 300)).has_value());
}

} // namespace
} // namespace tervix
