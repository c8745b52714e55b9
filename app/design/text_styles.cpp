#include "design/text_styles.h"

#include <array>
#include <cmath>

namespace tervix {

QString appFontFamily() {
    return QStringLiteral("Noto Sans");
}
QString iconFontFamily() {
    return QStringLiteral("Material Icons");
}

const TextStyleSpec& textStyleSpec(TextStyle style) {
    using R = AppColorRole;
    static const std::array<TextStyleSpec, 11> specs = {{
        {28, 600, 1.2, R::textPrimary},      // displaySmall
        {21, 600, 1.25, R::textPrimary},     // headlineSmall
        {21, 600, 1.25, R::textPrimary},     // titleLarge
        {17, 600, 1.35, R::textPrimary},     // titleMedium
        {15, 600, 1.35, R::textPrimary},     // titleSmall
        {15, 400, 1.35, R::textPrimary},     // bodyLarge
        {15, 400, 1.35, R::textPrimary},     // bodyMedium
        {13.5, 400, 1.35, R::textSecondary}, // bodySmall
        {15, 500, 1.35, R::textPrimary},     // labelLarge
        {13.5, 500, 1.35, R::textSecondary}, // labelMedium
        {12, 500, 1.35, R::textMuted},       // labelSmall
    }};
    return specs[std::size_t(style)];
}

void setLogicalPixelSize(QFont& font, double pixels) {
    // Qt's point sizes are logical pixels × 72 / 96 at the standard logical resolution; this
    // keeps fractional sizes such as 13.5 that QFont::setPixelSize would round.
    font.setPointSizeF(pixels * 72.0 / 96.0);
}

QFont textFont(TextStyle style, int weight) {
    const TextStyleSpec& sizes = textStyleSpec(style);
    QFont font(appFontFamily());
    setLogicalPixelSize(font, sizes.size);
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont textFont(TextStyle style) {
    return textFont(style, textStyleSpec(style).weight);
}

int textLineHeight(TextStyle style) {
    const TextStyleSpec& sizes = textStyleSpec(style);
    return int(std::ceil(sizes.size * sizes.lineHeight));
}

} // namespace tervix
