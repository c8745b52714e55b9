#pragma once

// Runs a function on the thread pool and hands its result, or the very exception it threw, to a
// future. (QtConcurrent::run wraps exceptions that are not QExceptions, so callers could no
// longer tell an AttachmentException from a file-system error.)

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <type_traits>

namespace tervix {

template <typename Function>
auto runOnWorker(Function function) -> QFuture<std::invoke_result_t<Function>> {
    using T = std::invoke_result_t<Function>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, function = std::move(function)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                function();
            else
                promise->addResult(function());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// A future that has already failed with the exception.
template <typename T> QFuture<T> failedFuture(std::exception_ptr error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(error);
    promise.finish();
    return future;
}

} // namespace tervix
