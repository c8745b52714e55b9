#pragma once

// Layout classes of the window and the two paddings that keep pages and banners on one grid.

#include <QMargins>

class QWidget;

namespace tervix {

enum class ScreenSize { compact, medium, expanded };

// compact below 600, medium below 1000, expanded from 1000 logical pixels.
ScreenSize screenSizeForWidth(double width);
// The layout class of the window the widget is in (the widget itself when it has no window).
ScreenSize screenSizeOf(const QWidget* widget);
bool isCompact(const QWidget* widget);

// 16 on every side when compact; else left 32, top 24, right 32, bottom 32.
QMargins pagePaddingFor(ScreenSize size);
QMargins pagePadding(const QWidget* widget);
// Left and right 16 when compact and 32 otherwise, top 16, bottom 0.
QMargins bannerPaddingFor(ScreenSize size);
QMargins bannerPadding(const QWidget* widget);

} // namespace tervix
