#pragma once

// The ten fixed theme presets, five light and five dark, and their lookup by id.

#include "design/app_colors.h"

#include <QString>
#include <vector>

namespace tervix {

enum class ThemeBrightness { light, dark };

struct ThemePreset {
    QString id;          // stored under "design.themeId"
    QString name;        // German display name
    QString description; // one line for the preview card
    ThemeBrightness brightness = ThemeBrightness::light;
    AppColors colors;
    bool highContrast = false; // shown as the "Hoher Kontrast" badge; changes nothing else

    bool isDark() const { return brightness == ThemeBrightness::dark; }
    bool operator==(const ThemePreset& other) const { return id == other.id; }
};

// The ten presets in their fixed order; built once and shared, never changed.
const std::vector<ThemePreset>& standardThemes();

// The preset with exactly this id, else "klar". Never fails.
const ThemePreset& themeById(const QString& id);

} // namespace tervix
