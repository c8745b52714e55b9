#pragma once

// Turns a theme preset into the program's theme: the colour scheme, the QPalette that every Qt
// widget paints with, and the metrics of the component styles that AppStyle draws.

#include "design/app_colors.h"
#include "design/text_styles.h"
#include "design/theme_presets.h"

#include <QPalette>

namespace tervix {

// The toolkit-neutral colour scheme of a theme (which role fills which slot).
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;
};

// Sizes of the component styles, shared by AppStyle and the design widgets.
namespace metrics {
inline constexpr int radiusSmall = 6;   // tiles, tooltips
inline constexpr int radiusMedium = 10; // buttons, fields, menus, snack bars, notices
inline constexpr int radiusLarge = 14;  // cards, dialogs
inline constexpr int radiusPill = 999;  // badges, chips, scrollbar thumbs
inline constexpr int buttonHeight = 40;
inline constexpr int buttonPaddingH = 16;
inline constexpr int fieldPadding = 12;
inline constexpr int scrollbarExtent = 10;
inline constexpr int tooltipDelayMs = 500;
inline constexpr int themeAnimationMs = 320;
inline constexpr int shortAnimationMs = 200;
} // namespace metrics

struct AppTheme {
    QString presetId;
    bool dark = false;
    AppColors colors;
    ColorScheme scheme;
    QPalette palette;
    QFont baseFont; // body medium

    QFont font(TextStyle style) const { return textFont(style); }
    QColor textColor(TextStyle style) const { return colors[textStyleSpec(style).color]; }
};

// The theme of a preset. Pure.
AppTheme buildTheme(const ThemePreset& preset);
// The colour scheme of a palette.
ColorScheme colorSchemeFor(const AppColors& colors);
// The QPalette of a palette: used once per theme and once per animation frame.
QPalette paletteFor(const AppColors& colors);

} // namespace tervix
