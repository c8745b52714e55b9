#include "design/icons.h"

#include "design/text_styles.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tervix {

void paintIcon(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color,
               double size) {
    if (icon.isNull())
        return;
    QFont font(iconFontFamily());
    font.setPixelSize(qMax(1, int(size + 0.5)));
    font.setHintingPreference(QFont::PreferNoHinting);
    const QString glyph(QChar(icon.code));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The glyphs sit on a square em box; centre that box in the rectangle.
    const QFontMetricsF fm(font);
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
