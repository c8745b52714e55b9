#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <optional>

namespace tervix {

// The size of one PDF page in points (1/72 inch), as the page is shown (its rotation applied).
struct PdfPageSize {
    double width = 0;
    double height = 0;

    bool operator==(const PdfPageSize&) const = default;
};

// A raster: 4 bytes per pixel, rows top-down without padding, width × height × 4 bytes.
struct RasterImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

// Reads PDF drawings held in memory. Bad input never fails a call: it gives an empty list or
// none. Every call opens and closes its own document.
class DrawingReader {
public:
    virtual ~DrawingReader() = default;

    // The sizes of at most the first maxPages pages, in page order.
    virtual QFuture<QList<PdfPageSize>> pageSizes(const QByteArray& pdf, int maxPages) const = 0;

    // The page with the 0-based index at its own size scaled by dpi/72 pixels per point, on opaque
    // white, as blue, green, red, alpha bytes. A page that would exceed kMaxRasterPixels is
    // rendered whole at the largest scale that stays within it.
    virtual QFuture<std::optional<RasterImage>> renderPage(const QByteArray& pdf, int pageIndex,
                                                           double dpi) const = 0;

    // 40 million pixels (160 MB): an A3 page at 300 dpi needs 17.4 million.
    static constexpr qint64 kMaxRasterPixels = 40'000'000;
};

} // namespace tervix
