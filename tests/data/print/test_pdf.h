#pragma once

// Small PDF drawings made on the spot: each page has a thin frame, a black square in its
// top-left corner (so a turned page shows) and its number.

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSizeF>

namespace tervix::testing {

inline QByteArray makeTestPdf(const QList<QSizeF>& pagesInPoints) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF());
    QPainter painter;
    for (qsizetype i = 0; i < pagesInPoints.size(); ++i) {
        const QSizeF size = pagesInPoints[i];
        writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
        if (i == 0)
            painter.begin(&writer);
        else
            writer.newPage();
        painter.setPen(QPen(Qt::black, 2));
        painter.drawRect(QRectF(1, 1, size.width() - 2, size.height() - 2));
        const double marker = std::min(size.width(), size.height()) / 8;
        painter.fillRect(QRectF(0, 0, marker, marker), Qt::black);
        painter.drawText(QPointF(size.width() / 2, size.height() / 2),
                         QStringLiteral("Seite %1").arg(i + 1));
    }
    painter.end();
    return bytes;
}

inline const QSizeF kA4Portrait(595.2755905511812, 841.8897637795277);
inline const QSizeF kA3Landscape(1190.5511811023623, 841.8897637795277);

} // namespace tervix::testing
