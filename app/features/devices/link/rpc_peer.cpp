/*
 * Matches answers to this side's calls and serves the peer's requests, both from the one stream of
 * a channel. pump() takes messages and receive() sorts them: an answer completes its entry in
 * _pending, a request goes through serve() to its handler and back through reply(). _serving ties
 * the two ends together: serve() raises it and holds the channel at the limit, finishServing()
 * lowers it and starts the reading again. Handlers belong in place before control returns to the
 * event loop, where the first pump() runs.
 */
#include "features/devices/link/rpc_peer.h"

#include "core/object_continuation.h"
#include "features/devices/link/link_exception.h"

#include <QTimer>

namespace tervix {

RpcPeer::RpcPeer(LinkChannel& channel, QObject* parent) : QObject(parent), _channel(&channel) {
    connect(&channel, &LinkChannel::unsentDropped, this, &RpcPeer::unsentDropped);
    // Nothing more is taken from the link until the handlers are registered and the first
    // requests are counted.
    channel.hold();
    // The timer is bound to this peer, so it does not fire once the peer is destroyed.
    QTimer::singleShot(0, this, [this] {
        if (_channel)
            _channel->release();
        pump();
    });
}

// Takes back the queue's callback and its own hold, which would otherwise stall the link's other
// channels too, then fails the calls still open.
RpcPeer::~RpcPeer() {
    if (_channel) {
        _channel->incoming().cancelWait();
        _channel->release();
    }
    end();
}

void RpcPeer::handle(const QString& method, Handler handler) {
    _handlers.insert(method, std::move(handler));
}

// An exception from the body leaves the handler directly and is caught in serve(), so it needs no
// failed future here.
RpcPeer::Handler RpcPeer::answering(std::function<LinkValue(const LinkValue&)> body) {
    return [body = std::move(body)](const LinkValue& argument) {
        return QtFuture::makeReadyFuture(body(argument));
    };
}

QFuture<LinkValue> RpcPeer::call(const QString& method, const LinkValue& argument) {
    auto promise = std::make_shared<QPromise<LinkValue>>();
    QFuture<LinkValue> future = promise->future();
    promise->start();
    if (_ended || !_channel) {
        promise->setException(std::make_exception_ptr(LinkException::closed()));
        promise->finish();
        return future;
    }
    const qint64 id = _nextId++;
    // Registered before sending, so that the answer finds its entry. If the send throws, the entry
    // is removed again and the caller sees the error in the future; if the link closes later,
    // end() fails the call.
    _pending.emplace(id, promise);
    try {
        _channel->send(LinkValue(LinkList{LinkValue(id), LinkValue(method), argument}));
    } catch (...) {
        _pending.erase(id);
        promise->setException(std::current_exception());
        promise->finish();
    }
    return future;
}

void RpcPeer::pump() {
    const QPointer<RpcPeer> self(this);
    // At the limit the rest waits in the channel; finishServing() goes on.
    while (self && !_ended && _channel && _serving < maxServing) {
        std::optional<AsyncQueue<LinkValue>::Event> event = _channel->incoming().tryTake();
        if (!event) {
            _channel->incoming().whenAvailable([self] {
                if (self)
                    self->pump();
            });
            return;
        }
        // An event without a value is the end of the channel or its failure; both close the open
        // calls.
        if (!event->value) {
            end();
            return;
        }
        receive(*event->value);
    }
}

void RpcPeer::receive(const LinkValue& message) {
    const LinkList* list = message.asList();
    if (list == nullptr || list->size() != 3)
        return;
    const qint64* id = (*list)[0].asInt();
    if (id == nullptr)
        return;
    // The type of the second element decides: [3, "list", x] is a request, [3, true, x] the answer
    // to this side's call 3. Both sides may use the same id at once, as only answers are looked up
    // in _pending.
    if (const QString* method = (*list)[1].asText()) {
        serve(*id, *method, (*list)[2]);
        return;
    }
    const bool* ok = (*list)[1].asBool();
    if (ok == nullptr)
        return;
    const auto it = _pending.find(*id);
    if (it == _pending.end())
        return;
    // Taken out of the map before it completes: a continuation may start another call, and a
    // second answer with this id finds nothing.
    std::shared_ptr<QPromise<LinkValue>> promise = std::move(it->second);
    _pending.erase(it);
    const LinkValue& value = (*list)[2];
    if (*ok) {
        promise->addResult(value);
    } else {
        const QString* text = value.asText();
        promise->setException(std::make_exception_ptr(
            LinkException::remote(text ? *text : QStringLiteral("Fehler ohne Text"))));
    }
    promise->finish();
}

// Unknown methods and handlers that throw count as well, so every path here must lead to exactly
// one reply(), which lets the request stop counting.
void RpcPeer::serve(qint64 id, const QString& method, const LinkValue& argument) {
    // Held at once, before the multiplexer hands over the next message.
    if (++_serving >= maxServing && _channel)
        _channel->hold();
    const auto handler = _handlers.constFind(method);
    if (handler == _handlers.constEnd()) {
        reply(id, false,
              describeFailure(
                  std::make_exception_ptr(LinkStateError(QStringLiteral("Unbekannt: ") + method))));
        return;
    }
    QFuture<LinkValue> result;
    try {
        result = (*handler)(argument);
    } catch (...) {
        reply(id, false, describeFailure(std::current_exception()));
        return;
    }
    // result() rethrows a failure of the handler's future, so late failures are answered like
    // immediate ones.
    onUi(result).then(this, [this, id](QFuture<LinkValue> done) {
        try {
            reply(id, true, done.result());
        } catch (...) {
            reply(id, false, describeFailure(std::current_exception()));
        }
    });
}

void RpcPeer::reply(qint64 id, bool ok, const LinkValue& value) {
    // A failed send means the link closed: the request stops counting all the same.
    onUi(answer(id, ok, value)).then(this, [this](QFuture<void>) {
        if (_ended)
            return;
        // The answer is with the socket but the peer is not reading fast enough; the request keeps
        // its place until unsentDropped() finds the backlog under the limit.
        if (_channel && _channel->unsentBytes() >= maxUnsentBytes) {
            ++_awaitingDrain;
            return;
        }
        finishServing(1);
    });
}

// Calls itself at most once, as the second try has ok false. If that fails too, the finished
// future still lets the request stop counting.
QFuture<void> RpcPeer::answer(qint64 id, bool ok, const LinkValue& value) {
    // Answers produced after the end are dropped.
    if (_ended || !_channel)
        return QtFuture::makeReadyFuture();
    try {
        return _channel->send(LinkValue(LinkList{LinkValue(id), LinkValue(ok), value}));
    } catch (...) {
        // A result too large for one frame (or without binary form) is answered as a failure,
        // and the link stays up.
        if (ok)
            return answer(id, false, describeFailure(std::current_exception()));
    }
    return QtFuture::makeReadyFuture();
}

void RpcPeer::unsentDropped() {
    if (_ended || _awaitingDrain == 0 || (_channel && _channel->unsentBytes() >= maxUnsentBytes))
        return;
    // All waiting requests are let go together, since they wait for the same backlog; the counter
    // is cleared first so that none is counted off twice.
    const int drained = _awaitingDrain;
    _awaitingDrain = 0;
    finishServing(drained);
}

void RpcPeer::finishServing(int count) {
    // Only leaving the limit restarts the reading: from 8 to 7 releases the channel and queues a
    // pump(), from 5 to 4 does nothing, because the pump was not stopped.
    const bool wasFull = _serving >= maxServing;
    _serving -= count;
    if (!wasFull || _serving >= maxServing)
        return;
    if (_channel)
        _channel->release();
    // Not here: this may run inside the socket's signal or an answer's continuation.
    if (_pumpQueued)
        return;
    _pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

void RpcPeer::end() {
    if (_ended)
        return;
    // Set before the promises fail, so that a continuation which calls again gets "closed" at once
    // instead of adding an entry that nobody would complete. The loop walks a local map for the
    // same reason.
    _ended = true;
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto& [id, promise] : pending) {
        promise->setException(std::make_exception_ptr(LinkException::closed()));
        promise->finish();
    }
}

} // namespace tervix
