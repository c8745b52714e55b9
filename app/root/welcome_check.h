#pragma once

#include <QFuture>
#include <memory>

namespace tervix {

class AppDatabase;

// Whether the welcome page is due on this database: true only when nothing was ever stored.
// AppRoot asks it once after each opening.
QFuture<bool> checkNeedsWelcome(std::shared_ptr<AppDatabase> database);

} // namespace tervix
