/*
 * Checks that rounded boxes and icons painted through a cache of small pictures look like the same
 * shapes drawn directly. Each case is painted both ways on equal backgrounds, and the largest
 * difference of a colour channel must stay within 2 of 255. For boxes the direct way is Qt's own
 * shape; for icons it is a worker thread, where no pixmap is used. The last test asks the deciding
 * function itself which painters may use cached pictures, and at which pixel ratio.
 */
#include "design/cached_picture.h"
#include "design/icons.h"
#include "design/rounded_box.h"

#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QPixmapCache>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace tervix;

namespace {

// One box with its painter's state. The last three members have defaults, so a case names them
// only where it departs from a plain painter.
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

// Paints one case on a fresh image, with Qt's shape if direct is set and with paintRoundedBox() if
// not. The rest is shared, so a difference can come from the shape alone.
QImage paint(const BoxCase& c, bool direct) {
    // The 8 extra pixels leave room for the shift of (3, 5). At ratio 2 a widget of 280 x 132 gets
    // an image of 576 x 280.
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
        // Set for the direct shape only, so paintRoundedBox() must smooth its edges without help
        // from the caller.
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
    // Both images must have the same size and 32 bits per pixel, because the rows are read as QRgb
    // and only the first image's bounds are used.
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
    // In "box smaller than its corners" the inset leaves 19 x 15, while two corners of radius 10
    // need 20, so the radius cannot be used as given. The last case passes {} for the shift to
    // reach the opacity.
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
    // Empties the shared pixmap cache, so the first painting cannot profit from an earlier test.
    // The second one must then match it exactly, without the tolerance.
    QPixmapCache::clear();
    const BoxCase c{"card", {280, 132}, 0.5, 10, 1, QColor(0xd0, 0xd5, 0xdd), Qt::white};
    const QImage first = paint(c, false);
    EXPECT_EQ(paint(c, false), first);
    // The same corners and outline at another height: a picture kept from the shorter box must not
    // bring its old height along.
    BoxCase taller = c;
    taller.size = {280, 400};
    EXPECT_LE(largestDifference(paint(taller, true), paint(taller, false)), 2);
}

namespace {

struct IconCase {
    const char* name;
    AppIcon icon;
    QRectF rect;
    double size;
    QColor color;
    qreal ratio = 1;
    QPoint offset{}; // a translation of the painter
};

// Paints on the calling thread, so the same code serves both ways: the cached one from the main
// thread, the direct one from a worker.
QImage paintIconCase(const IconCase& c) {
    QImage image(QSize(80, 60) * c.ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(c.ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    p.translate(c.offset);
    paintIcon(p, c.rect, c.icon, c.color, c.size);
    return image;
}

// Painted on a thread of its own, where no pixmap may be made: the glyph itself.
QImage paintIconDirectly(const IconCase& c) {
    QImage image;
    std::thread worker([&] { image = paintIconCase(c); });
    // The worker writes into the local image by reference, so it has to finish before the image is
    // returned.
    worker.join();
    return image;
}

} // namespace

TEST(CachedIcon, PaintsWhatTheGlyphPaints) {
    const QColor muted(0x5f, 0x6b, 0x7a), accent(0x1f, 0x6f, 0xeb, 200);
    // The last case asks for size 20 in a box of 12 x 10 at a fractional position, so the glyph
    // reaches over the box on every side and does not start on a whole pixel.
    const IconCase cases[] = {
        {"card's due icon", AppIcon{0xe878}, QRectF(12, 20.5, 16, 16), 16, muted},
        {"button's icon in a wider box", AppIcon{0xe5c8}, QRectF(4, 4, 28, 28), 18, accent},
        {"outlined at twice the pixels", icons::settings, QRectF(10, 10, 24, 24), 24, muted, 2},
        {"icon larger than its box, moved painter",
         AppIcon{0xe8b0},
         QRectF(30.25, 15.5, 12, 10),
         20,
         muted,
         1,
         {3, 2}},
    };
    for (const IconCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage direct = paintIconDirectly(c);
        // The cache may be empty for this painting; the repeat below must look the same once the
        // picture is there.
        EXPECT_LE(largestDifference(direct, paintIconCase(c)), 2);
        // Again, now from the cache.
        EXPECT_LE(largestDifference(direct, paintIconCase(c)), 2);
        // A glyph was painted at all.
        EXPECT_NE(direct,
                  paintIconDirectly({c.name, icons::none, c.rect, c.size, c.color, c.ratio}));
    }
}

TEST(CachedPicture, OnlyWherePixelsArePaintedAsThePainterWould) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    QImage sharp(80, 80, QImage::Format_ARGB32_Premultiplied);
    sharp.setDevicePixelRatio(2);
    QImage fractional(60, 60, QImage::Format_ARGB32_Premultiplied);
    fractional.setDevicePixelRatio(1.5);
    QPicture recording;
    // The ratio is the expected answer: the whole pixel ratio where cached pictures may be used,
    // nothing where the caller has to draw the shape itself.
    const struct {
        const char* name;
        QPaintDevice* device;
        std::function<void(QPainter&)> set;
        std::optional<int> ratio;
    } cases[] = {
        {"image", &image, [](QPainter&) {}, 1},
        {"moved by whole pixels", &image, [](QPainter& p) { p.translate(3, 4); }, 1},
        {"twice the pixels", &sharp, [](QPainter&) {}, 2},
        {"a fractional ratio", &fractional, [](QPainter&) {}, std::nullopt},
        {"moved by half a pixel", &image, [](QPainter& p) { p.translate(0.5, 0); }, std::nullopt},
        {"scaled", &image, [](QPainter& p) { p.scale(2, 2); }, std::nullopt},
        {"translucent", &image, [](QPainter& p) { p.setOpacity(0.35); }, std::nullopt},
        {"another composition", &image,
         [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Source); }, std::nullopt},
        {"a recorded picture", &recording, [](QPainter&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPainter p(c.device);
        // Changes the painter before the question is asked. A shift by (3, 4) keeps pixels on
        // pixels, whereas half a pixel, a scale, opacity or another composition mode would change
        // how a finished picture lands.
        c.set(p);
        EXPECT_EQ(cachedPictureRatio(p), c.ratio);
    }
    // Starts with a value, so the empty result at the end must have been written by the worker.
    std::optional<int> onWorker = 1;
    std::thread worker([&] {
        // The loop's painters have ended by now, which matters because an image takes one active
        // painter at a time. The same image gave 1 on the main thread, so the thread makes the
        // difference.
        QPainter p(&image);
        onWorker = cachedPictureRatio(p);
    });
    worker.join();
    EXPECT_EQ(onWorker, std::nullopt);
}
