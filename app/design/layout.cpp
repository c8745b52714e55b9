/*
 * Sorts a window's width into three layout classes and derives the page and banner margins from
 * the class.
 */
#include "design/layout.h"

#include <QWidget>

namespace tervix {

ScreenSize screenSizeForWidth(double width) {
    if (width < 600)
        return ScreenSize::compact;
    if (width < 1000)
        return ScreenSize::medium;
    return ScreenSize::expanded;
}

ScreenSize screenSizeOf(const QWidget* widget) {
    // Without a widget the wide layout applies, so isCompact(nullptr) is false.
    if (widget == nullptr)
        return ScreenSize::expanded;
    // The window's width counts, not the widget's: a 300 pixel panel in a 1200 pixel window is
    // still expanded.
    const QWidget* window = widget->window();
    return screenSizeForWidth(window != nullptr ? window->width() : widget->width());
}

bool isCompact(const QWidget* widget) {
    return screenSizeOf(widget) == ScreenSize::compact;
}

QMargins pagePaddingFor(ScreenSize size) {
    return size == ScreenSize::compact ? QMargins(16, 16, 16, 16) : QMargins(32, 24, 32, 32);
}

QMargins pagePadding(const QWidget* widget) {
    return pagePaddingFor(screenSizeOf(widget));
}

QMargins bannerPaddingFor(ScreenSize size) {
    const int side = size == ScreenSize::compact ? 16 : 32;
    return QMargins(side, 16, side, 0);
}

QMargins bannerPadding(const QWidget* widget) {
    return bannerPaddingFor(screenSizeOf(widget));
}

} // namespace tervix
