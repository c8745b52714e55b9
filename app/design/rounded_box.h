#pragma once

// A filled rounded rectangle with an outline, painted as QPainter::drawRoundedRect with
// antialiasing paints it, but from a small cached picture of its corners and edges: the board
// paints dozens of cards per frame, and rasterizing each whole shape with antialiasing costs
// more than copying its corners and filling its middle. A tall panel gains nothing: its
// stretched edges cost what the shape did.

#include <QColor>
#include <QPen>
#include <QRectF>

class QPainter;

namespace tervix {

// Paints `box` with corners of `radius`, outlined with `pen` (a solid colour) and filled with
// `fill`. Where a cached picture cannot give the same pixels (cached_picture.h) or the box is
// too small for its corners, the shape is painted directly.
void paintRoundedBox(QPainter& painter, const QRectF& box, qreal radius, const QPen& pen,
                     const QColor& fill);

} // namespace tervix
