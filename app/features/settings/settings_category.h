#pragma once

// The ten categories of the settings page with their titles, icons and search words, the
// search over them and the selected category.

#include "core/scope.h"
#include "design/icons.h"

#include <QList>
#include <QString>
#include <array>

namespace tervix {

// In the order of the list.
enum class SettingsCategory {
    legal,
    mail,
    backup,
    accounting,
    nc,
    devices,
    reminders,
    appearance,
    updates,
    system,
};
inline constexpr int kSettingsCategoryCount = 10;

struct SettingsCategoryInfo {
    SettingsCategory category;
    QString title;
    QString searchWords;
    AppIcon icon;
};

// The ten categories in their order (the order is also their index).
const std::array<SettingsCategoryInfo, kSettingsCategoryCount>& settingsCategories();
const SettingsCategoryInfo& settingsCategoryInfo(SettingsCategory category);

// The categories the search lists, in their order: all for an empty search; otherwise those whose
// title, a blank and search words, lower-cased, contain the trimmed, lower-cased search text.
QList<SettingsCategory> matchingSettingsCategories(const QString& search);

// The selected category; legal at first. Lives as long as the root scope; only the settings
// page changes it.
extern const Provider<SettingsCategory> settingsCategoryProvider;

} // namespace tervix
