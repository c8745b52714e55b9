#pragma once

// Drawings made on the spot for the reader's tests: a title block drawn as text into a PDF, the
// same sheet as a picture only (a scan), turned by quarter turns, and small hand-written PDFs for
// what QPdfWriter does not make (a page's own rotation, a form field).

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QTransform>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace tervix::testing {

struct TitleBlockTexts {
    QString drawingNumber = QStringLiteral("4711-0815");
    QString partName = QStringLiteral("Flansch");
    QString material = QStringLiteral("1.4301");
};

// An A5 sheet in points.
inline constexpr double kSheetWidth = 420;
inline constexpr double kSheetHeight = 595;

// A drawing sheet of kSheetWidth × kSheetHeight units: a frame, a part outline and a title block
// in the lower right corner with its labels and values.
inline void drawSheet(QPainter& painter, const TitleBlockTexts& texts) {
    painter.save();
    painter.setPen(QPen(Qt::black, 1.2));
    painter.drawRect(QRectF(12, 12, kSheetWidth - 24, kSheetHeight - 24));
    painter.drawEllipse(QRectF(120, 120, 180, 180));
    painter.drawEllipse(QRectF(180, 180, 60, 60));
    const QRectF block(kSheetWidth - 252, kSheetHeight - 120, 240, 108);
    painter.drawRect(block);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(11);
    painter.setFont(font);
    const QStringList labels{QStringLiteral("Benennung"), QStringLiteral("Zeichnungsnummer"),
                             QStringLiteral("Werkstoff"), QStringLiteral("Maßstab")};
    const QStringList values{texts.partName, texts.drawingNumber, texts.material,
                             QStringLiteral("1:1")};
    for (int row = 0; row < 4; ++row) {
        const double top = block.top() + row * 27;
        if (row > 0)
            painter.drawLine(QPointF(block.left(), top), QPointF(block.right(), top));
        painter.drawText(QRectF(block.left() + 6, top, 110, 27), Qt::AlignVCenter, labels[row]);
        painter.drawText(QRectF(block.left() + 122, top, 112, 27), Qt::AlignVCenter, values[row]);
    }
    painter.drawLine(QPointF(block.left() + 116, block.top()),
                     QPointF(block.left() + 116, block.bottom()));
    painter.restore();
}

inline QByteArray pdfOfPages(const QList<QSizeF>& sizes,
                             const std::function<void(QPainter&, int)>& drawPage) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF());
    QPainter painter;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        writer.setPageSize(QPageSize(sizes[i], QPageSize::Point, QString(), QPageSize::ExactMatch));
        if (i == 0)
            painter.begin(&writer);
        else
            writer.newPage();
        drawPage(painter, int(i));
    }
    painter.end();
    return bytes;
}

// The sheet with its text as text.
inline QByteArray textDrawing(const TitleBlockTexts& texts = {}) {
    return pdfOfPages({QSizeF(kSheetWidth, kSheetHeight)},
                      [&](QPainter& painter, int) { drawSheet(painter, texts); });
}

// The sheet as a grey picture at dpi, as a scanner gives it.
inline QImage scannedSheet(const TitleBlockTexts& texts = {}, double dpi = 200) {
    const double scale = dpi / 72;
    QImage image(int(kSheetWidth * scale), int(kSheetHeight * scale), QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    drawSheet(painter, texts);
    painter.end();
    return image;
}

// The scanned sheet in a PDF with no text at all, turned clockwise by quarter turns: a sheet
// that went through the scanner on its side.
inline QByteArray scannedDrawing(int quarterTurns = 0, const TitleBlockTexts& texts = {}) {
    const QImage picture =
        scannedSheet(texts).transformed(QTransform().rotate(90.0 * quarterTurns));
    const bool odd = quarterTurns % 2 != 0;
    const QSizeF size = odd ? QSizeF(kSheetHeight, kSheetWidth) : QSizeF(kSheetWidth, kSheetHeight);
    return pdfOfPages({size}, [&](QPainter& painter, int) {
        painter.drawImage(QRectF(QPointF(0, 0), size), picture);
    });
}

// The BGRA bytes of an image, as the text recognition channel takes them.
inline QByteArray bgraOf(const QImage& image) {
    const QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QByteArray bytes;
    bytes.reserve(qsizetype(converted.width()) * converted.height() * 4);
    for (int y = 0; y < converted.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(converted.constScanLine(y)),
                     qsizetype(converted.width()) * 4);
    return bytes;
}

// A PDF written by hand: objects numbered from 1 in the given order, a correct cross-reference
// table, object 1 the catalogue. Each entry is the text between "n 0 obj" and "endobj".
inline QByteArray handWrittenPdf(const QList<QByteArray>& objects) {
    QByteArray pdf("%PDF-1.7\n");
    std::vector<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

inline QByteArray stream(const QByteArray& dictionary, const QByteArray& data) {
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" +
           data + "\nendstream";
}

// One page of width × height points with the page's own rotation (a multiple of 90, clockwise),
// showing each text (Helvetica, size 9) upright as the page is shown, at its position in the
// shown page (points, y upwards).
inline QByteArray rotatedTextPage(double width, double height, int rotate,
                                  const QList<std::pair<QPointF, QByteArray>>& texts) {
    // Shown = own turned clockwise; text written turned the other way comes out upright.
    const int turns = ((rotate / 90) % 4 + 4) % 4;
    QByteArray content;
    for (const auto& [at, text] : texts) {
        double x = at.x(), y = at.y();
        QByteArray matrix;
        switch (turns) {
        case 0:
            matrix = "1 0 0 1";
            break;
        case 1:
            matrix = "0 1 -1 0", std::tie(x, y) = std::pair(width - y, x);
            break;
        case 2:
            matrix = "-1 0 0 -1", std::tie(x, y) = std::pair(width - x, height - y);
            break;
        default:
            matrix = "0 -1 1 0", std::tie(x, y) = std::pair(y, height - x);
            break;
        }
        content += "BT /F1 9 Tf " + matrix + " " + QByteArray::number(x) + " " +
                   QByteArray::number(y) + " Tm (" + text + ") Tj ET\n";
    }
    return handWrittenPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width) + " " +
            QByteArray::number(height) + "] /Rotate " + QByteArray::number(rotate) +
            " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        stream("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
}

// A page of 200 × 100 points whose only content is a text form field at (20, 20, 180, 60) that
// holds the value "FORMWERT" but has no appearance of its own: only a reader that draws form
// fields shows it.
inline QByteArray formFieldPdf() {
    return handWrittenPdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /NeedAppearances true "
        "/DA (/Helv 24 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (feld) /V (FORMWERT) /Rect [20 20 180 60] "
        "/F 4 /P 3 0 R /DA (/Helv 24 Tf 0 g) >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
}

} // namespace tervix::testing
