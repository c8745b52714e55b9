/*
 * Looks up what was registered for a card and returns null if there is nothing usable. An entry
 * holding an empty function counts as not registered, so callers need only the null check before
 * calling it.
 */
#include "features/settings/settings_registry.h"

namespace tervix {

const Provider<std::shared_ptr<const SettingsRegistry>>
    settingsRegistryProvider(QStringLiteral("settingsRegistryProvider"),
                             [](Ref&) { return std::make_shared<const SettingsRegistry>(); });

const SettingsRegistry::CardFactory* SettingsRegistry::card(SettingsCard card) const {
    const auto it = _cards.find(card);
    return it == _cards.end() || !it->second ? nullptr : &it->second;
}

// Only subtitle is checked here; openAtFirst and subscribe may still be empty.
const SettingsRegistry::Summary* SettingsRegistry::summary(SettingsCard card) const {
    const auto it = _summaries.find(card);
    return it == _summaries.end() || !it->second.subtitle ? nullptr : &it->second;
}

} // namespace tervix
