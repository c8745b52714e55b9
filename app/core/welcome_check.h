#pragma once

#include <QFuture>

#include <memory>

namespace tervix {

class AppDatabase;

// Whether the welcome page is due on this database: true only when nothing was ever stored.
// AppRoot asks it once after each opening. Until the sample data's own check is wired in here,
// it answers false (the shell shows at once).
QFuture<bool> checkNeedsWelcome(std::shared_ptr<AppDatabase> database);

} // namespace tervix
