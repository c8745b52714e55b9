/*
 * Draws single font glyphs as icons, either straight into a painter or through a cached picture
 * copied at whole pixels. paintIcon chooses between the two, and paintGlyph does the drawing in
 * both cases, so the results come from the same code. makeIcon runs that path at device pixel
 * ratios 1 and 2 to fill a QIcon.
 */
#include "design/icons.h"

#include "design/cached_picture.h"
#include "design/text_styles.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace tervix {

namespace {

void paintGlyph(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color,
                double size) {
    QFont font(iconFontFamily());
    // Rounds to the nearest whole pixel and keeps at least 1, since QFont rejects a pixel size of
    // 0.
    font.setPixelSize(qMax(1, int(size + 0.5)));
    font.setHintingPreference(QFont::PreferNoHinting);
    const QString glyph(QChar(icon.code));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The glyphs sit on a square em box; centre that box in the rectangle.
    const QFontMetricsF fm(font);
    // Text is placed by its baseline, not its top. The size cancels out, leaving centre - height /
    // 2 + ascent: centre 20, size 24, ascent 26 and height 28 give 20 - 12 + 26 - 2 = 32.
    const QPointF origin(rect.center().x() - fm.horizontalAdvance(glyph) / 2.0,
                         rect.center().y() - size / 2.0 + fm.ascent() - (fm.height() - size) / 2.0);
    if (icon.outlined) {
        QPainterPath path;
        path.addText(origin, font, glyph);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(
            QPen(color, qMax(1.2, size / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    } else {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(origin, glyph);
    }
    painter.restore();
}

} // namespace

void paintIcon(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color,
               double size) {
    if (icon.isNull())
        return;
    // Shaping and rasterizing the glyph costs more than copying it: the board paints a few
    // dozen icons per frame. The picture holds the whole pixels around the icon's rectangle
    // and its glyph's em box, with room for antialiasing and an outline's pen.
    const std::optional<int> ratio = cachedPictureRatio(painter);
    if (!ratio) {
        paintGlyph(painter, rect, icon, color, size);
        return;
    }
    // Size 24 gives a pen of about 1.71, rounded up to 2, and so a margin of 3.
    const double margin = std::ceil(std::max(1.2, size / 14.0)) + 1;
    const QRectF glyphBox(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    const QRect cell =
        rect.united(glyphBox).adjusted(-margin, -margin, margin, margin).toAlignedRect();
    // The key holds the rectangle's offset inside the cell, not its position: icons of one size at
    // x 10.25 and 50.25 share a picture, while one at 10.5 gets its own.
    const QString key = QStringLiteral("tervix.icon:%1:%2:%3:%4:%5:%6:%7:%8:%9")
                            .arg(int(icon.code))
                            .arg(icon.outlined)
                            .arg(color.rgba64())
                            .arg(size)
                            .arg(rect.x() - cell.x())
                            .arg(rect.y() - cell.y())
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(*ratio);
    const QPixmap picture = cachedPicture(key, cell.size(), *ratio, [&](QPainter& p) {
        // Moves the cell's corner to the picture's origin, so paintGlyph can keep the caller's
        // coordinates.
        p.translate(-cell.topLeft());
        paintGlyph(p, rect, icon, color, size);
    });
    painter.drawPixmap(cell.topLeft(), picture);
}

QIcon makeIcon(AppIcon icon, const QColor& color, int size) {
    QIcon result;
    for (double ratio : {1.0, 2.0}) {
        QPixmap pixmap(int(size * ratio), int(size * ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintIcon(painter, QRectF(0, 0, size, size), icon, color, size);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace tervix
