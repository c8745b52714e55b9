/*
 * Sorts the messages of one link into per-channel queues and wraps outgoing payloads with their
 * channel number. pump() takes messages until the link has none ready, a channel is held or the
 * link ends; a callback on the link's queue or a queued resume() starts it again. The channels are
 * children of the multiplexer and refer to the link weakly, so they do not keep it alive.
 */
#include "features/devices/link/link_mux.h"

#include <QPointer>

namespace tervix {

LinkChannel::LinkChannel(qint64 number, std::shared_ptr<SecureLink> link, LinkMux* mux)
    : QObject(mux), _mux(mux), _number(number), _link(link) {
    connect(link.get(), &SecureLink::unsentDropped, this, &LinkChannel::unsentDropped);
}

QFuture<void> LinkChannel::send(const LinkValue& value) {
    const std::shared_ptr<SecureLink> link = _link.lock();
    if (!link || link->isClosed())
        return QtFuture::makeReadyFuture();
    // The future fails only when the link closes meanwhile, which the reader learns anyway.
    return link->send(LinkValue(LinkList{LinkValue(_number), value}));
}

qint64 LinkChannel::unsentBytes() const {
    const std::shared_ptr<SecureLink> link = _link.lock();
    return link ? link->unsentBytes() : 0;
}

void LinkChannel::hold() {
    _held = true;
}

void LinkChannel::release() {
    if (!_held)
        return;
    _held = false;
    _mux->resume();
}

LinkMux::LinkMux(std::shared_ptr<SecureLink> link, QObject* parent)
    : QObject(parent), _link(std::move(link)) {
    // Both channels must exist before the first pump(), which drops messages for a number it does
    // not find.
    channel(LinkChannel::calls);
    channel(LinkChannel::database);
    pump();
}

LinkMux::~LinkMux() {
    _link->messages().cancelWait();
}

LinkChannel& LinkMux::channel(qint64 number) {
    auto it = _channels.find(number);
    if (it == _channels.end()) {
        auto* created = new LinkChannel(number, _link, this);
        // A channel opened after the end gets a finished stream, so its reader does not wait for
        // messages that cannot come.
        if (_ended)
            created->_incoming.end();
        it = _channels.emplace(number, created).first;
    }
    return *it->second;
}

void LinkMux::resume() {
    // Not at once: the channel's reader may be in the middle of taking or answering.
    if (_resumeQueued || _ended || anyHeld())
        return;
    // Several releases in one turn of the event loop lead to a single pump(), which checks the
    // holds again when it runs.
    _resumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _resumeQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

bool LinkMux::anyHeld() const {
    for (const auto& [number, channel] : _channels) {
        if (channel->_held)
            return true;
    }
    return false;
}

void LinkMux::pump() {
    // Adding to a channel can run its reader, which may destroy this multiplexer; the loop then
    // has to stop without touching a member.
    const QPointer<LinkMux> self(this);
    // A held channel stops the taking; its release() calls pump again.
    while (self && !_ended && !anyHeld()) {
        std::optional<AsyncQueue<LinkValue>::Event> event = _link->messages().tryTake();
        if (!event) {
            _link->messages().whenAvailable([self] {
                if (self)
                    self->pump();
            });
            return;
        }
        if (!event->value) {
            // The link's end or its failure: every channel ends, silently.
            endChannels();
            return;
        }
        // [1, x] puts x into channel 1; a message of another shape is skipped and the link goes
        // on.
        const LinkList* message = event->value->asList();
        if (message == nullptr || message->size() != 2 || message->front().asInt() == nullptr)
            continue;
        const qint64 number = *message->front().asInt();
        const auto it = _channels.find(number);
        if (it == _channels.end())
            continue;
        it->second->_incoming.add(message->back());
    }
}

void LinkMux::endChannels() {
    _ended = true;
    // Walks a copy, since a reader told of the end may open another channel; _ended is already
    // set, so channel() ends that one itself.
    const std::map<qint64, LinkChannel*> channels = _channels;
    for (const auto& [number, channel] : channels)
        channel->_incoming.end();
}

} // namespace tervix
