#pragma once

#include "features/drawings/domain/drawing_page.h"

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

    // The title blocks of the first kPagesRead pages: one entry, in page order, for each page
    // on which a drawing number, part name or material was found. Pages with a text layer are
    // read from it; scanned pages through text recognition, when there is one.
    virtual QFuture<QList<DrawingPage>> read(const QByteArray& pdf) const = 0;

    // A new PDF of the given 1-based pages (each once, in ascending order; numbers outside the
    // document left out), or none when no page is left or the PDF cannot be read.
    virtual QFuture<std::optional<QByteArray>> extractPages(const QByteArray& pdf,
                                                            const QList<int>& pages) const = 0;

    // The sizes of at most the first maxPages pages, in page order.
    virtual QFuture<QList<PdfPageSize>> pageSizes(const QByteArray& pdf,
                                                  int maxPages = kPagesListed) const = 0;

    // The page with the 0-based index in its own rotation at its size scaled by dpi/72 pixels per
    // point, on opaque white, annotations and form fields included, as blue, green, red, alpha
    // bytes. A page that would exceed kMaxRasterSide or kMaxRasterPixels is rendered whole at the
    // largest scale that stays within both.
    virtual QFuture<std::optional<RasterImage>> renderPage(const QByteArray& pdf, int pageIndex,
                                                           double dpi) const = 0;

    static constexpr int kPagesRead = 30;
    static constexpr int kPagesListed = 20;
    // The longest side of any rendering.
    static constexpr int kMaxRasterSide = 9800;
    // 40 million pixels (160 MB): an A3 page at 300 dpi needs 17.4 million.
    static constexpr qint64 kMaxRasterPixels = 40'000'000;
};

} // namespace tervix
