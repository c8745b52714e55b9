#include "design/rounded_box.h"

#include "design/cached_picture.h"

#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace tervix {

namespace {

void paintDirectly(QPainter& painter, const QRectF& box, qreal radius, const QPen& pen,
                   const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}

} // namespace

void paintRoundedBox(QPainter& painter, const QRectF& box, qreal radius, const QPen& pen,
                     const QColor& fill) {
    const std::optional<int> ratio = cachedPictureRatio(painter);
    const bool solidPen = pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern;
    if (!ratio || !solidPen || pen.widthF() <= 0) {
        paintDirectly(painter, box, radius, pen, fill);
        return;
    }

    // The whole pixels the shape touches, and where the box lies in them.
    const qreal half = pen.widthF() / 2;
    const QRect cell = box.adjusted(-half, -half, half, half).toAlignedRect();
    const qreal left = box.left() - cell.left(), top = box.top() - cell.top();
    const qreal right = cell.x() + cell.width() - box.right(),
                bottom = cell.y() + cell.height() - box.bottom();
    // The corner pieces hold the curve, its antialiased edge and the outline; one pixel more on
    // each side leaves a plain row and column of edge between them to stretch.
    const int corner =
        int(std::ceil(std::max({left, top, right, bottom}) + std::max(radius, half) + half)) + 1;
    const int patch = 2 * corner + 1;
    if (cell.width() < patch || cell.height() < patch) {
        paintDirectly(painter, box, radius, pen, fill);
        return;
    }

    const QString key = QStringLiteral("tervix.roundedBox:%1:%2:%3:%4:%5:%6:%7:%8:%9")
                            .arg(left)
                            .arg(top)
                            .arg(right)
                            .arg(bottom)
                            .arg(radius)
                            .arg(pen.widthF())
                            .arg(pen.color().rgba64())
                            .arg(fill.rgba64())
                            .arg(*ratio);
    const QPixmap picture = cachedPicture(key, QSize(patch, patch), *ratio, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(pen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(left, top, patch - left - right, patch - top - bottom), radius,
                          radius);
    });

    // Logical rectangles of the cell and their source in the picture's device pixels.
    const int x0 = cell.left(), y0 = cell.top();
    const int x1 = x0 + corner, y1 = y0 + corner;
    const int x2 = x0 + cell.width() - corner, y2 = y0 + cell.height() - corner;
    const int inner = patch - corner; // where the picture's far corner starts
    const auto source = [r = *ratio](int x, int y, int w, int h) {
        return QRectF(x * r, y * r, w * r, h * r);
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Corners.
    painter.drawPixmap(QRectF(x0, y0, corner, corner), picture, source(0, 0, corner, corner));
    painter.drawPixmap(QRectF(x2, y0, corner, corner), picture, source(inner, 0, corner, corner));
    painter.drawPixmap(QRectF(x0, y2, corner, corner), picture, source(0, inner, corner, corner));
    painter.drawPixmap(QRectF(x2, y2, corner, corner), picture,
                       source(inner, inner, corner, corner));
    // Edges, stretched from the picture's middle row and column.
    painter.drawPixmap(QRectF(x1, y0, x2 - x1, corner), picture, source(corner, 0, 1, corner));
    painter.drawPixmap(QRectF(x1, y2, x2 - x1, corner), picture, source(corner, inner, 1, corner));
    painter.drawPixmap(QRectF(x0, y1, corner, y2 - y1), picture, source(0, corner, corner, 1));
    painter.drawPixmap(QRectF(x2, y1, corner, y2 - y1), picture, source(inner, corner, corner, 1));
    // The middle is the fill alone.
    painter.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), fill);
    painter.restore();
}

} // namespace tervix
