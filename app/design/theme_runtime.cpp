/*
 * Keeps the colours on screen in one process-wide object and moves them to a new preset, either at
 * once or frame by frame. Both ways pass through show, which stores the palette, hands it to Qt
 * when a QApplication exists and then emits colorsChanged, so listeners already read the new
 * colours. AppColors::current and AppColors::of return that same stored palette. bindThemeToScope
 * feeds a controller's selections into setPreset.
 */
#include "design/theme_runtime.h"

#include "core/scope.h"
#include "design/app_style.h"
#include "design/theme_controller.h"

#include <QApplication>
#include <QEasingCurve>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QVariantAnimation>

namespace tervix {

namespace {

void applyPalette(const AppColors& colors) {
    QApplication::setPalette(paletteFor(colors));
    // Pop-up menus stand on the raised surface. A combo box's pop-up lists its entries as menu
    // entries and fills each with the window colour of the menus' palette first, which was the
    // page's background: a dark box inside the raised pop-up on the dark themes.
    QPalette menus = paletteFor(colors);
    menus.setColor(QPalette::All, QPalette::Window, colors.surfaceRaised());
    // This has to follow the general call, because setting a palette without a class name
    // overrides the class-specific ones.
    QApplication::setPalette(menus, "QMenu");
}

} // namespace

ThemeRuntime& ThemeRuntime::instance() {
    // Never deleted, so no destructor runs during static teardown and references to it stay valid
    // until the process ends.
    static ThemeRuntime* runtime = new ThemeRuntime();
    return *runtime;
}

// _from and _current are copied from _theme, so _theme must stay the first of the three members.
// All start on "klar", which makes colors() usable before the first setPreset.
ThemeRuntime::ThemeRuntime()
    : _theme(buildTheme(themeById(QStringLiteral("klar")))), _from(_theme.colors),
      _current(_theme.colors), _animation(new QVariantAnimation(this)) {
    _animation->setDuration(metrics::themeAnimationMs);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    // The easing is applied in applyFrame, so benchmarks and tests can drive frames directly.
    _animation->setEasingCurve(QEasingCurve::Linear);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyFrame(value.toDouble()); });
}

bool ThemeRuntime::isAnimating() const {
    return _animation->state() == QAbstractAnimation::Running;
}

void ThemeRuntime::setPreset(const ThemePreset& preset, bool animate) {
    // Only a preset that is fully shown is skipped; choosing the same one during its fade starts a
    // new fade from the blend on screen.
    if (preset.id == _theme.presetId && !isAnimating() && _current == _theme.colors)
        return;
    _animation->stop();
    // Starting from _current rather than the old preset's colours avoids a jump when a fade is
    // interrupted.
    _from = _current;
    _theme = buildTheme(preset);
    // Listeners see the new theme() here, while colors() still returns the old palette.
    Q_EMIT themeChanged();
    if (animate && qApp != nullptr) {
        _animation->start();
    } else {
        show(_theme.colors);
    }
}

void ThemeRuntime::applyFrame(double progress) {
    static const QEasingCurve curve(QEasingCurve::OutCubic);
    const double t = curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
    // The last frame takes the target itself, not a blend, so the equality test in setPreset can
    // match. Before that, progress 0.5 eases to 1 - 0.5³ = 0.875 of the way.
    show(progress >= 1.0 ? _theme.colors : _from.lerp(_theme.colors, t));
}

void ThemeRuntime::finish() {
    if (!isAnimating())
        return;
    _animation->stop();
    show(_theme.colors);
}

void ThemeRuntime::show(const AppColors& colors) {
    _current = colors;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        applyPalette(_current);
    Q_EMIT colorsChanged();
}

const AppColors& AppColors::current() {
    return ThemeRuntime::instance().colors();
}
const AppColors& AppColors::of(const QWidget*) {
    return ThemeRuntime::instance().colors();
}

bool installGermanTranslations() {
    static QTranslator* translator = nullptr;
    if (translator != nullptr)
        return true;
    auto* candidate = new QTranslator(QCoreApplication::instance());
    if (!candidate->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The static pointer stays null after a failed load, so a later call tries again.
        delete candidate;
        return false;
    }
    QCoreApplication::installTranslator(candidate);
    translator = candidate;
    return true;
}

void installAppLook(QApplication& application) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    installGermanTranslations();
    if (qobject_cast<AppStyle*>(application.style()) == nullptr)
        QApplication::setStyle(new AppStyle());
    QApplication::setFont(textFont(TextStyle::bodyMedium));
    applyPalette(ThemeRuntime::instance().colors());
}

void bindThemeToScope(Scope& scope, QObject* context) {
    const std::shared_ptr<ThemeController> controller = scope.read(themeControllerProvider);
    ThemeRuntime::instance().setPreset(controller->state(), false);
    // The connection does not keep the controller alive, as the shared pointer ends with this
    // function.
    QPointer<ThemeController> weak(controller.get());
    QObject::connect(controller.get(), &ThemeController::changed, context, [weak] {
        if (weak)
            ThemeRuntime::instance().setPreset(weak->state(), true);
    });
}

} // namespace tervix
