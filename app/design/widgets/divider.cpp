/*
 * Draws a line at height() / 2: a divider 9 px tall has it at y = 4.
 */
#include "design/widgets/divider.h"

#include "design/app_colors.h"

#include <QPainter>

namespace tervix {

Divider::Divider(int height, QWidget* parent) : QWidget(parent) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(QRect(0, height() / 2, width(), 1), AppColors::of(this).border());
}

} // namespace tervix
