#include "core/application_workers.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>

namespace tervix {

namespace {

QMutex& workersMutex() {
    static QMutex mutex;
    return mutex;
}

// The work of the present application object; emptied when it goes.
QList<QFuture<void>>& workers() {
    static QList<QFuture<void>> list;
    return list;
}

void waitForWorkers() {
    QList<QFuture<void>> running;
    {
        QMutexLocker lock(&workersMutex());
        running.swap(workers());
    }
    for (QFuture<void>& work : running)
        work.waitForFinished();
}

} // namespace

void waitBeforeApplicationEnds(const QFuture<void>& work) {
    QMutexLocker lock(&workersMutex());
    // The routines run once, when the application object goes: the first work of each object
    // registers the wait.
    if (workers().isEmpty())
        qAddPostRoutine(waitForWorkers);
    workers().append(work);
}

} // namespace tervix
