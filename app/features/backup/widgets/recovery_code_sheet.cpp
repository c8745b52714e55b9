/*
 * Paints the recovery code page and delivers it as pixels or as PDF bytes. Both outputs go through
 * the same paint method, which works in fixed A4 units and scales them to the target, so the
 * layout is the same at each resolution. Painting runs from top to bottom with a y position that
 * grows by the height each block used.
 */
#include "features/backup/widgets/recovery_code_sheet.h"

#include "core/formatting.h"
#include "design/text_styles.h"
#include "features/drawings/domain/drawing_reader.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>

namespace tervix {

namespace {

// A4 in CSS pixels.
const QSizeF kA4(793.7, 1122.5);
const QColor kInk(0x11, 0x11, 0x11);
const QColor kMuted(0x55, 0x55, 0x55);

QFont sheetFont(double pixels, bool bold = false) {
    QFont font(appFontFamily());
    font.setPixelSize(qRound(pixels));
    font.setBold(bold);
    return font;
}

// The families are tried in order until an installed one is found. The letter spacing is absolute,
// so it stays at 2 px when paint shrinks the font.
QFont codeFont() {
    QFont font(QStringLiteral("Consolas"));
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Cascadia Mono"),
                      QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(30);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return font;
}

// Lays the text out in the width from top; returns the height used.
double paragraph(QPainter& painter, const QString& text, const QFont& font, const QPointF& at,
                 double width, double lineHeight) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    // Half of the space left in the line goes above the glyphs, which centres them in the line
    // height. With a line height of 24 and a font height of 20, the text starts 2 px down.
    const double leading = (lineHeight - QFontMetricsF(font).height()) / 2;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks, so it has to be set before the next line is
        // created.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + leading));
        y += lineHeight;
    }
    layout.endLayout();
    layout.draw(&painter, at);
    return y;
}

} // namespace

QString RecoveryCodeSheet::title() const {
    return QStringLiteral("Wiederherstellungscode – ") + product;
}

QString RecoveryCodeSheet::heading() const {
    return QStringLiteral("Wiederherstellungscode für die Datensicherung");
}

QString RecoveryCodeSheet::subLine() const {
    return product + QStringLiteral(" · erstellt am ") + formatFullDate(date);
}

QStringList RecoveryCodeSheet::rules() const {
    return {QStringLiteral("Mit diesem Code lassen sich die Datensicherungen auf einem neuen "
                           "Rechner wiederherstellen – auch wenn das Sicherungspasswort vergessen "
                           "wurde."),
            QStringLiteral("Bitte sicher aufbewahren, zum Beispiel im Firmenordner oder Tresor. "
                           "Nicht am Rechner aufbewahren."),
            QStringLiteral("Wer diesen Code und eine Sicherungsdatei hat, kann die Daten lesen.")};
}

// Leaves the painter's state as it was through save and restore. Nothing here starts a second
// page, so all blocks together must fit into the height of 1122.5 units.
void RecoveryCodeSheet::paint(QPainter& painter, const QSizeF& pageSize) const {
    painter.save();
    // From here on, lengths are units of the 793.7 by 1122.5 page, whatever the target's pixel
    // count is.
    painter.scale(pageSize.width() / kA4.width(), pageSize.height() / kA4.height());
    painter.fillRect(QRectF(QPointF(0, 0), kA4), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double margin = 48;
    const double width = kA4.width() - 2 * margin;
    double y = margin;

    painter.setPen(kInk);
    y += paragraph(painter, heading(), sheetFont(22, true), QPointF(margin, y), width, 22 * 1.3);
    y += 4;
    painter.setPen(kMuted);
    y += paragraph(painter, subLine(), sheetFont(16), QPointF(margin, y), width, 16 * 1.4);

    // The code box: inline block, 20 px 24 px inside, 2 px frame with 8 px corners, 32 px around.
    y += 32;
    // 30 px as on screen, smaller where the monospace face is too wide for the page.
    QFont code = codeFont();
    // The box needs 24 px of padding and a 2 px frame on both sides, 52 px in all. Of the usable
    // 697.7 px, 645.7 px remain for the code. The loop stops at 16 px even if the code is still
    // wider.
    while (code.pixelSize() > 16 &&
           QFontMetricsF(code).horizontalAdvance(this->code) + 2 * 24 + 4 > width)
        code.setPixelSize(code.pixelSize() - 1);
    const QFontMetricsF metrics(code);
    const QRectF box(margin, y, metrics.horizontalAdvance(this->code) + 2 * 24 + 4,
                     metrics.height() + 2 * 20 + 4);
    QPainterPath frame;
    // A 2 px pen reaches 1 px to each side of its path, so moving the path in by 1 px puts the
    // frame's outer edge exactly on the box.
    frame.addRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    painter.setPen(QPen(kInk, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(frame);
    painter.setFont(code);
    painter.drawText(box, Qt::AlignCenter, this->code);
    y = box.bottom() + 32;

    painter.setPen(kInk);
    const QFont body = sheetFont(16);
    const double bullet = 24;
    for (const QString& rule : rules()) {
        painter.setFont(body);
        // The bullet's 24 px height equals the line height of the rule, 16 * 1.5, so it is centred
        // on the first line of the rule, also when that rule wraps.
        painter.drawText(QRectF(margin + 6, y, bullet, 24), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("•"));
        y += paragraph(painter, rule, body, QPointF(margin + bullet, y), width - bullet, 16 * 1.5);
        y += 8;
    }
    painter.restore();
}

RasterImage RecoveryCodeSheet::render(double dpi) const {
    // There are 96 units to the inch, so 300 dpi gives 2480 by 3508 pixels.
    const QSize size(qRound(kA4.width() / 96 * dpi), qRound(kA4.height() / 96 * dpi));
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        paint(painter, QSizeF(size));
    }
    RasterImage raster;
    raster.width = image.width();
    raster.height = image.height();
    // QByteArray copies the pixels, so they outlive the local image. RGBA8888 takes four bytes per
    // pixel, which leaves no padding at the end of the rows.
    raster.pixels = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                               qsizetype(image.sizeInBytes()));
    return raster;
}

QByteArray RecoveryCodeSheet::pdf() const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The PDF is completed when the painter ends. The block destroys the painter first and
        // then the writer, so the bytes are whole before they are returned.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // At 96 dpi the writer's pixels match the page units, so the scale in paint stays close to
        // 1. The resolution and margins must be set before the painter starts.
        writer.setResolution(96);
        writer.setTitle(title());
        writer.setCreator(product);
        QPainter painter(&writer);
        paint(painter, QSizeF(writer.width(), writer.height()));
    }
    return bytes;
}

} // namespace tervix
