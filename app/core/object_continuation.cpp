/*
 * Runs jobs on the application object's thread: directly when already there, otherwise queued in
 * its event loop. The application object is dereferenced unchecked, so it must exist before a job
 * is handed over.
 */
#include "core/object_continuation.h"

#include <QCoreApplication>
#include <QThread>

namespace tervix {

ObjectGone::ObjectGone() : std::runtime_error("Der Vorgang wurde abgebrochen.") {}

QObject* uiThread() {
    return QCoreApplication::instance();
}

namespace object_continuation_detail {

bool onUiThreadNow() {
    return QThread::currentThread() == uiThread()->thread();
}

void runOnUiThread(std::function<void()> job) {
    if (onUiThreadNow())
        job();
    else
        QMetaObject::invokeMethod(uiThread(), std::move(job), Qt::QueuedConnection);
}

} // namespace object_continuation_detail

} // namespace tervix
