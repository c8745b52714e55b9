#pragma once

// Waiting in tests without blocking the event loop: queued results and change notifications
// keep arriving while a test waits for them.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <stdexcept>
#include <type_traits>

namespace tervix::testing {

// Runs the event loop until the future is done (at most 20 s), then returns its result or
// rethrows its failure.
template <typename T> T await(QFuture<T> future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!future.isFinished())
        throw std::runtime_error("future did not finish");
    QCoreApplication::processEvents();
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// Runs until the predicate holds (at most 10 s).
template <typename P> bool waitUntil(P predicate) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return predicate();
}

} // namespace tervix::testing
