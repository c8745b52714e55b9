#pragma once

// The selected theme preset of a scope and where it is stored (preference "design.themeId").

#include "core/scope.h"
#include "design/theme_presets.h"

#include <QFuture>
#include <QObject>
#include <memory>
#include <vector>

namespace tervix {

class Preferences;

inline const QString kThemeIdKey = QStringLiteral("design.themeId");

class ThemeController : public QObject {
    Q_OBJECT
public:
    // Reads the stored id; none or an unknown id gives "klar" (the stored text stays as it is).
    explicit ThemeController(std::shared_ptr<Preferences> preferences);

    const ThemePreset& state() const { return *_state; }

    // Switches at once (every watcher follows), then stores the id. A failed write is not
    // reported; the preset stays selected until the scope ends.
    QFuture<void> select(const ThemePreset& preset);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<Preferences> _preferences;
    const ThemePreset* _state;
};

// One controller per root scope; a new scope reads the stored id again.
extern const Provider<std::shared_ptr<ThemeController>> themeControllerProvider;
// The ten presets in their fixed order, for the appearance settings.
extern const Provider<std::vector<ThemePreset>> availableThemesProvider;

} // namespace tervix
