/*
 * Paints a pill-shaped, checkable chip with a status dot and a label on top of QAbstractButton,
 * which supplies the checked state and the clicks. The constructor fixes status, dot size and
 * selection style; setLabel() can change the text later. sizeHint() and paintEvent() lay out from
 * the same padding constants, so a change to one has to be matched in the other.
 */
#include "features/orders/widgets/status_chip.h"

#include "design/app_colors.h"
#include "design/text_styles.h"
#include "features/orders/widgets/order_status_style.h"

#include <QPainter>

namespace tervix {

namespace {
constexpr int kPadH = 12;
constexpr int kHeight = 32;
constexpr int kDotGap = 8;
} // namespace

StatusChip::StatusChip(OrderStatus status, const QString& label, int dotSize, Selection selection,
                       QWidget* parent)
    : QAbstractButton(parent), _status(status), _dotSize(dotSize), _selection(selection) {
    setCheckable(true);
    setText(label);
    setFont(textFont(TextStyle::labelMedium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    // Makes Qt repaint the chip when the pointer enters or leaves; the underMouse() branch of
    // paintEvent() relies on that.
    setAttribute(Qt::WA_Hover);
}

void StatusChip::setLabel(const QString& label) {
    if (label == text())
        return;
    setText(label);
    setAccessibleName(label);
    // The width in sizeHint() follows the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize StatusChip::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return QSize(kPadH + _dotSize + kDotGap + textWidth + kPadH, kHeight);
}

void StatusChip::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::of(this);
    const QColor statusColor = OrderStatusStyle::color(_status, c);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    QColor fill = c.surfaceSunken();
    QColor outline = c.border();
    QColor textColor = c.textSecondary();
    if (isChecked()) {
        if (_selection == Selection::statusColor) {
            fill = c.soft(statusColor);
            outline = statusColor;
            textColor = c.textPrimary();
        } else {
            fill = c.soft(c.accent());
            textColor = c.accent();
        }
    } else if (underMouse()) {
        // Hover shows only on an unchecked chip; a checked one keeps its selection fill.
        fill = c.border();
    }
    p.setPen(QPen(outline, hasFocus() ? 2 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    const double dotY = (height() - _dotSize) / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(statusColor);
    p.drawEllipse(QRectF(kPadH, dotY, _dotSize, _dotSize));
    p.setPen(textColor);
    p.setFont(font());
    // At the width of sizeHint() this leaves the measured text width plus 2 pixels, so the label
    // is elided only on a narrower chip.
    const QRect textRect(kPadH + _dotSize + kDotGap, 0,
                         width() - kPadH - _dotSize - kDotGap - kPadH + 2, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace tervix
