#pragma once

// The pages AppRoot chooses between, as factories: the busy page belongs to the root itself;
// the start-up error page, the welcome page and the shell come from their features and take
// what they host from the scope's wiring (app_composition.h). Each page is created inside the
// dependency scope (Scope::of(parent) finds it).

#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

namespace tervix {

class Scope;

// The busy page: a 32 px circular progress indicator, 20 px gap, and the text in the medium
// title style, centred. Without a text an empty page of no size (the first opening).
QWidget* createBusyPage(const std::optional<QString>& busyText, QWidget* parent);

// Why the database did not open, with the path of the database file.
QWidget* createStartupErrorPage(std::exception_ptr failure, const QString& databaseFile,
                                QWidget* parent);

// The welcome page; onDone is called when the user completed it.
QWidget* createWelcomePage(std::function<void()> onDone, QWidget* parent);

// The navigation shell.
QWidget* createAppShell(QWidget* parent);

// Applies the selected theme to the application widget and keeps it current.
void installAppTheme(QWidget* app, Scope& scope);

} // namespace tervix
