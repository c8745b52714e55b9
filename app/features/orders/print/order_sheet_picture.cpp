/*
 * Lays out sheet texts and replays recorded pages onto a painter. layOutSheetText serves both the
 * measuring while a page is built and the drawing in play, so line breaks and heights come from
 * the same rules both times.
 */
#include "features/orders/print/order_sheet_picture.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <atomic>

namespace tervix {

namespace {

// Atomic, since pictures may be created on several threads and each needs its own number.
std::atomic<quint64> nextPictureId{1};

QFont sheetFont(const SheetText& text) {
    QFont font;
    // The sheet's type face; Noto Sans stands in where it is not installed.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans")});
    // Pixels, because one unit of the page is one point and the painter's scale enlarges it. Sizes
    // round to whole units, with 1 as the least.
    font.setPixelSize(std::max(1, int(text.size + 0.5)));
    font.setWeight(QFont::Weight(text.weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

LaidText layOutSheetText(const SheetText& text) {
    LaidText laid;
    laid.layout = std::make_shared<QTextLayout>(text.text, sheetFont(text));
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(text.maxWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                         : QTextOption::NoWrap);
    laid.layout->setTextOption(option);
    const double lineHeight = text.factor * text.size;
    int lines = 0;
    laid.layout->beginLayout();
    for (;;) {
        QTextLine line = laid.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(text.maxWidth > 0 ? text.maxWidth : 1.0e6);
        // Lines advance by factor × size, not by the font's own height; each is centred in its
        // box.
        line.setPosition(QPointF(0, lines * lineHeight + (lineHeight - line.height()) / 2));
        laid.width = std::max(laid.width, double(line.naturalTextWidth()));
        ++lines;
    }
    laid.layout->endLayout();
    // An empty text still takes the height of one line.
    laid.height = std::max(1, lines) * lineHeight;
    return laid;
}

SheetPicture::SheetPicture() : _id(nextPictureId++) {}

void SheetPicture::play(QPainter& painter) const {
    for (const SheetItem& item : _items) {
        switch (item.kind) {
        case SheetItem::Kind::text: {
            // Laid out anew on each replay, so no layout is shared between threads.
            const LaidText laid = layOutSheetText(item.text);
            painter.setPen(item.text.color);
            laid.layout->draw(&painter, item.at);
            break;
        }
        case SheetItem::Kind::fill:
            painter.fillRect(item.rect, item.color);
            break;
        case SheetItem::Kind::stroke:
            painter.setPen(QPen(item.color, item.pen));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(item.rect);
            break;
        case SheetItem::Kind::line:
            painter.setPen(QPen(item.color, item.pen));
            painter.drawLine(item.line);
            break;
        }
    }
}

} // namespace tervix
