#include "design/widgets/product_logo.h"

#include "core/application_workers.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <vector>

namespace tervix {

void ProductLogoPainter::paint(QPainter& painter, const QRectF& rect) const {
    const double side = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 100.0, side / 100.0);
    painter.setPen(Qt::NoPen);

    auto poly = [&painter](std::initializer_list<QPointF> points, const QColor& color) {
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF(QList<QPointF>(points)));
    };
    // A block seen from above: top, left and right face, and the milled pocket on top.
    poly({{50, 6}, {90, 29}, {50, 52}, {10, 29}}, QColor(0x5B, 0x93, 0xF5));
    poly({{10, 29}, {50, 52}, {50, 95}, {10, 72}}, QColor(0x1A, 0x3F, 0x9E));
    poly({{50, 52}, {90, 29}, {90, 72}, {50, 95}}, QColor(0x27, 0x5F, 0xD6));
    poly({{50, 18}, {70, 29.5}, {50, 41}, {30, 29.5}}, QColor(0xF2, 0x8C, 0x28));

    if (_detailed) {
        // Feed marks of the cutter on the two side faces.
        painter.setPen(QPen(QColor(255, 255, 255, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(17, 46), QPointF(43, 61));
        painter.drawLine(QPointF(17, 56), QPointF(43, 71));
        painter.drawLine(QPointF(57, 61), QPointF(83, 46));
        painter.drawLine(QPointF(57, 71), QPointF(83, 56));
    }
    painter.restore();
}

ProductLogo::ProductLogo(int size, QWidget* parent) : QWidget(parent), _size(size) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Logo"));
    setAccessibleDescription(QStringLiteral("Bild"));
}

void ProductLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ProductLogoPainter(isDetailed()).paint(painter, rect());
}

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// An icon whose pictures are painted on a worker: every question about them is answered by the
// icon built from them, on the first question (the UI thread waits for the painting then).
// Painting a few antialiased pictures is quick, but the first painting of a process also sets up
// the painter, which the window's thread would otherwise do before anything else.
class BackgroundIconEngine : public QIconEngine {
public:
    using Pictures = QFuture<std::vector<QImage>>;
    explicit BackgroundIconEngine(Pictures pictures) : _pictures(std::move(pictures)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("tervix-product"); }
    QIconEngine* clone() const override { return new BackgroundIconEngine(*this); }

private:
    const QIcon& icon() {
        if (_icon.isNull()) {
            for (const QImage& picture : _pictures.result())
                _icon.addPixmap(QPixmap::fromImage(picture));
        }
        return _icon;
    }

    Pictures _pictures;
    QIcon _icon;
};

std::vector<QImage> paintIconPictures() {
    std::vector<QImage> pictures;
    for (const int size : kIconSizes) {
        QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        ProductLogoPainter(size >= 48).paint(painter, QRectF(0, 0, size, size));
        painter.end();
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

} // namespace

QIcon productIcon() {
    return QIcon(new BackgroundIconEngine(runBesideApplication(paintIconPictures)));
}

} // namespace tervix
