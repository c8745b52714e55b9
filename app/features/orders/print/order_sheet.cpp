/*
 * Records the job card of an order as drawing commands on A4 pages and turns such pages into
 * pixels. paintOrderSheet runs paintOnce once or twice; each run sends the header, the facts, the
 * sections, the production steps and the note lines through one Pages cursor, which starts new
 * pages as the space runs out. Texts are measured with layOutSheetText before they are recorded,
 * because heights decide row sizes and page breaks. Coordinates stay in points until
 * renderSheetPageNow replays a finished picture through a painter scaled to the wanted dpi.
 */
#include "features/orders/print/order_sheet.h"

#include "core/formatting.h"

#include <QImage>
#include <QPainter>
#include <QtConcurrent>
#include <cmath>

namespace tervix {

using namespace sheet_geometry;

namespace {

const QColor kText(0x11, 0x11, 0x11);
const QColor kSecondary(0x33, 0x33, 0x33);
const QColor kHeaderDetail(0x55, 0x55, 0x55);
const QColor kLabelFill(0xF2, 0xF2, 0xF2);
const QColor kRule(0x99, 0x99, 0x99);
const QColor kWriteIn(0x77, 0x77, 0x77);
const QColor kNoteLine(0xBB, 0xBB, 0xBB);

// The defaults give plain body text: 11 points on lines of 1.3 × 11 = 14.3 points, unwrapped
// because maxWidth is 0. A text that must stay inside a column needs a maxWidth.
SheetText text(QString value, double size = 11, int weight = 400, QColor color = kText,
               double maxWidth = 0, double factor = 1.3) {
    SheetText t;
    t.text = std::move(value);
    t.size = size;
    t.weight = weight;
    t.color = color;
    t.maxWidth = maxWidth;
    t.factor = factor;
    return t;
}

// The page cursor: finished pages, the page being recorded and the current y.
class Pages {
public:
    // Opens the first page at once, so _current is set before anything is painted.
    Pages() { start(); }

    // Callers read and move this themselves. Only block and a page break change it here; the other
    // paint methods leave it alone, so a row can place several items at the same height.
    double y = kMargin;

    void start() {
        _current = std::make_shared<SheetPicture>();
        y = kMargin;
    }

    // Starts a new page when h no longer fits, unless y is still at the top of a page: an item
    // taller than a page is painted anyway.
    void ensure(double h) {
        // With y at 790, an item 14.3 high would end at 804.3, below kBottom at 802.2, and goes to
        // a new page. Call this before using y for positions, since it may set y back to the top
        // margin.
        if (y + h > kBottom && y > kMargin)
            breakPage();
    }

    void breakPage() {
        _done.append(_current);
        start();
    }

    // The item keeps the text and its look, not the measured layout; replay lays it out again.
    // Position and measurement therefore have to come from the same SheetText.
    void paintText(const SheetText& t, QPointF at) {
        SheetItem item;
        item.kind = SheetItem::Kind::text;
        item.text = t;
        item.at = at;
        _current->add(std::move(item));
    }

    // Lays out, keeps together on one page, paints at the left margin and moves down.
    void block(const SheetText& t) {
        // The height covers the wrapped lines too, so a wrapped text moves as one piece. The space
        // check has to come before y is read for painting.
        const LaidText laid = layOutSheetText(t);
        ensure(laid.height);
        paintText(t, QPointF(kMargin, y));
        y += laid.height;
    }

    // Items replay in the order they were recorded, so a background must be recorded before the
    // text that stands on it.
    void fill(QRectF rect, QColor color) {
        SheetItem item;
        item.kind = SheetItem::Kind::fill;
        item.rect = rect;
        item.color = color;
        _current->add(std::move(item));
    }

    void stroke(QRectF rect, QColor color, double pen) {
        SheetItem item;
        item.kind = SheetItem::Kind::stroke;
        item.rect = rect;
        item.color = color;
        item.pen = pen;
        _current->add(std::move(item));
    }

    void line(QLineF line, QColor color, double pen) {
        SheetItem item;
        item.kind = SheetItem::Kind::line;
        item.line = line;
        item.color = color;
        item.pen = pen;
        _current->add(std::move(item));
    }

    // The page still being recorded goes last, so the result holds at least one page, even if
    // nothing was painted on it.
    QList<std::shared_ptr<const SheetPicture>> finish() {
        QList<std::shared_ptr<const SheetPicture>> pages(_done.cbegin(), _done.cend());
        pages.append(_current);
        return pages;
    }

private:
    QList<std::shared_ptr<SheetPicture>> _done;
    std::shared_ptr<SheetPicture> _current;
};

void heading(Pages& pages, const QString& title) {
    const SheetText t = text(title, 12, 600);
    const LaidText laid = layOutSheetText(t);
    // The gap above, the gap below and the space after the rule take 14 + 2 + 6 = 22 of the 40
    // extra points. The other 18 hold one unwrapped 11 point paragraph line of 11 × 1.45 = 15.95.
    pages.ensure(laid.height + 40); // a heading never stands alone at the foot of a page
    pages.y += 14;
    pages.paintText(t, QPointF(kMargin, pages.y));
    pages.y += laid.height + 2;
    pages.line(QLineF(kMargin, pages.y, kRight, pages.y), kRule, 0.75);
    pages.y += 6;
}

// Each line of the text on its own; a wrapped line moves to the next page as a whole, so a
// paragraph taller than a page breaks between its lines.
void paragraphs(Pages& pages, const QString& value, double size = 11) {
    // Blank lines at both ends are trimmed away, while a blank line inside the text is kept and
    // drawn as a space, so the gap between paragraphs survives.
    const QStringList lines = value.trimmed().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString shown = line.isEmpty() ? QStringLiteral(" ") : line;
        pages.block(text(shown, size, 400, kText, kContentWidth, 1.45));
    }
}

void list(Pages& pages, const QStringList& items) {
    for (const QString& item : items) {
        pages.block(text(QStringLiteral("•  ") + item, 11, 400, kText, kContentWidth));
        pages.y += 2;
    }
}

// Moves down before drawing, so each rule has 20 points of writing room above it. The space is
// checked for each line, so a group may continue on the next page.
void noteLines(Pages& pages, int n) {
    for (int i = 0; i < n; ++i) {
        if (pages.y + 20 > kBottom && pages.y > kMargin)
            pages.breakPage();
        pages.y += 20;
        pages.line(QLineF(kMargin, pages.y, kRight, pages.y), kNoteLine, 0.75);
    }
}

// Two drawings of one page each, with the first at page 2, give "a.pdf, b.pdf – ab Seite 2"; a
// single drawing page gives "auf Seite 2". Page counts come from pageSizes, summed over the
// drawings.
QString drawingText(const OrderSheet& sheet, bool drawingsFollow, int firstDrawingPage) {
    if (sheet.drawings.isEmpty())
        return QStringLiteral("keine Zeichnung beim Teil hinterlegt");
    QStringList names;
    qsizetype drawingPages = 0;
    for (const auto& drawing : sheet.drawings) {
        names.append(drawing->fileName);
        drawingPages += drawing->pageSizes.size();
    }
    QString result = names.join(QStringLiteral(", "));
    if (drawingsFollow) {
        result += QStringLiteral(" – ") +
                  (drawingPages == 1 ? QStringLiteral("auf Seite ") : QStringLiteral("ab Seite ")) +
                  QString::number(firstDrawingPage);
    }
    return result;
}

// Paints the whole sheet from the start with new pictures. firstDrawingPage only enters the text
// of the drawing row, and only when drawingsFollow is set.
QList<std::shared_ptr<const SheetPicture>> paintOnce(const OrderSheet& sheet, bool drawingsFollow,
                                                     int firstDrawingPage) {
    Pages pages;
    const Order& order = sheet.order;

    // 1. Header
    const SheetText left = text(sheet.productName + QStringLiteral(" · Auftrag"), 11, 600);
    // The short number is the last six characters of the order id in capitals, so an id ending in
    // "3f9a2c" prints as "Nr. 3F9A2C". A shorter id is shown whole.
    const SheetText right =
        text(QStringLiteral("gedruckt ") + formatTimestamp(sheet.printedAt, sheet.printedAt) +
                 QStringLiteral(" · Nr. ") + order.id.right(6).toUpper(),
             9, 400, kHeaderDetail);
    const LaidText leftLaid = layOutSheetText(left);
    const LaidText rightLaid = layOutSheetText(right);
    const double hh = std::max(leftLaid.height, rightLaid.height);
    pages.paintText(left, QPointF(kMargin, pages.y));
    // Right-aligned by its measured width and set on the same bottom edge as the left text: the
    // lines are 14.3 and 11.7 points high, so this one starts 2.6 lower.
    pages.paintText(right, QPointF(kRight - rightLaid.width, pages.y + hh - rightLaid.height));
    pages.y += hh + 5;

    // 2. Bar
    pages.fill(QRectF(kMargin, pages.y, kContentWidth, 1.5), kText);
    // Counted from the top of the bar, which is 1.5 high, so 12.5 points stay free below it.
    pages.y += 14;

    // 3., 4. Part and customer
    pages.block(text(order.partName, 22, 700, kText, kContentWidth));
    pages.y += 1;
    pages.block(text(order.customer, 13, 400, kSecondary));
    pages.y += 12;

    // 5. Facts
    const QString none = QStringLiteral("–");
    struct Fact {
        QString label;
        QString value;
        bool emphasised;
    };
    // The list order is the print order. A missing optional value shows a dash, so the table keeps
    // the same rows for each order.
    const QList<Fact> facts = {
        {QStringLiteral("Stückzahl"), QString::number(order.quantity), true},
        {QStringLiteral("Zeichnungsnummer"), order.drawingNumber.value_or(none), true},
        {QStringLiteral("Zeichnungsdatei"), drawingText(sheet, drawingsFollow, firstDrawingPage),
         false},
        {QStringLiteral("Material"), order.material.value_or(none), false},
        {QStringLiteral("Liefertermin"),
         order.dueDate
             ? weekdayShort(*order.dueDate) + QLatin1Char(' ') + formatFullDate(*order.dueDate)
             : none,
         true},
        {QStringLiteral("Status"), orderStatusLabel(order.status), false},
        {QStringLiteral("Angelegt"), formatFullDate(order.createdAt), false},
    };
    for (const Fact& fact : facts) {
        const SheetText label = text(fact.label, 11, 600, kText, kLabelWidth - 12);
        const SheetText value =
            fact.emphasised ? text(fact.value, 15, 600, kText, kContentWidth - kLabelWidth - 12)
                            : text(fact.value, 11, 400, kText, kContentWidth - kLabelWidth - 12);
        // The taller side sets the height, plus 6 points above and 6 below. A one-line emphasised
        // row is 15 × 1.3 + 12 = 31.5 high, a plain one 11 × 1.3 + 12 = 26.3.
        const double rowHeight =
            std::max(layOutSheetText(label).height, layOutSheetText(value).height) + 12;
        pages.ensure(rowHeight);
        // The fill is recorded first, then the frame and the column line, then the texts; in
        // another order the fill would cover part of them.
        pages.fill(QRectF(kMargin, pages.y, kColumnBorder - kMargin, rowHeight), kLabelFill);
        pages.stroke(QRectF(kMargin, pages.y, kContentWidth, rowHeight), kRule, 0.75);
        pages.line(QLineF(kColumnBorder, pages.y, kColumnBorder, pages.y + rowHeight), kRule, 0.75);
        pages.paintText(label, QPointF(kMargin + 6, pages.y + 6));
        pages.paintText(value, QPointF(kColumnBorder + 6, pages.y + 6));
        pages.y += rowHeight;
    }

    // 6. Sections with content
    const QString partNotes = sheet.partNotes.value_or(QString()).trimmed();
    if (!partNotes.isEmpty()) {
        heading(pages, QStringLiteral("Notizen zum Teil"));
        paragraphs(pages, partNotes);
    }
    const QString customerNotes = sheet.customerNotes.value_or(QString()).trimmed();
    if (!customerNotes.isEmpty()) {
        heading(pages, QStringLiteral("Notizen zum Kunden"));
        paragraphs(pages, customerNotes);
    }
    if (!sheet.ncPaths.isEmpty()) {
        heading(pages, QStringLiteral("NC-Programme"));
        list(pages, sheet.ncPaths);
    }
    if (!sheet.otherFiles.isEmpty()) {
        heading(pages, QStringLiteral("Weitere Dateien"));
        list(pages, sheet.otherFiles);
    }

    // 7. Production steps, three rows of two
    heading(pages, QStringLiteral("Fertigung"));
    const QStringList steps = {QStringLiteral("Material da"), QStringLiteral("Programm geprüft"),
                               QStringLiteral("Gefertigt"),   QStringLiteral("Maße geprüft"),
                               QStringLiteral("Verpackt"),    QStringLiteral("Geliefert")};
    for (int row = 0; row < 3; ++row) {
        // Checked once for both steps of a row, so the pair stays on one page.
        if (pages.y + 24 > kBottom && pages.y > kMargin)
            pages.breakPage();
        for (int k = 0; k < 2; ++k) {
            // The second column starts at 39.7 + 267.0 = 306.6 and its 249.0 points end at 555.6,
            // exactly on the right margin.
            const double x0 = kMargin + k * kStepPitch;
            pages.stroke(QRectF(x0, pages.y + 4, 11, 11), kText, 1.1);
            const SheetText name = text(steps[row * 2 + k]);
            const LaidText laid = layOutSheetText(name);
            // Centres the name on its 11 point box. The text is 14.3 high, so it starts (11 −
            // 14.3) / 2 = −1.65, slightly above the top of the box.
            pages.paintText(name, QPointF(x0 + 18, pages.y + 4 + (11 - laid.height) / 2));
            // The line to write on starts 7 points after the measured name and runs to the
            // column's end, level with the bottom of the box at 4 + 11 = 15.
            pages.line(
                QLineF(x0 + 18 + laid.width + 7, pages.y + 15, x0 + kStepWidth, pages.y + 15),
                kWriteIn, 0.75);
        }
        pages.y += 24;
    }

    // 8. Notes
    heading(pages, QStringLiteral("Notizen"));
    const QString notes = order.notes.value_or(QString()).trimmed();
    // Stored notes are printed with two free lines after them; without notes there are four.
    if (!notes.isEmpty()) {
        paragraphs(pages, notes, 12);
        noteLines(pages, 2);
    } else {
        noteLines(pages, 4);
    }
    return pages.finish();
}

} // namespace

QList<std::shared_ptr<const SheetPicture>> paintOrderSheet(const OrderSheet& sheet,
                                                           bool drawingsFollow) {
    // The first run assumes a sheet of one page, with the drawings from page 2. If it turns out
    // three pages long, the second run names page 4. Without drawings no page number is printed,
    // so one run is enough.
    QList<std::shared_ptr<const SheetPicture>> first = paintOnce(sheet, drawingsFollow, 2);
    if (drawingsFollow && first.size() > 1)
        return paintOnce(sheet, drawingsFollow, int(first.size()) + 1);
    return first;
}

RasterImage renderSheetPageNow(const SheetPicture& picture, double dpi) {
    const double scale = dpi / 72.0;
    RasterImage raster;
    const double width = std::round(kPageWidth * scale);
    const double height = std::round(kPageHeight * scale);
    // Tested on doubles before the conversion to int, so a huge dpi cannot overflow, and written
    // as negated comparisons so that NaN fails too. At 300 dpi the page is 2480 × 3508 pixels.
    if (!(width >= 1) || !(height >= 1) || width * height > double(DrawingReader::kMaxRasterPixels))
        throw PrintError(QStringLiteral("Das Auftragsblatt ließ sich nicht rastern."));
    raster.width = int(width);
    raster.height = int(height);
    raster.pixels = QByteArray(qsizetype(raster.width) * raster.height * 4, Qt::Uninitialized);
    // Painted straight into the result's bytes: red, green, blue, alpha, opaque.
    QImage image(reinterpret_cast<uchar*>(raster.pixels.data()), raster.width, raster.height,
                 qsizetype(raster.width) * 4, QImage::Format_RGBA8888_Premultiplied);
    // Needed for more than the paper colour: the buffer was allocated uninitialised, and this
    // gives each pixel a value.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    picture.play(painter);
    // The image only borrows the bytes of raster, so painting must be over before raster is handed
    // on.
    painter.end();
    return raster;
}

// The task holds its own share of the picture, which keeps the page alive until the worker is
// done, whatever the caller does. A PrintError thrown there reaches the caller through the future.
QFuture<RasterImage> renderSheetPage(std::shared_ptr<const SheetPicture> picture, double dpi) {
    return QtConcurrent::run(
        [picture = std::move(picture), dpi] { return renderSheetPageNow(*picture, dpi); });
}

} // namespace tervix
