#pragma once

// Several conversations over one SecureLink. Every message on the link is [channel, payload]
// with an integer channel: 0 carries remote calls (RpcPeer), 1 the remote database protocol.
// The multiplexer never closes its link; when the link ends, every channel's stream ends.
// While a channel's reader holds it (hold()), the multiplexer takes nothing from the link, so the
// link's own bounds hold the peer back; a peer that floods one channel thus stalls all of its
// channels, never another peer's.

#include "features/devices/link/async_queue.h"
#include "features/devices/link/secure_link.h"
#include "features/devices/link/value_codec.h"

#include <QObject>
#include <map>
#include <memory>

namespace tervix {

class LinkMux;

class LinkChannel : public QObject {
    Q_OBJECT
public:
    static constexpr int calls = 0;
    static constexpr int database = 1;

    qint64 number() const { return _number; }
    // Payloads that arrived on this channel, kept in order until they are read; ends with the
    // link.
    AsyncQueue<LinkValue>& incoming() { return _incoming; }
    // Sends [number, value]. A closed link drops it silently; a value that has no binary form or
    // would not fit into a frame throws (LinkArgumentError, LinkException "too_large"), so the
    // caller can answer with an error instead.
    // The future completes once the frame is handed to the socket (or dropped with the link).
    QFuture<void> send(const LinkValue& value);
    // Bytes sent on the link (any channel) that its socket has not written yet.
    qint64 unsentBytes() const;
    // While held, no further message is taken from the link for any channel; release() goes on
    // on the next turn of the event loop. Idempotent.
    void hold();
    void release();
    bool isHeld() const { return _held; }

Q_SIGNALS:
    // Some of the link's unsent bytes were written, or the connection went away with them.
    void unsentDropped();

private:
    friend class LinkMux;
    LinkChannel(qint64 number, std::shared_ptr<SecureLink> link, LinkMux* mux);

    LinkMux* _mux;
    bool _held = false;
    qint64 _number;
    std::weak_ptr<SecureLink> _link;
    AsyncQueue<LinkValue> _incoming;
};

class LinkMux : public QObject {
    Q_OBJECT
public:
    // Starts reading the link's messages at once.
    explicit LinkMux(std::shared_ptr<SecureLink> link, QObject* parent = nullptr);
    ~LinkMux() override;

    // The same end for repeated calls. Messages for channels other than 0 and 1 that nobody has
    // opened are dropped.
    LinkChannel& channel(qint64 number);

private:
    friend class LinkChannel;
    void pump();
    void resume();
    bool anyHeld() const;
    void endChannels();

    std::shared_ptr<SecureLink> _link;
    std::map<qint64, LinkChannel*> _channels;
    bool _ended = false;
    bool _resumeQueued = false;
};

} // namespace tervix
