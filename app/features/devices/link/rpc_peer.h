#pragma once

// Remote calls on one channel, in both directions:
//   request  [id, method, argument]   id an integer, method a text
//   response [id, ok, value]          ok true with the result, false with an error text
// Each request is handled on its own, so answers may leave in another order than their requests
// came in. Malformed messages and responses to no pending call are ignored.
//
// What a peer's requests make this side hold is bounded: a request counts from when it is taken
// until its answer is handed to the socket and the link's unsent bytes are below maxUnsentBytes.
// While maxServing requests count, nothing more is taken from the channel and the channel is held
// (LinkChannel::hold), so the link stops reading and TCP makes the peer wait. A peer that does not
// read its answers thus holds itself back. Answers to this side's own calls wait behind the held
// requests too: they come once the peer reads, or the caller's own time limit passes.

#include "features/devices/link/link_mux.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <functional>
#include <map>
#include <memory>

namespace tervix {

class RpcPeer : public QObject {
    Q_OBJECT
public:
    // Takes the argument; gives the result or fails. May also throw at once.
    using Handler = std::function<QFuture<LinkValue>(const LinkValue& argument)>;

    // Listens to the channel at once (what arrived before is handled on the next turn of the
    // event loop, after the handlers have been registered).
    // A phone reading a file pipelines a few pieces to hide the round trip and the disk, and
    // eight are plenty for that (the remote database allows as many); eight pieces of the
    // largest size (4 MiB) are also the most that requests of one peer hold at once.
    static constexpr int maxServing = 8;
    // One largest piece waiting in the socket keeps the connection busy while the next answer
    // is read from disk; more only grows what a peer that does not read makes this side hold.
    static constexpr qint64 maxUnsentBytes = 4 << 20;

    explicit RpcPeer(LinkChannel& channel, QObject* parent = nullptr);
    ~RpcPeer() override;

    // Registers or replaces the handler of a method.
    void handle(const QString& method, Handler handler);
    // A handler that answers at once.
    static Handler answering(std::function<LinkValue(const LinkValue&)> body);

    // Completes with the result of an ok answer; fails with LinkException "remote" and the peer's
    // text for a failed one, and with "closed" when the channel ends first. No time limit.
    QFuture<LinkValue> call(const QString& method, const LinkValue& argument);

private:
    void pump();
    void receive(const LinkValue& message);
    void serve(qint64 id, const QString& method, const LinkValue& argument);
    // Sends the answer and lets the request stop counting once it is written far enough.
    void reply(qint64 id, bool ok, const LinkValue& value);
    QFuture<void> answer(qint64 id, bool ok, const LinkValue& value);
    void unsentDropped();
    void finishServing(int count);
    void end();

    QPointer<LinkChannel> _channel;
    QHash<QString, Handler> _handlers;
    std::map<qint64, std::shared_ptr<QPromise<LinkValue>>> _pending;
    qint64 _nextId = 0;
    // Requests taken whose answers are not yet written far enough, and of those the ones whose
    // answers wait in the socket for its unsent bytes to drop.
    int _serving = 0;
    int _awaitingDrain = 0;
    bool _pumpQueued = false;
    bool _ended = false;
};

} // namespace tervix
