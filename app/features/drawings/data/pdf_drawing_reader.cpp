#include "features/drawings/data/pdf_drawing_reader.h"

#include "features/drawings/data/pdf_engine.h"

#include <cmath>
#include <limits>

namespace tervix {

namespace {

// Closes what it holds when the job leaves, also on an early return.
struct OpenDocument {
    const pdfium::Api* api;
    pdfium::Document document = nullptr;
    pdfium::Page page = nullptr;
    ~OpenDocument() {
        if (page)
            api->closePage(page);
        if (document)
            api->closeDocument(document);
    }
};

pdfium::Document open(const pdfium::Api* api, const QByteArray& pdf) {
    if (pdf.isEmpty())
        return nullptr;
    return api->loadMemDocument64(pdf.constData(), size_t(pdf.size()), nullptr);
}

} // namespace

const Provider<std::shared_ptr<DrawingReader>>
    drawingReaderProvider(QStringLiteral("drawingReaderProvider"),
                          [](Ref&) -> std::shared_ptr<DrawingReader> {
                              return std::make_shared<PdfDrawingReader>(PdfEngine::instance());
                          });

PdfDrawingReader::PdfDrawingReader(PdfEngine& engine) : _engine(engine) {}

QFuture<QList<PdfPageSize>> PdfDrawingReader::pageSizes(const QByteArray& pdf, int maxPages) const {
    return _engine.run<QList<PdfPageSize>>([pdf, maxPages](const pdfium::Api* api) {
        QList<PdfPageSize> sizes;
        if (!api)
            return sizes;
        OpenDocument doc{api, open(api, pdf)};
        if (!doc.document)
            return sizes;
        const int count = std::min(api->getPageCount(doc.document), maxPages);
        for (int i = 0; i < count; ++i) {
            pdfium::SizeF size{};
            if (!api->getPageSizeByIndexF(doc.document, i, &size))
                return QList<PdfPageSize>();
            sizes.append({double(size.width), double(size.height)});
        }
        return sizes;
    });
}

QFuture<std::optional<RasterImage>> PdfDrawingReader::renderPage(const QByteArray& pdf,
                                                                 int pageIndex, double dpi) const {
    return _engine.run<std::optional<RasterImage>>(
        [pdf, pageIndex, dpi](const pdfium::Api* api) -> std::optional<RasterImage> {
            if (!api || !(dpi > 0) || !std::isfinite(dpi))
                return std::nullopt;
            OpenDocument doc{api, open(api, pdf)};
            if (!doc.document || pageIndex < 0 || pageIndex >= api->getPageCount(doc.document))
                return std::nullopt;
            doc.page = api->loadPage(doc.document, pageIndex);
            if (!doc.page)
                return std::nullopt;
            // Sizes come from the file: work them out in doubles, check them, then in 64 bits.
            double scale = dpi / 72.0;
            const double widthPoints = double(api->getPageWidthF(doc.page));
            const double heightPoints = double(api->getPageHeightF(doc.page));
            if (!(widthPoints > 0) || !(heightPoints > 0) || !std::isfinite(widthPoints) ||
                !std::isfinite(heightPoints))
                return std::nullopt;
            const double area = widthPoints * scale * heightPoints * scale;
            if (area > double(DrawingReader::kMaxRasterPixels))
                scale *= std::sqrt(double(DrawingReader::kMaxRasterPixels) / area);
            const double widthPixels = std::floor(widthPoints * scale);
            const double heightPixels = std::floor(heightPoints * scale);
            if (widthPixels < 1 || heightPixels < 1 || widthPixels > (1 << 20) ||
                heightPixels > (1 << 20))
                return std::nullopt;
            const qint64 width = qint64(widthPixels);
            const qint64 height = qint64(heightPixels);
            if (width * height > DrawingReader::kMaxRasterPixels)
                return std::nullopt;

            RasterImage image;
            image.width = int(width);
            image.height = int(height);
            image.pixels = QByteArray(qsizetype(width * height * 4), Qt::Uninitialized);
            // PDFium draws straight into our buffer: one raster alive, no copy.
            pdfium::Bitmap bitmap =
                api->bitmapCreateEx(image.width, image.height, pdfium::kBitmapBgra,
                                    image.pixels.data(), image.width * 4);
            if (!bitmap)
                return std::nullopt;
            api->bitmapFillRect(bitmap, 0, 0, image.width, image.height, 0xFFFFFFFFul);
            api->renderPageBitmap(bitmap, doc.page, 0, 0, image.width, image.height, 0,
                                  pdfium::kRenderAnnotations);
            api->bitmapDestroy(bitmap);
            return image;
        });
}

} // namespace tervix
