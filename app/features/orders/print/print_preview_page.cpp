/*
 * Paints one preview page as white paper with a shadow, the page image or an hourglass on it, and
 * a caption below. The widget holds no image: it calls the function it was given on each paint, so
 * a picture that arrives later shows at the next repaint.
 */
#include "features/orders/print/print_preview_page.h"

#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"

#include <QPainter>

namespace tervix {

namespace {
constexpr AppIcon kHourglassIcon{0xe88b};
} // namespace

PreviewPage::PreviewPage(QSizeF boxSize, QString caption, std::function<const QImage*()> image)
    : _box(boxSize), _caption(std::move(caption)), _image(std::move(image)) {
    // Must cover what paintEvent lays out: 8 above the paper, 8 below it, then the caption line
    // plus 4, which leaves about 12 spare.
    setFixedSize(int(_box.width()) + 24,
                 int(_box.height()) + 24 + 8 + textLineHeight(TextStyle::bodySmall));
}

void PreviewPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - _box.width()) / 2, 8, _box.width(), _box.height());
    // A soft shadow under the paper.
    for (int i = 6; i >= 1; --i) {
        // Six faint layers overlap, so the shadow is darkest near the paper. The outermost (i = 6)
        // reaches 1 above it but 10 below.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 10));
        painter.drawRoundedRect(box.adjusted(-i, -i + 8 - i / 2.0, i, i + 4), i, i);
    }
    painter.fillRect(box, Qt::white);
    const QImage* image = _image();
    if (image && !image->isNull()) {
        // Keeps the proportions and centres the result: a 100 x 200 image in a 100 x 100 box
        // becomes 50 x 100.
        const QSizeF fitted = QSizeF(image->size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - fitted.width() / 2,
                            box.center().y() - fitted.height() / 2, fitted.width(),
                            fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image);
    } else {
        paintIcon(painter, QRectF(box.center() - QPointF(16, 16), QSizeF(32, 32)), kHourglassIcon,
                  QColor(0xBD, 0xBD, 0xBD), 32);
    }
    painter.setPen(AppColors::current().textSecondary());
    painter.setFont(textFont(TextStyle::bodySmall));
    // A caption wider than a small page ends in "…" instead of being cut at both sides.
    painter.drawText(QRectF(0, box.bottom() + 8, width(), textLineHeight(TextStyle::bodySmall) + 4),
                     Qt::AlignHCenter | Qt::AlignTop,
                     painter.fontMetrics().elidedText(_caption, Qt::ElideRight, width()));
}

} // namespace tervix
