#pragma once

// What the benchmarks share.

#include <QCoreApplication>
#include <QFuture>
#include <type_traits>

namespace tervix::bench {

// Runs the event loop until the future is finished, then once more for what its end posted, and
// gives its result (or rethrows its failure).
template <typename T> T await(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

} // namespace tervix::bench
