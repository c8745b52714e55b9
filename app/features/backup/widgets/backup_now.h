#pragma once

class QWidget;

namespace tervix {

class Scope;

// Runs a backup now and tells the outcome in a snack bar: "Sicherung erstellt." on success, the
// message of a failed run otherwise (the failure also stays in the card and the banner).
void backupNow(QWidget* context, Scope& scope);

} // namespace tervix
