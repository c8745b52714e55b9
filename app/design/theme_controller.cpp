/*
 * Keeps the selected preset as a pointer into the static preset list, loaded from the preferences
 * and written back on selection.
 */
#include "design/theme_controller.h"

#include "core/preferences.h"
#include "core/root_providers.h"

#include <QFuture>

namespace tervix {

ThemeController::ThemeController(std::shared_ptr<Preferences> preferences)
    : _preferences(std::move(preferences)) {
    const std::optional<QString> stored =
        _preferences ? _preferences->getString(kThemeIdKey) : std::nullopt;
    _state = &themeById(stored.value_or(QStringLiteral("klar")));
}

QFuture<void> ThemeController::select(const ThemePreset& preset) {
    // Looked up by id because the caller may pass a copy, such as one from
    // availableThemesProvider, which has another address and may not live as long. An unknown id
    // selects and stores "klar".
    const ThemePreset* chosen = &themeById(preset.id);
    if (chosen != _state) {
        _state = chosen;
        Q_EMIT changed();
    }
    // Also written when the choice is unchanged, which replaces an unknown stored id.
    if (_preferences)
        _preferences->setString(kThemeIdKey, chosen->id);
    return QtFuture::makeReadyFuture();
}

const Provider<std::shared_ptr<ThemeController>>
    themeControllerProvider(QStringLiteral("themeControllerProvider"), [](Ref& ref) {
        return std::make_shared<ThemeController>(ref.read(preferencesProvider));
    });

const Provider<std::vector<ThemePreset>>
    availableThemesProvider(QStringLiteral("availableThemesProvider"),
                            [](Ref&) { return standardThemes(); });

} // namespace tervix
