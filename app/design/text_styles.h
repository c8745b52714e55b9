#pragma once

// The program's eleven text styles. Text takes its font, line height and colour role only from
// here, so every screen reads the same.

#include "design/app_colors.h"

#include <QFont>

namespace tervix {

enum class TextStyle {
    displaySmall,  // page titles on medium and wide windows
    headlineSmall, // page titles on compact windows
    titleLarge,    // side panel and dialog titles
    titleMedium,   // card and section titles, the product name beside the logo
    titleSmall,    // titles of settings groups
    bodyLarge,
    bodyMedium, // normal text, tile titles, notices
    bodySmall,  // secondary lines and subtitles
    labelLarge, // button labels
    labelMedium,
    labelSmall,
};

struct TextStyleSpec {
    double size;       // logical pixels
    int weight;        // 100 … 900
    double lineHeight; // multiple of the size
    AppColorRole color;
};

// The family that stands in for the Windows UI font.
QString appFontFamily();
// The family of the symbol font used for icons.
QString iconFontFamily();

const TextStyleSpec& textStyleSpec(TextStyle style);
// The font of a style (family, size in logical pixels, weight).
QFont textFont(TextStyle style);
// The font with its weight raised (badges use label medium at 600).
QFont textFont(TextStyle style, int weight);
// Line distance in pixels: size × line height.
int textLineHeight(TextStyle style);

// Sets the font's size in logical pixels; fractional sizes are kept.
void setLogicalPixelSize(QFont& font, double pixels);

} // namespace tervix
