#pragma once

// Work on a worker of the global pool that needs the application object (reading fonts, painting
// pictures, connecting to a bus). The application object's destruction first waits for every such
// worker, so a process that ends at once never leaves one using an object being destroyed.

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace tervix {

// Makes the application object's destruction wait for the work first.
void waitBeforeApplicationEnds(const QFuture<void>& work);

template <typename Function> auto runBesideApplication(Function&& function) {
    auto work = QtConcurrent::run(std::forward<Function>(function));
    waitBeforeApplicationEnds(QFuture<void>(work));
    return work;
}

} // namespace tervix
