#pragma once

// Continuations of futures: they run on the UI thread, exactly once, and only while their
// object lives.
//
//     onUi(future).then(this, [this](int count) { ... }).onFailed(this, [this] { ... });
//
// Qt 6.4's QFuture::then, onFailed, onCanceled and unwrap are not safe against a future that
// finishes on another thread while the continuation is attached: setContinuation runs the
// continuation at once when the future is already finished and stores it all the same, and the
// finishing thread, between switching the state to Finished and running what is stored, runs it
// a second time (a crash: the second run finds its promise moved away). Attaching is safe only
// to a future that cannot finish meanwhile. So onUi attaches Qt's own continuations to a relay:
// a future of ours that is still running when they are attached and that the UI thread finishes
// once the source has finished, with the source's results, failure or cancellation. The UI
// thread learns of that through a QFutureWatcher, whose notices Qt sends under the future's own
// lock and so cannot race. A future the relay returns finishes on the UI thread; on the UI
// thread the next step attaches to it directly.
//
// then(object, f), onFailed(object, f) and onCanceled(object, f) run f only while object lives
// (a check on the UI thread, where objects are deleted): when it is gone f does not run and the
// step fails with ObjectGone, so what follows is skipped as after any failure. then(f) without an
// object runs f on the UI thread too. The steps take what Qt's take: the value, the future or
// nothing; a failure skips the value steps up to the next onFailed. scripts/check-continuations.py
// lets no continuation of a future pass by onUi.
//
// Work that must not run on the UI thread belongs in the worker's function, not in a
// continuation.

#include <QCoreApplication>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tervix {

template <typename T> class UiFuture;

class ObjectGone : public std::runtime_error {
public:
    ObjectGone();
};

// The application object: it lives on the UI thread and outlives every future.
QObject* uiThread();

namespace object_continuation_detail {

template <typename M> struct Signature;
template <typename C, typename R, typename... A> struct Signature<R (C::*)(A...)> {
    using Type = R(A...);
};
template <typename C, typename R, typename... A> struct Signature<R (C::*)(A...) const> {
    using Type = R(A...);
};
template <typename C, typename R, typename... A> struct Signature<R (C::*)(A...) noexcept> {
    using Type = R(A...);
};
template <typename C, typename R, typename... A> struct Signature<R (C::*)(A...) const noexcept> {
    using Type = R(A...);
};

template <typename F> struct CallOf {
    using Type = typename Signature<decltype(&F::operator())>::Type;
};
template <typename R, typename... A> struct CallOf<R (*)(A...)> { using Type = R(A...); };

// The wrapper takes exactly the arguments the continuation takes: Qt tells from them whether a
// continuation wants the future, its value or nothing.
template <typename F, typename R, typename... A>
auto bind(QPointer<QObject> object, F fn, std::type_identity<R(A...)>) {
    return [object = std::move(object), fn = std::move(fn)](A... args) mutable -> R {
        if (!object)
            throw ObjectGone();
        return std::invoke(fn, std::forward<A>(args)...);
    };
}

template <typename F> struct FutureValue;
template <typename T> struct FutureValue<QFuture<T>> { using Type = T; };
template <typename T> struct FutureValue<UiFuture<T>> { using Type = T; };

bool onUiThreadNow();
// Runs job on the UI thread: at once when called there, else in its event loop.
void runOnUiThread(std::function<void()> job);

// Calls done on the UI thread with the source once it has finished (also when it was canceled
// or failed, or its promise went away unfinished).
template <typename T>
void whenFinishedOnUi(QFuture<T> source, std::function<void(QFuture<T>)> done) {
    runOnUiThread([source = std::move(source), done = std::move(done)]() mutable {
        // Finished already (a ready future, a refusal known at once): no thread finishes it any
        // more, so it is relayed at once, as Qt runs a step attached to a finished future at once.
        if (source.isFinished()) {
            done(std::move(source));
            return;
        }
        auto* watcher = new QFutureWatcher<T>(uiThread());
        // Once: a source whose move-only result was taken reports its end a second time.
        QObject::connect(
            watcher, &QFutureWatcherBase::finished, watcher,
            [watcher, done = std::move(done)] {
                done(watcher->future());
                watcher->deleteLater();
            },
            Qt::SingleShotConnection);
        watcher->setFuture(source);
    });
}

// Gives the relay what the finished source holds (its results, its failure or its
// cancellation) and finishes it. A relay is a QFutureInterface, not a QPromise: Qt 6.4's
// ~QPromise runs the continuation again when a continuation took a move-only result (takeResult
// resets the state it reads).
template <typename T> void settle(QFuture<T> source, QFutureInterface<T> relay) {
    try {
        source.waitForFinished(); // rethrows the source's failure
    } catch (...) {
        relay.reportException(std::current_exception());
        relay.reportFinished();
        return;
    }
    if (source.isCanceled()) {
        relay.cancel();
    } else if constexpr (!std::is_void_v<T>) {
        if constexpr (std::is_copy_constructible_v<T>) {
            const int count = source.resultCount();
            for (int i = 0; i < count; ++i)
                relay.reportResult(source.resultAt(i), i);
        } else if (source.resultCount() > 0) {
            relay.reportAndMoveResult(source.takeResult());
        }
    }
    relay.reportFinished();
}

template <typename T> QFutureInterface<T> startedRelay() {
    QFutureInterface<T> relay;
    relay.reportStarted();
    return relay;
}

// f, run only while object lives: else the step fails with ObjectGone.
template <typename F> auto whileAlive(const QObject* object, F&& fn) {
    using Fn = std::decay_t<F>;
    using Call = typename CallOf<Fn>::Type;
    return bind(QPointer<QObject>(const_cast<QObject*>(object)), Fn(std::forward<F>(fn)),
                std::type_identity<Call>{});
}

} // namespace object_continuation_detail

// A future whose continuations run on the UI thread; see the top of this file. It is a QFuture
// (its value, state and waiting are Qt's) whose continuation steps are onUi's.
template <typename T> class UiFuture : public QFuture<T> {
public:
    // finishesOnUi: the future is finished by the UI thread (one the relay returned).
    explicit UiFuture(QFuture<T> future, bool finishesOnUi = false)
        : QFuture<T>(std::move(future)), _finishesOnUi(finishesOnUi) {}

    template <typename F> auto then(const QObject* object, F&& fn) const {
        return attach([&](QFuture<T> f) {
            return f.then(object_continuation_detail::whileAlive(object, std::forward<F>(fn)));
        });
    }
    template <typename F> auto then(F&& fn) const {
        return attach([&](QFuture<T> f) { return f.then(std::forward<F>(fn)); });
    }
    template <typename F> auto onFailed(const QObject* object, F&& fn) const {
        return attach([&](QFuture<T> f) {
            return f.onFailed(object_continuation_detail::whileAlive(object, std::forward<F>(fn)));
        });
    }
    template <typename F> auto onFailed(F&& fn) const {
        return attach([&](QFuture<T> f) { return f.onFailed(std::forward<F>(fn)); });
    }
    template <typename F> auto onCanceled(const QObject* object, F&& fn) const {
        return attach([&](QFuture<T> f) {
            return f.onCanceled(
                object_continuation_detail::whileAlive(object, std::forward<F>(fn)));
        });
    }
    template <typename F> auto onCanceled(F&& fn) const {
        return attach([&](QFuture<T> f) { return f.onCanceled(std::forward<F>(fn)); });
    }

    // The future of the future this one gives: its results, failure or cancellation, once both
    // have finished.
    auto unwrap() const {
        namespace detail = object_continuation_detail;
        using Inner = typename detail::FutureValue<T>::Type;
        QFutureInterface<Inner> relay = detail::startedRelay<Inner>();
        QFuture<Inner> result = relay.future();
        detail::whenFinishedOnUi<T>(future(), [relay](QFuture<T> outer) mutable {
            try {
                outer.waitForFinished();
            } catch (...) {
                relay.reportException(std::current_exception());
                relay.reportFinished();
                return;
            }
            if (outer.isCanceled() || outer.resultCount() == 0) {
                relay.cancel();
                relay.reportFinished();
                return;
            }
            detail::whenFinishedOnUi<Inner>(outer.result(), [relay](QFuture<Inner> inner) {
                detail::settle(std::move(inner), relay);
            });
        });
        return UiFuture<Inner>(std::move(result), true);
    }

    QFuture<T> future() const { return *this; }

private:
    // attachTo attaches Qt's continuation to a future that cannot finish meanwhile.
    template <typename A> auto attach(A&& attachTo) const {
        namespace detail = object_continuation_detail;
        using Next = decltype(attachTo(std::declval<QFuture<T>>()));
        using R = typename detail::FutureValue<Next>::Type;
        if (_finishesOnUi && detail::onUiThreadNow())
            return UiFuture<R>(attachTo(future()), true);
        QFutureInterface<T> relay = detail::startedRelay<T>();
        Next next = attachTo(relay.future());
        detail::whenFinishedOnUi<T>(
            future(), [relay](QFuture<T> source) { detail::settle(std::move(source), relay); });
        return UiFuture<R>(std::move(next), true);
    }

    bool _finishesOnUi = false;
};

template <typename T> UiFuture<T> onUi(QFuture<T> future) {
    return UiFuture<T>(std::move(future));
}
template <typename T> UiFuture<T> onUi(UiFuture<T> future) {
    return future;
}

} // namespace tervix
