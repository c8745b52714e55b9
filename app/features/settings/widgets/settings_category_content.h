#pragma once

// What a category of the settings page shows: the cards of its subsystems in their groups and
// expanders (settings_registry.h names the places), or a placeholder tile where no card has been
// registered.

#include "features/settings/settings_category.h"
#include "features/settings/settings_registry.h"

#include <QString>
#include <optional>

class QWidget;

namespace tervix {

// The object name of a placeholder tile (tests find them by it).
inline const QString kSettingsPlaceholderName = QStringLiteral("settingsPlaceholder");

// A column with the category's content. The cards it creates read their own providers.
QWidget* createSettingsCategoryContent(SettingsCategory category, Scope& scope,
                                       const SettingsRegistry& registry);

} // namespace tervix
