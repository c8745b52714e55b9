#pragma once

// Pictures painted once and laid down again: a shape or glyph painted ahead into a pixmap at
// the painter's device pixel ratio and copied at whole pixels gives the pixels the painter would
// paint itself, up to the rounding of one more blend, when the painter paints pixels (not a
// printer, PDF or recorded picture, which keep shapes and glyphs as such), only moves (no scaling
// or turning, by whole pixels), has a whole device pixel ratio, full opacity and the usual
// composition, and paints on the GUI thread (where pixmaps and their cache live).

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSize>
#include <QString>
#include <optional>

namespace tervix {

// The device pixel ratio to paint such a picture at, or nothing where the painter must paint
// the shape itself.
std::optional<int> cachedPictureRatio(const QPainter& painter);

// The picture cached under key, or one of size (logical pixels) at ratio, transparent, that
// paint(QPainter&) painted and that is cached under key from now on.
template <typename Paint>
QPixmap cachedPicture(const QString& key, QSize size, int ratio, Paint&& paint) {
    QPixmap picture;
    if (QPixmapCache::find(key, &picture))
        return picture;
    picture = QPixmap(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paint(painter);
    painter.end();
    QPixmapCache::insert(key, picture);
    return picture;
}

} // namespace tervix
