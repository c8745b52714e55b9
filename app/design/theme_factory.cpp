/*
 * Maps a preset's colour roles onto the slots of a colour scheme and a QPalette, then bundles both
 * with the colours themselves and the body font. buildTheme passes the same AppColors to both
 * mappings, so the two views of a theme agree. The mappings keep no state, so paletteFor can also
 * be called alone with colours that belong to no preset.
 */
#include "design/theme_factory.h"

namespace tervix {

ColorScheme colorSchemeFor(const AppColors& c) {
    ColorScheme s;
    s.primary = c.accent();
    s.onPrimary = c.onAccent();
    // Containers take the soft tone and carry the full tone as their text; the error pair below
    // does the same with danger.
    s.primaryContainer = c.soft(c.accent());
    s.onPrimaryContainer = c.accent();
    s.secondary = c.accent();
    s.onSecondary = c.onAccent();
    s.secondaryContainer = c.soft(c.accent());
    s.onSecondaryContainer = c.accent();
    s.tertiary = c.info();
    // Text on info, and below on danger, takes the surface colour, so a preset's surface must
    // contrast with both.
    s.onTertiary = c.surface();
    s.error = c.danger();
    s.onError = c.surface();
    s.errorContainer = c.soft(c.danger());
    s.onErrorContainer = c.danger();
    s.surface = c.surface();
    s.onSurface = c.textPrimary();
    s.onSurfaceVariant = c.textSecondary();
    s.surfaceContainerLowest = c.surfaceSunken();
    s.surfaceContainerLow = c.background();
    s.surfaceContainer = c.surface();
    s.surfaceContainerHigh = c.surfaceRaised();
    s.surfaceContainerHighest = c.surfaceRaised();
    s.outline = c.borderStrong();
    s.outlineVariant = c.border();
    // Text and surface trade places here, as they do for tooltips in paletteFor.
    s.inverseSurface = c.textPrimary();
    s.onInverseSurface = c.surface();
    s.inversePrimary = c.soft(c.accent());
    s.shadow = Qt::black;
    s.scrim = Qt::black;
    return s;
}

QPalette paletteFor(const AppColors& c) {
    QPalette p;
    auto all = [&p](QPalette::ColorRole role, const QColor& color) {
        p.setColor(QPalette::All, role, color);
    };
    all(QPalette::Window, c.background());
    all(QPalette::WindowText, c.textPrimary());
    all(QPalette::Base, c.surface());
    all(QPalette::AlternateBase, c.surfaceSunken());
    all(QPalette::ToolTipBase, c.textPrimary());
    all(QPalette::ToolTipText, c.surface());
    all(QPalette::PlaceholderText, c.textMuted());
    all(QPalette::Text, c.textPrimary());
    all(QPalette::Button, c.surface());
    all(QPalette::ButtonText, c.textPrimary());
    all(QPalette::BrightText, c.onAccent());
    all(QPalette::Light, c.surfaceRaised());
    all(QPalette::Midlight, c.surfaceSunken());
    all(QPalette::Mid, c.border());
    all(QPalette::Dark, c.borderStrong());
    all(QPalette::Shadow, QColor(0, 0, 0));
    all(QPalette::Highlight, c.accent());
    all(QPalette::HighlightedText, c.onAccent());
    all(QPalette::Link, c.accent());
    all(QPalette::LinkVisited, c.accent());
    // Must follow the calls above: QPalette::All includes the Disabled group and would overwrite
    // these colours.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.textMuted());
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.border());
    p.setColor(QPalette::Disabled, QPalette::Button, c.surfaceSunken());
    return p;
}

AppTheme buildTheme(const ThemePreset& preset) {
    // The values are matched to AppTheme's members by position, so both orders must change
    // together.
    AppTheme theme{preset.id,
                   preset.isDark(),
                   preset.colors,
                   colorSchemeFor(preset.colors),
                   paletteFor(preset.colors),
                   textFont(TextStyle::bodyMedium)};
    return theme;
}

} // namespace tervix
