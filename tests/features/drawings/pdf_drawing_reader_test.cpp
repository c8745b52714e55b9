#include "data/print/test_pdf.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"
#include "support/event_loop_wait.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

class PdfDrawingReaderTest : public ::testing::Test {
protected:
    PdfDrawingReader reader{PdfEngine::instance()};
};

TEST_F(PdfDrawingReaderTest, ListsPageSizesInPageOrderUpToTheLimit) {
    const QByteArray pdf = makeTestPdf({kA4Portrait, kA3Landscape, QSizeF(400, 400)});
    const QList<PdfPageSize> sizes = await(reader.pageSizes(pdf, 20));
    ASSERT_EQ(sizes.size(), 3);
    EXPECT_NEAR(sizes[0].width, 595.28, 0.5);
    EXPECT_NEAR(sizes[0].height, 841.89, 0.5);
    EXPECT_NEAR(sizes[1].width, 1190.55, 0.5);
    EXPECT_NEAR(sizes[1].height, 841.89, 0.5);
    EXPECT_NEAR(sizes[2].width, 400, 0.5);

    const QByteArray many = makeTestPdf(QList<QSizeF>(25, QSizeF(200, 300)));
    EXPECT_EQ(await(reader.pageSizes(many, 20)).size(), 20);
}

TEST_F(PdfDrawingReaderTest, BadInputGivesNothingAndNeverFails) {
    const QByteArray pdf = makeTestPdf({kA4Portrait});
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("kein PDF"), pdf.left(pdf.size() / 3)}) {
        EXPECT_TRUE(await(reader.pageSizes(bytes, 20)).isEmpty());
        EXPECT_FALSE(await(reader.renderPage(bytes, 0, 72)).has_value());
    }
    EXPECT_FALSE(await(reader.renderPage(pdf, 1, 72)).has_value());
    EXPECT_FALSE(await(reader.renderPage(pdf, -1, 72)).has_value());
    EXPECT_FALSE(await(reader.renderPage(pdf, 0, 0)).has_value());
}

TEST_F(PdfDrawingReaderTest, RendersAPageOnWhiteInBlueGreenRedAlpha) {
    const QByteArray pdf = makeTestPdf({QSizeF(595, 842)});
    const std::optional<RasterImage> image = await(reader.renderPage(pdf, 0, 150));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 1239);
    EXPECT_EQ(image->height, 1754);
    ASSERT_EQ(image->pixels.size(), qsizetype(1239) * 1754 * 4);
    const auto pixel = [&](int x, int y) {
        const char* p = image->pixels.constData() + (qsizetype(y) * image->width + x) * 4;
        return QByteArray(p, 4);
    };
    EXPECT_EQ(pixel(20, 20), QByteArray("\x00\x00\x00\xff", 4));    // the corner square
    EXPECT_EQ(pixel(300, 1500), QByteArray("\xff\xff\xff\xff", 4)); // white background
}

TEST_F(PdfDrawingReaderTest, AHugePageStaysWithinTheRasterLimit) {
    // A0 at 240 dpi would be about 89 million pixels.
    const QByteArray pdf = makeTestPdf({QSizeF(2383.94, 3370.39)});
    const std::optional<RasterImage> image = await(reader.renderPage(pdf, 0, 240));
    ASSERT_TRUE(image.has_value());
    EXPECT_LE(qint64(image->width) * image->height, DrawingReader::kMaxRasterPixels);
    EXPECT_GT(qint64(image->width) * image->height, DrawingReader::kMaxRasterPixels * 9 / 10);
    EXPECT_NEAR(double(image->height) / image->width, 3370.39 / 2383.94, 0.01);
    EXPECT_EQ(image->pixels.size(), qsizetype(image->width) * image->height * 4);
}

TEST_F(PdfDrawingReaderTest, WithoutTheLibraryEveryCallGivesNothing) {
    PdfEngine missing(QStringLiteral("/gibt/es/nicht/libpdfium.so"));
    PdfDrawingReader broken(missing);
    const QByteArray pdf = makeTestPdf({kA4Portrait});
    EXPECT_TRUE(await(broken.pageSizes(pdf, 20)).isEmpty());
    EXPECT_FALSE(await(broken.renderPage(pdf, 0, 72)).has_value());
}

} // namespace
} // namespace tervix
