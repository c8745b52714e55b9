#pragma once

// Remote calls on one channel, in both directions:
//   request  [id, method, argument]   id an integer, method a text
//   response [id, ok, value]          ok true with the result, false with an error text
// Each request is handled on its own, so answers may leave in another order than their requests
// came in. Malformed messages and responses to no pending call are ignored.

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
    void answer(qint64 id, bool ok, const LinkValue& value);
    void end();

    QPointer<LinkChannel> _channel;
    QHash<QString, Handler> _handlers;
    std::map<qint64, std::shared_ptr<QPromise<LinkValue>>> _pending;
    qint64 _nextId = 0;
    bool _ended = false;
};

} // namespace tervix
