/*
 * Gives back an already finished future holding false, whatever database is passed.
 */
#include "core/welcome_check.h"

#include "core/database/app_database.h"

namespace tervix {

QFuture<bool> checkNeedsWelcome(std::shared_ptr<AppDatabase>) {
    return QtFuture::makeReadyFuture(false);
}

} // namespace tervix
