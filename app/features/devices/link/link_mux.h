#pragma once

// Several conversations over one SecureLink. Every message on the link is [channel, payload]
// with an integer channel: 0 carries remote calls (RpcPeer), 1 the remote database protocol.
// The multiplexer never closes its link; when the link ends, every channel's stream ends.

#include "features/devices/link/async_queue.h"
#include "features/devices/link/secure_link.h"
#include "features/devices/link/value_codec.h"

#include <QObject>
#include <map>
#include <memory>

namespace tervix {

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
    void send(const LinkValue& value);

private:
    friend class LinkMux;
    LinkChannel(qint64 number, std::shared_ptr<SecureLink> link, QObject* parent);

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
    void pump();
    void endChannels();

    std::shared_ptr<SecureLink> _link;
    std::map<qint64, LinkChannel*> _channels;
    bool _ended = false;
};

} // namespace tervix
