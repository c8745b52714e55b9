/*
 * Hands the database and the system clock to a short-lived SampleData and passes on its
 * needsWelcome answer.
 */
#include "root/welcome_check.h"

#include "core/clock.h"
#include "core/database/app_database.h"
#include "features/orders/data/sample_data.h"

namespace tervix {

QFuture<bool> checkNeedsWelcome(std::shared_ptr<AppDatabase> database) {
    return SampleData(std::move(database), &systemTime).needsWelcome();
}

} // namespace tervix
