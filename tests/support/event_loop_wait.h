#pragma once

// The one way tests wait: the event loop keeps running, so queued results, change
// notifications, timers and animations arrive while a test waits for them, and objects deleted
// later are deleted (as a return to the event loop would). Every helper has a time limit, so a
// test that waits in vain fails instead of hanging.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <type_traits>

namespace tervix::testing {

using namespace std::chrono_literals;

// One turn: the events that are due, then the objects deleted later.
inline void processEventsOnce() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until the predicate holds or the limit has passed; the predicate's last
// answer.
template <typename P> bool waitUntil(P predicate, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate() && timer.elapsed() < limit.count())
        processEventsOnce();
    return predicate();
}

// Runs the event loop for a while, so that queued events (a deferred delete, a notification of
// a commit) arrive.
inline void settle(std::chrono::milliseconds duration = 50ms) {
    QElapsedTimer timer;
    timer.start();
    do
        processEventsOnce();
    while (timer.elapsed() < duration.count());
}

// Runs the event loop until the future is done (at most the limit), then returns its result or
// rethrows its failure.
template <typename T> T await(QFuture<T> future, std::chrono::milliseconds limit = 60s) {
    if (!waitUntil([&] { return future.isFinished(); }, limit))
        throw std::runtime_error("future did not finish");
    QCoreApplication::processEvents();
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// Awaits a future that must fail with E, and returns the failure.
template <typename E, typename T> E awaitFailure(QFuture<T> future) {
    try {
        await(std::move(future));
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "expected a failure";
    throw std::runtime_error("no failure");
}

} // namespace tervix::testing
