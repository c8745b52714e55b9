#pragma once

#include "core/scope.h"

#include <QDateTime>
#include <functional>

namespace tervix {

// The time source: returns the current local date and time.
using Clock = std::function<QDateTime()>;

QDateTime systemTime();

// Every rule that depends on today or now reads the time through this provider; tests override
// it to move the clock.
extern const Provider<Clock> clockProvider;

} // namespace tervix
