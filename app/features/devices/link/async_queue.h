#pragma once

// A pull-style queue of events for one consumer on the UI thread: values, at most one error,
// and the end. The producer adds; the consumer takes what is there (tryTake) and asks to be told
// when more arrives (whenAvailable), or waits for one value with a time limit (next). The
// producer may ask to hear of every value taken (whenTaken), to keep what waits bounded.

#include "features/devices/link/link_exception.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tervix {

template <typename T> class AsyncQueue {
public:
    struct Event {
        std::optional<T> value;   // a value, or
        std::exception_ptr error; // an error, or neither: the end
        bool isEnd() const { return !value && !error; }
    };

    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;
    // A waiting next() fails with "closed"; a whenAvailable wish is dropped.
    ~AsyncQueue() {
        _waiter = nullptr;
        if (_pending)
            settle(Event{});
    }

    void add(T value) {
        if (_ended)
            return;
        _events.push_back(Event{std::move(value), nullptr});
        wake();
    }
    // Adds an error and ends the queue.
    void addError(std::exception_ptr error) {
        if (_ended)
            return;
        _ended = true;
        _events.push_back(Event{std::nullopt, std::move(error)});
        wake();
    }
    // Idempotent.
    void end() {
        if (_ended)
            return;
        _ended = true;
        _events.push_back(Event{});
        wake();
    }
    bool ended() const { return _ended; }
    bool hasEvent() const { return !_events.empty(); }
    // Called with each value as the consumer takes it, by whichever way (tryTake, next, a
    // waiting next served by add). It must not take from or add to the queue itself.
    void whenTaken(std::function<void(const T&)> observer) { _taken = std::move(observer); }

    // The next event, or nothing while none is queued. After the last value the end is given
    // (once as the error, if there was one) and then given again on every later take.
    std::optional<Event> tryTake() {
        if (_events.empty())
            return std::nullopt;
        Event event = _events.front();
        if (event.value) {
            _events.pop_front();
            if (_taken)
                _taken(*event.value);
        } else {
            _events.front() = Event{};
        }
        return event;
    }

    // Calls back once, as soon as an event is queued: at once when one already is, else when the
    // producer adds one. A new call replaces the previous wish.
    void whenAvailable(std::function<void()> callback) {
        _waiter = std::move(callback);
        if (!_events.empty())
            wake();
    }
    void cancelWait() { _waiter = nullptr; }

    // The next value within the time limit (none: no limit). Fails with the queued error,
    // LinkException "closed" at the end and "timeout" when the limit passes first (the value
    // that comes later stays queued). One waiting call at a time.
    QFuture<T> next(QObject* context, std::optional<int> timeoutMs) {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        if (!_events.empty()) {
            finish(*promise, *tryTake());
            return future;
        }
        if (_pending)
            settle(Event{std::nullopt, std::make_exception_ptr(LinkException::timeout())});
        _pending = promise;
        if (timeoutMs) {
            auto* timer = new QTimer(context);
            timer->setSingleShot(true);
            _timer = timer;
            QObject::connect(timer, &QTimer::timeout, context, [this, promise] {
                if (_pending == promise)
                    settle(Event{std::nullopt, std::make_exception_ptr(LinkException::timeout())});
            });
            timer->start(*timeoutMs);
        }
        return future;
    }

private:
    void wake() {
        if (_pending && !_events.empty()) {
            settle(*tryTake());
            return;
        }
        if (!_waiter)
            return;
        std::function<void()> waiter = std::move(_waiter);
        _waiter = nullptr;
        waiter();
    }
    void settle(Event event) {
        if (_timer) {
            _timer->stop();
            _timer->deleteLater();
        }
        _timer = nullptr;
        std::shared_ptr<QPromise<T>> promise = std::move(_pending);
        _pending.reset();
        finish(*promise, std::move(event));
    }
    static void finish(QPromise<T>& promise, Event event) {
        if (event.value)
            promise.addResult(std::move(*event.value));
        else
            promise.setException(event.error ? event.error
                                             : std::make_exception_ptr(LinkException::closed()));
        promise.finish();
    }

    std::deque<Event> _events;
    std::function<void()> _waiter;
    std::function<void(const T&)> _taken;
    std::shared_ptr<QPromise<T>> _pending;
    QPointer<QTimer> _timer;
    bool _ended = false;
};

} // namespace tervix
