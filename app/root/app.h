#pragma once

#include <QWidget>
#include <functional>

namespace tervix {

class Scope;

// The component inside the dependency scope: names the window after the product, sets the
// German locale (with Qt's own German texts), applies the theme and shows the home page, or
// the navigation shell when there is none. Every page lives below it.
class App : public QWidget {
    Q_OBJECT
public:
    // Makes the page to show below the given parent (already inside the scope); an empty
    // function shows the shell.
    using HomeFactory = std::function<QWidget*(QWidget* parent)>;
    App(Scope& scope, const HomeFactory& home, QWidget* parent = nullptr);

    QWidget* home() const { return _home; }

    // Installs Qt's German translation once per process; true when it was found.
    static bool installGermanTranslation();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyTitle();

    Scope& _scope;
    QWidget* _home = nullptr;
};

} // namespace tervix
