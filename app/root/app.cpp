/*
 * Sets up what the pages rely on before any page exists: the scope is attached and the German
 * locale and translations are in place when the constructor makes the home page. The theme and the
 * window title follow once that page is in the layout.
 */
#include "root/app.h"

#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/theme_runtime.h"
#include "design/widgets/snack_bar.h"
#include "root/app_pages.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

namespace tervix {

App::App(Scope& scope, const HomeFactory& home, QWidget* parent) : QWidget(parent), _scope(scope) {
    scope.attachTo(this);
    const QLocale german(QLocale::German, QLocale::Germany);
    QLocale::setDefault(german);
    setLocale(german);
    installGermanTranslation();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _home = home ? home(this) : createAppShell(this);
    layout->addWidget(_home);
    installAppTheme(this, scope);
    applyTitle();

    // A setting that did not reach its file must not look saved.
    if (const std::shared_ptr<Preferences> preferences = scope.read(preferencesProvider)) {
        connect(preferences.get(), &Preferences::writeFailed, this,
                [this](const QString& message) { SnackBar::show(this, message); });
    }
}

bool App::installGermanTranslation() {
    return installGermanTranslations();
}

void App::showEvent(QShowEvent* event) {
    // window() is the topmost widget at the time of the call. If this widget was put into another
    // window after construction, only this second call gives that window its title.
    applyTitle();
    QWidget::showEvent(event);
}

void App::applyTitle() {
    const QString title = _scope.read(productInfoProvider).name;
    window()->setWindowTitle(title);
}

} // namespace tervix
