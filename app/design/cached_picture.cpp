/*
 * Tells whether a painter draws pixel for pixel on the main thread, and if so at which whole
 * device ratio; any other state gives nullopt.
 */
#include "design/cached_picture.h"

#include <QCoreApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QThread>
#include <cmath>

namespace tervix {

namespace {
bool isWhole(qreal value) {
    return value == std::round(value);
}
} // namespace

std::optional<int> cachedPictureRatio(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    // Only pixels: a printer, PDF or recorded picture keeps its shapes and glyphs as such.
    const QPaintEngine* engine = painter.paintEngine();
    // The null checks come first because the later operands dereference those pointers.
    if (device == nullptr || engine == nullptr || engine->type() != QPaintEngine::Raster ||
        QCoreApplication::instance() == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return std::nullopt;
    const qreal ratio = device->devicePixelRatioF();
    const QTransform& transform = painter.transform();
    // Transform types are ordered, so anything above TxTranslate scales, rotates or shears. Ratio
    // 2 with dx 10 lands on device pixel 20 and passes; ratio 1.5 or dx 10.5 gives nullopt.
    if (!isWhole(ratio) || ratio < 1 || transform.type() > QTransform::TxTranslate ||
        !isWhole(transform.dx()) || !isWhole(transform.dy()) || painter.opacity() < 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    return int(ratio);
}

} // namespace tervix
