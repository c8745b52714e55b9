/*
 * Prepares an order for printing in three stages. collect loads the records and the PDF drawings
 * asynchronously into an OrderSheet, plan turns that sheet and its finished pictures into a list
 * of pages with paper and orientation, and draw or drawPreview picks a resolution for one page and
 * passes it to render. Files are read one after the other, with a shared state object carrying the
 * progress from one continuation to the next. A failed read or an unprintable page reaches the
 * caller as a failed future.
 */
#include "features/orders/print/order_printer.h"

#include "core/clock.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "features/attachments/data/file_vault.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/orders/print/order_sheet.h"
#include "features/orders/print/vault_print_source.h"

#include <QFileInfo>
#include <QPromise>
#include <algorithm>

namespace tervix {

const Provider<std::shared_ptr<const PrintSource>>
    printSourceProvider(QStringLiteral("printSourceProvider"),
                        [](Ref& ref) -> std::shared_ptr<const PrintSource> {
                            return std::make_shared<VaultPrintSource>(ref.watch(databaseProvider),
                                                                      ref.watch(fileVaultProvider));
                        });

const Provider<std::shared_ptr<const OrderPrinter>>
    orderPrinterProvider(QStringLiteral("orderPrinterProvider"),
                         [](Ref& ref) -> std::shared_ptr<const OrderPrinter> {
                             return std::make_shared<OrderPrinter>(
                                 ref.watch(printSourceProvider), ref.watch(drawingReaderProvider),
                                 ref.watch(productInfoProvider).name, ref.watch(clockProvider));
                         });

OrderPrinter::OrderPrinter(std::shared_ptr<const PrintSource> source,
                           std::shared_ptr<const DrawingReader> reader, QString productName,
                           std::function<QDateTime()> clock)
    : _source(std::move(source)), _reader(std::move(reader)), _productName(std::move(productName)),
      _clock(std::move(clock)) {}

bool OrderPrinter::isPrintableDrawing(const PartFileEntry& file) {
    if (file.kind != QLatin1String("drawing"))
        return false;
    // The extension runs from the last dot of the base name; a leading dot starts none.
    const QString base = file.fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    // "HB-12.PDF" has its last dot at 5 and gives ".pdf", so it passes; "plan.pdf.txt" gives
    // ".txt" and does not.
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && base.mid(dot).toLower() == QLatin1String(".pdf");
}

namespace {

// The state of one collect: the files are read strictly one after the other.
struct Collecting {
    // Finished exactly once, either by fail or by step when no file is left.
    QPromise<OrderSheet> promise;
    std::shared_ptr<const PrintSource> source;
    std::shared_ptr<const DrawingReader> reader;
    OrderSheet sheet;
    QList<PartFileEntry> files;
    // Index of the first file not yet taken; it only grows.
    qsizetype next = 0;
};

// Setting the exception does not finish the future by itself, so both calls are needed. The caller
// must return afterwards and not call step again.
void fail(const std::shared_ptr<Collecting>& state, std::exception_ptr error) {
    state->promise.setException(error);
    state->promise.finish();
}

// Skips unprintable files in the loop, starts the read of one drawing and returns; the
// continuation calls step again for the next. The captured shared pointer keeps the state alive
// between the calls.
void step(std::shared_ptr<Collecting> state) {
    while (state->next < state->files.size() &&
           !OrderPrinter::isPrintableDrawing(state->files[state->next])) {
        state->sheet.otherFiles.append(state->files[state->next].fileName);
        ++state->next;
    }
    if (state->next >= state->files.size()) {
        std::sort(state->sheet.otherFiles.begin(), state->sheet.otherFiles.end());
        state->promise.addResult(state->sheet);
        state->promise.finish();
        return;
    }
    // Copied and counted before the read starts, so that the continuation has its own entry and
    // the next step moves on to the following file.
    const PartFileEntry file = state->files[state->next++];
    onUi(state->source->readFile(file))
        .then([state, file](QFuture<std::optional<QByteArray>> read) {
            std::optional<QByteArray> bytes;
            try {
                // result() rethrows a failed read. Uncaught, the exception would end in the future
                // returned by then, which nobody holds, and the caller's future would never
                // finish.
                bytes = read.result();
            } catch (...) {
                fail(state, std::current_exception());
                return;
            }
            // No content is not an error: the file is only named on the sheet, and the collecting
            // goes on.
            if (!bytes) {
                state->sheet.otherFiles.append(file.fileName);
                step(state);
                return;
            }
            const QByteArray pdf = *bytes;
            onUi(state->reader->pageSizes(pdf, OrderPrinter::kMaxDrawingPages))
                .then([state, file, pdf](QFuture<QList<PdfPageSize>> sizes) {
                    QList<PdfPageSize> list;
                    try {
                        list = sizes.result();
                    } catch (...) {
                        fail(state, std::current_exception());
                        return;
                    }
                    // A PDF that yields no page sizes is treated like a file without content,
                    // because plan makes one page per size.
                    if (list.isEmpty()) {
                        state->sheet.otherFiles.append(file.fileName);
                    } else {
                        auto drawing = std::make_shared<SheetDrawing>();
                        drawing->fileName = file.fileName;
                        drawing->bytes = pdf;
                        drawing->pageSizes = list;
                        state->sheet.drawings.append(drawing);
                    }
                    step(state);
                });
        });
}

} // namespace

QFuture<OrderSheet> OrderPrinter::collect(const Order& order) const {
    auto state = std::make_shared<Collecting>();
    state->source = _source;
    state->reader = _reader;
    // The order passed in is the fallback, used when the records bring none.
    state->sheet.order = order;
    state->sheet.productName = _productName;
    state->promise.start();
    QFuture<OrderSheet> result = state->promise.future();
    // The clock is copied so that the continuation does not need this object, which may be gone by
    // the time the records arrive.
    const std::function<QDateTime()> clock = _clock;
    onUi(_source->records(order)).then([state, clock](QFuture<PrintRecords> read) {
        PrintRecords records;
        try {
            records = read.result();
        } catch (...) {
            fail(state, std::current_exception());
            return;
        }
        // Must come before the part check below, which reads partId from the order that is finally
        // printed.
        if (records.order)
            state->sheet.order = *records.order;
        // Without a part, its notes, NC paths and files are all left out; the customer's notes
        // stay.
        const bool hasPart = state->sheet.order.partId.has_value();
        state->sheet.partNotes = hasPart ? records.partNotes : std::nullopt;
        state->sheet.customerNotes = records.customerNotes;
        state->sheet.ncPaths = hasPart ? records.ncPaths : QStringList();
        state->files = hasPart ? records.files : QList<PartFileEntry>();
        // This order carries through to sheet.drawings, and plan matches the chosen formats to the
        // drawings by position.
        std::sort(
            state->files.begin(), state->files.end(),
            [](const PartFileEntry& a, const PartFileEntry& b) { return a.fileName < b.fileName; });
        // Read after the records have loaded, not when collect was called.
        state->sheet.printedAt = clock();
        step(state);
    });
    return result;
}

// Sheet pages come first, then the pages of each drawing in turn. Nothing is rendered here; a
// planned page only refers to its picture or drawing.
QList<PlannedPage> OrderPrinter::plan(const OrderSheet& sheet,
                                      const QList<std::shared_ptr<const SheetPicture>>& sheetPages,
                                      PrintContent content, const QList<DrawingFormat>& formats,
                                      bool printerA3) {
    QList<PlannedPage> pages;
    if (withSheet(content)) {
        for (qsizetype i = 0; i < sheetPages.size(); ++i) {
            PlannedPage page;
            page.picture = sheetPages[i];
            page.label = sheetPages.size() == 1 ? QStringLiteral("Auftragsblatt")
                                                : QStringLiteral("Auftragsblatt %1").arg(i + 1);
            pages.append(page);
        }
    }
    if (content == PrintContent::sheet)
        return pages;
    for (qsizetype i = 0; i < sheet.drawings.size(); ++i) {
        const auto& drawing = sheet.drawings[i];
        // A format list shorter than the drawings is allowed; the rest are decided automatically.
        const DrawingFormat format = i < formats.size() ? formats[i] : DrawingFormat::automatic;
        for (qsizetype j = 0; j < drawing->pageSizes.size(); ++j) {
            const PdfPageSize size = drawing->pageSizes[j];
            const double longSide = std::max(size.width, size.height);
            PlannedPage page;
            page.drawing = drawing;
            page.pageIndex = int(j);
            // Without an A3 printer each page goes to A4, even where A3 was chosen. With one, the
            // explicit choice wins, and only automatic looks at the size. It compares the longer
            // side, so turning the page changes nothing.
            const bool a3 =
                printerA3 && (format == DrawingFormat::a3 ||
                              (format == DrawingFormat::automatic && longSide >= kA3Threshold));
            page.paper = a3 ? Paper::a3 : Paper::a4;
            // A square page counts as portrait.
            page.landscape = size.width > size.height;
            page.label =
                drawing->pageSizes.size() == 1
                    ? drawing->fileName
                    : drawing->fileName + QStringLiteral(" · Seite ") + QString::number(j + 1);
            pages.append(page);
        }
    }
    return pages;
}

// A page with a picture is a sheet page, on A4 portrait; otherwise the drawing must be set. Paper,
// orientation and file name are copied first because the page is only a reference and the
// continuation runs later.
QFuture<PrinterPage> OrderPrinter::render(const PlannedPage& page, double dpi) const {
    if (page.picture) {
        return onUi(renderSheetPage(page.picture, dpi)).then([](RasterImage image) {
            return PrinterPage{std::move(image), Paper::a4, false, false};
        });
    }
    const Paper paper = page.paper;
    const bool landscape = page.landscape;
    const QString fileName = page.drawing->fileName;
    return onUi(_reader->renderPage(page.drawing->bytes, page.pageIndex, dpi))
        .then([paper, landscape, fileName](std::optional<RasterImage> image) {
            if (!image)
                throw PrintError(fileName + QStringLiteral(" lässt sich nicht drucken."));
            return PrinterPage{std::move(*image), paper, landscape, true};
        });
}

QFuture<PrinterPage> OrderPrinter::draw(const PlannedPage& page, double dpi) const {
    double effective = dpi;
    // Sheet pages skip this and keep the requested resolution.
    if (page.drawing && page.pageIndex < page.drawing->pageSizes.size()) {
        // The host fits the picture onto its paper: finer than the paper takes at dpi is waste.
        const PdfPageSize size = page.drawing->pageSizes[page.pageIndex];
        const double paperWidth =
            page.landscape ? paperLongSide(page.paper) : paperShortSide(page.paper);
        const double paperHeight =
            page.landscape ? paperShortSide(page.paper) : paperLongSide(page.paper);
        // The smaller ratio decides, because the whole page has to fit. A page twice as wide and
        // high as the paper gives 0.5, so 300 dpi becomes 150; a page smaller than the paper stays
        // at 300 because of the 1.0. The size check prevents a division by zero.
        if (size.width > 0 && size.height > 0)
            effective = dpi * std::min({1.0, paperWidth / size.width, paperHeight / size.height});
    }
    return render(page, effective);
}

QFuture<PrinterPage> OrderPrinter::drawPreview(const PlannedPage& page, int longSide) const {
    double longPoints = sheet_geometry::kPageHeight;
    if (page.drawing && page.pageIndex < page.drawing->pageSizes.size()) {
        const PdfPageSize size = page.drawing->pageSizes[page.pageIndex];
        longPoints = std::max(size.width, size.height);
    }
    // The length in points divided by 72 is the length in inches, so this is the resolution at
    // which the long side gets the wanted number of pixels: 720 points are 10 inches, and 1000
    // pixels then need 100 dpi.
    return render(page, longSide / (longPoints / 72.0));
}

} // namespace tervix
