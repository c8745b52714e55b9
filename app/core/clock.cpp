/*
 * Supplies local time through a provider that hands out the function, not one fixed moment.
 */
#include "core/clock.h"

namespace tervix {

QDateTime systemTime() {
    return QDateTime::currentDateTime();
}

const Provider<Clock> clockProvider(QStringLiteral("clockProvider"),
                                    [](Ref&) -> Clock { return &systemTime; });

} // namespace tervix
