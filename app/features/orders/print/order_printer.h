#pragma once

#include "core/scope.h"
#include "features/orders/print/print_model.h"

#include <QFuture>
#include <QList>
#include <functional>
#include <memory>

namespace tervix {

// A file of the part as listed for printing.
struct PartFileEntry {
    QString id;
    QString fileName;
    QString kind; // the stored AttachmentKind name, for example "drawing"
};

// What collecting an order reads from storage.
struct PrintRecords {
    std::optional<Order> order; // the stored row, deleted or not; none when there is none
    std::optional<QString> partNotes;
    std::optional<QString> customerNotes;
    QList<PartFileEntry> files; // the part's files that are not deleted, by file name
    QStringList ncPaths;        // the part's NC programs that are not deleted or missing, by path
};

// Where printing reads stored orders and files: the database and the file vault.
class PrintSource {
public:
    virtual ~PrintSource() = default;
    virtual QFuture<PrintRecords> records(const Order& order) const = 0;
    // The decrypted bytes of a stored file; none when the stored file is missing or damaged.
    // Other failures fail the future.
    virtual QFuture<std::optional<QByteArray>> readFile(const PartFileEntry& file) const = 0;
};

// Turns one order into printed pages: collect the data, plan the pages, draw each page.
class OrderPrinter {
public:
    static constexpr int kMaxDrawingPages = 20;
    // 380 mm: a drawing page at least this long goes on A3 when the format is automatic.
    static constexpr double kA3Threshold = 1077.1653543307089;

    OrderPrinter(std::shared_ptr<const PrintSource> source,
                 std::shared_ptr<const DrawingReader> reader, QString productName,
                 std::function<QDateTime()> clock);

    QFuture<OrderSheet> collect(const Order& order) const;

    static QList<PlannedPage> plan(const OrderSheet& sheet,
                                   const QList<std::shared_ptr<const SheetPicture>>& sheetPages,
                                   PrintContent content, const QList<DrawingFormat>& formats,
                                   bool printerA3);

    // Renders a planned page for the printer at dpi. A drawing page is rendered no finer than its
    // paper takes at dpi: a page larger than its paper is scaled down to it.
    QFuture<PrinterPage> draw(const PlannedPage& page, double dpi) const;
    // Renders a page for the preview, its long side longSide pixels.
    QFuture<PrinterPage> drawPreview(const PlannedPage& page, int longSide) const;

    // A drawing file is printed when it is a drawing and its name ends in ".pdf" in any case.
    static bool isPrintableDrawing(const PartFileEntry& file);

private:
    QFuture<PrinterPage> render(const PlannedPage& page, double dpi) const;

    std::shared_ptr<const PrintSource> _source;
    std::shared_ptr<const DrawingReader> _reader;
    QString _productName;
    std::function<QDateTime()> _clock;
};

// The database and the file vault as the print source.
extern const Provider<std::shared_ptr<const PrintSource>> printSourceProvider;
extern const Provider<std::shared_ptr<const OrderPrinter>> orderPrinterProvider;

} // namespace tervix
