#include "design/rounded_box.h"

#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <gtest/gtest.h>

using namespace tervix;

namespace {

struct BoxCase {
    const char* name;
    QSize size;  // the widget's size in logical pixels
    qreal inset; // the box lies this far inside the widget
    qreal radius;
    qreal penWidth;
    QColor pen;
    QColor fill;
    qreal ratio = 1;   // device pixel ratio
    QPoint offset{};   // a translation of the painter
    qreal opacity = 1; // the painter's opacity
};

QImage paint(const BoxCase& c, bool direct) {
    QImage image((c.size + QSize(8, 8)) * c.ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(c.ratio);
    image.fill(QColor(0xee, 0xf0, 0xf3));
    QPainter p(&image);
    p.translate(c.offset);
    p.setOpacity(c.opacity);
    const QRectF box =
        QRectF(QPointF(0, 0), QSizeF(c.size)).adjusted(c.inset, c.inset, -c.inset, -c.inset);
    const QPen pen(c.pen, c.penWidth);
    if (direct) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(pen);
        p.setBrush(c.fill);
        p.drawRoundedRect(box, c.radius, c.radius);
    } else {
        paintRoundedBox(p, box, c.radius, pen, c.fill);
    }
    return image;
}

// The largest difference of one colour channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(rowA[x]) - qRed(rowB[x])),
                                std::abs(qGreen(rowA[x]) - qGreen(rowB[x])),
                                std::abs(qBlue(rowA[x]) - qBlue(rowB[x])),
                                std::abs(qAlpha(rowA[x]) - qAlpha(rowB[x]))});
        }
    }
    return largest;
}

} // namespace

TEST(RoundedBox, PaintsWhatTheDirectShapePaints) {
    const QColor border(0xd0, 0xd5, 0xdd), accent(0x1f, 0x6f, 0xeb), surface(Qt::white);
    const QColor danger(0xc6, 0x28, 0x28), translucent(30, 120, 200, 90);
    const BoxCase cases[] = {
        {"card", {280, 132}, 0.5, 10, 1, border, surface},
        {"focused card", {280, 132}, 0.75, 10, 1.5, accent, surface},
        {"overdue card at twice the pixels", {280, 132}, 0.75, 10, 1.5, danger, surface, 2},
        {"column with a translucent outline", {300, 700}, 1, 14, 2, translucent, surface},
        {"translucent fill, moved painter", {120, 60}, 0.5, 6, 1, border, translucent, 1, {3, 5}},
        {"no radius", {90, 40}, 0.5, 0, 1, border, surface},
        {"box smaller than its corners", {20, 16}, 0.5, 10, 1, border, surface},
        {"lifted card", {280, 132}, 0.5, 10, 1, border, surface, 1, {}, 0.35},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The corners' antialiased pixels are rounded once more where their picture is laid
        // over the background instead of fill and outline one after the other: at most 2 of
        // 255. A piece out of place or a wrong middle differs by far more.
        EXPECT_LE(largestDifference(paint(c, true), paint(c, false)), 2);
    }
}

TEST(RoundedBox, PaintsTheSameBoxAgainFromItsPicture) {
    QPixmapCache::clear();
    const BoxCase c{"card", {280, 132}, 0.5, 10, 1, QColor(0xd0, 0xd5, 0xdd), Qt::white};
    const QImage first = paint(c, false);
    EXPECT_EQ(paint(c, false), first);
    BoxCase taller = c;
    taller.size = {280, 400};
    EXPECT_LE(largestDifference(paint(taller, true), paint(taller, false)), 2);
}
