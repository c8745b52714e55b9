#pragma once

// What one printout of an order is made of: the collected data, the planned pages and the
// rendered pages that go to the printer. Lengths on paper are PDF points (1/72 inch).

#include "features/drawings/domain/drawing_reader.h"
#include "features/orders/domain/order.h"
#include "features/orders/print/order_sheet_picture.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tervix {

inline constexpr double kPointsPerMm = 72.0 / 25.4;

enum class Paper { a4, a3 };
QString paperName(Paper paper);     // "A4", "A3"
double paperShortSide(Paper paper); // points
double paperLongSide(Paper paper);  // points
// "A4 hoch", "A3 quer"
QString paperLabel(Paper paper, bool landscape);

enum class PrintContent { all, sheet, drawings };
QString printContentLabel(PrintContent content);
inline bool withSheet(PrintContent content) {
    return content != PrintContent::drawings;
}

enum class DrawingFormat { automatic, a4, a3 };
QString drawingFormatLabel(DrawingFormat format);

// One printable PDF drawing of the part; the bytes are decrypted once and shared.
struct SheetDrawing {
    QString fileName;
    QByteArray bytes;
    QList<PdfPageSize> pageSizes; // 1 to 20 entries
};

// Everything one printout needs, made by OrderPrinter::collect.
struct OrderSheet {
    Order order;
    QString productName;
    QDateTime printedAt;
    std::optional<QString> partNotes;
    std::optional<QString> customerNotes;
    QStringList ncPaths;
    QList<std::shared_ptr<const SheetDrawing>> drawings;
    QStringList otherFiles;
};

// One page as planned: a drawing page or a page of the painted sheet.
struct PlannedPage {
    std::shared_ptr<const SheetDrawing> drawing;
    std::shared_ptr<const SheetPicture> picture;
    int pageIndex = 0;
    Paper paper = Paper::a4;
    bool landscape = false;
    QString label;
};

// One rendered page, as it crosses to the printer channel.
struct PrinterPage {
    RasterImage image;
    Paper paper = Paper::a4;
    bool landscape = false;
    bool bgra = false; // blue, green, red, alpha (drawings); else red, green, blue, alpha (sheet)
};

// A failure of printing with its German text.
class PrintError : public std::runtime_error {
public:
    explicit PrintError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The German text of any failure that ended a print step.
QString failureText(const std::exception& error);

} // namespace tervix
