#pragma once

#include "core/scope.h"
#include "features/drawings/domain/drawing_reader.h"

#include <memory>

namespace tervix {

class PdfEngine;

// The drawing reader on PDFium; all PDF work runs on the engine's worker thread.
class PdfDrawingReader : public DrawingReader {
public:
    explicit PdfDrawingReader(PdfEngine& engine);

    QFuture<QList<PdfPageSize>> pageSizes(const QByteArray& pdf, int maxPages) const override;
    QFuture<std::optional<RasterImage>> renderPage(const QByteArray& pdf, int pageIndex,
                                                   double dpi) const override;

private:
    PdfEngine& _engine;
};

extern const Provider<std::shared_ptr<DrawingReader>> drawingReaderProvider;

} // namespace tervix
