#pragma once

#include "core/scope.h"
#include "features/drawings/data/text_recognizer.h"
#include "features/drawings/domain/drawing_reader.h"

#include <QObject>
#include <chrono>
#include <memory>

namespace tervix {

class PdfEngine;

// The drawing reader on PDFium; all PDF work runs on the engine's one worker thread. Scanned
// pages go to the text recognizer, when there is one; without it every page is read from its
// text layer, however little it holds.
//
// A PDF gets a limited time of PDF work: renderings stop when it is spent, and a read whose
// worker step does not come back in time (a call into the library that cannot be stopped) gives
// the empty list, so a bad file cannot hold up the reading of others.
class PdfDrawingReader : public DrawingReader {
public:
    explicit PdfDrawingReader(PdfEngine& engine, std::shared_ptr<TextRecognizer> ocr = {},
                              std::chrono::milliseconds timeLimit = kTimeLimit,
                              std::chrono::milliseconds watchdogGrace = kWatchdogGrace);
    ~PdfDrawingReader() override;

    QFuture<QList<DrawingPage>> read(const QByteArray& pdf) const override;
    QFuture<std::optional<QByteArray>> extractPages(const QByteArray& pdf,
                                                    const QList<int>& pages) const override;
    QFuture<QList<PdfPageSize>> pageSizes(const QByteArray& pdf,
                                          int maxPages = kPagesListed) const override;
    QFuture<std::optional<RasterImage>> renderPage(const QByteArray& pdf, int pageIndex,
                                                   double dpi) const override;

    // The PDF work one file may take.
    static constexpr std::chrono::milliseconds kTimeLimit{60'000};
    // How much longer a read waits for a worker step that overran its time before giving up.
    static constexpr std::chrono::milliseconds kWatchdogGrace{30'000};

    // Resolutions and sizes of the scan reading.
    static constexpr double kOcrScale = 300.0 / 72.0;
    static constexpr double kSharperOcrScale = 600.0 / 72.0;
    static constexpr double kProbeSide = 1400;
    static constexpr int kTextRouteCells = 5;

private:
    PdfEngine& _engine;
    std::shared_ptr<TextRecognizer> _ocr;
    std::chrono::milliseconds _timeLimit;
    std::chrono::milliseconds _watchdogGrace;
    // Reads continue on this object; what arrives after the reader is gone is dropped.
    std::unique_ptr<QObject> _context;
};

// The text recognition of scanned pages: none unless the composition root gives the host's
// (HostOcr on "app/ocr").
extern const Provider<std::shared_ptr<TextRecognizer>> textRecognizerProvider;

// A PdfDrawingReader on the program's PDF engine with the text recognition above.
extern const Provider<std::shared_ptr<DrawingReader>> drawingReaderProvider;

} // namespace tervix
