#include "core/object_continuation.h"

#include <QCoreApplication>

namespace tervix {

ObjectGone::ObjectGone() : std::runtime_error("Der Vorgang wurde abgebrochen.") {}

QObject* uiThread() {
    return QCoreApplication::instance();
}

} // namespace tervix
