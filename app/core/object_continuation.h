#pragma once

// Continuations that belong to an object.
//
// Qt 6.4's QFuture::then(context, f), onFailed and onCanceled ask on the thread that finishes
// the future whether the context still exists, and then post f to it. A context deleted on its
// own thread between the two gets the event after it is gone, and Qt delivers it to freed
// memory. So a continuation that belongs to an object runs in the application object, which
// outlives every future, and asks there, on the thread that deletes objects, whether its object
// is still alive:
//
//     future.then(uiThread(), whileAlive(this, [this](int count) { ... }));
//
// When the object is gone the continuation does not run and its future fails with ObjectGone,
// so what follows it is skipped as after any failure.

#include <QObject>
#include <QPointer>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tervix {

class ObjectGone : public std::runtime_error {
public:
    ObjectGone();
};

// The application object: the context every continuation of the user interface runs in.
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

} // namespace object_continuation_detail

template <typename F> auto whileAlive(const QObject* object, F&& fn) {
    using Fn = std::decay_t<F>;
    using Call = typename object_continuation_detail::CallOf<Fn>::Type;
    return object_continuation_detail::bind(QPointer<QObject>(const_cast<QObject*>(object)),
                                            Fn(std::forward<F>(fn)), std::type_identity<Call>{});
}

} // namespace tervix
