/*
 * Turns a text into QR modules through libqrencode and paints them as a square of fixed size.
 * setData encodes and stores the modules, so paintEvent only draws what is there and repainting
 * never encodes.
 */
#include "features/devices/widgets/qr_view.h"

#include "core/lazy_library.h"

#include <QPainter>
#include <memory>
#include <qrencode.h>

// Loaded with the first call instead of at every start (core/lazy_library.h).
namespace {
constinit tervix::LazyLibrary libqrencode{TERVIX_QRENCODE_LIBRARY};
} // namespace
#define LIBQRENCODE(function) TERVIX_LAZY(libqrencode, function)

namespace tervix {

QrModules QrModules::encode(const QString& text) {
    QrModules modules;
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest version that holds the text.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        LIBQRENCODE(QRcode_encodeString8bit)(bytes.constData(), 0, QR_ECLEVEL_M),
        LIBQRENCODE(QRcode_free));
    // On failure the result keeps side 0, which the view paints as a plain white square.
    if (!code)
        return modules;
    modules.side = code->width;
    modules.dark.resize(std::size_t(code->width) * std::size_t(code->width));
    // Only the lowest bit of each byte tells dark from light; the others carry further information
    // about the module.
    for (std::size_t i = 0; i < modules.dark.size(); ++i)
        modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

QrView::QrView(const QString& data, int size, QWidget* parent) : QWidget(parent), _size(size) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("QR-Code zum Koppeln"));
    setData(data);
}

void QrView::setData(const QString& data) {
    // An unchanged text is skipped only if it was encoded; after a failure the same text is tried
    // again.
    if (data == _data && (_modules.side > 0 || data.isEmpty()))
        return;
    _data = data;
    _modules = data.isEmpty() ? QrModules() : QrModules::encode(data);
    update();
}

void QrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRectF(0, 0, _size, _size), Qt::white);
    if (_modules.side == 0)
        return;
    // Three light modules on each side make the 6: with 25 modules and size 280, one is 280 / 31,
    // about 9.03 pixels.
    const double module = double(_size) / double(_modules.side + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // The extra half pixel makes neighbours overlap, so fractional positions leave no light seams.
    for (int r = 0; r < _modules.side; ++r)
        for (int c = 0; c < _modules.side; ++c)
            if (_modules.isDark(r, c))
                p.drawRect(QRectF((c + 3) * module, (r + 3) * module, module + 0.5, module + 0.5));
}

} // namespace tervix
