#pragma once

// The theme on screen. A change of preset fades every colour role over 320 ms on an
// ease-out-cubic curve: each frame interpolates the palette, hands Qt the matching QPalette
// and tells the design widgets, which read AppColors::current() when they paint. Nothing is
// re-polished during the fade (the style sheet-free AppStyle paints from the palette).

#include "design/theme_factory.h"

#include <QObject>

class QApplication;
class QVariantAnimation;

namespace tervix {

class Scope;

class ThemeRuntime : public QObject {
    Q_OBJECT
public:
    static ThemeRuntime& instance();

    // The theme of the selected preset (the target of a running fade).
    const AppTheme& theme() const { return _theme; }
    // The palette on screen now.
    const AppColors& colors() const { return _current; }
    bool isAnimating() const;

    // Selects the preset; with animate, fades from the colours on screen.
    void setPreset(const ThemePreset& preset, bool animate = true);
    // Applies one frame of the running fade at progress (0 … 1 of the 320 ms, before easing).
    void applyFrame(double progress);
    // Ends a running fade at once on the target colours.
    void finish();

Q_SIGNALS:
    // After every change of the colours on screen (every frame of a fade).
    void colorsChanged();
    // After the selected preset changed.
    void themeChanged();

private:
    ThemeRuntime();
    void show(const AppColors& colors);

    AppTheme _theme;
    AppColors _from;
    AppColors _current;
    QVariantAnimation* _animation;
};

// Installs the program's look on the application: the style, the font, the German locale and
// Qt's German texts (qtbase_de), and the palette of the current preset.
void installAppLook(QApplication& application);
// Loads Qt's own German texts; false when qtbase_de.qm is not installed.
bool installGermanTranslations();

// Makes the theme on screen follow the scope's ThemeController while context lives. The first
// call shows the stored preset without a fade; later selections fade.
void bindThemeToScope(Scope& scope, QObject* context);

} // namespace tervix
