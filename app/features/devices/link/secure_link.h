#pragma once

// The sealed message link of one phone session. Each direction has its own key, derived with
// HKDF-SHA256 from the shared 32-byte key and both handshake nonces, and its own message
// counter, which is the nonce of ChaCha20-Poly1305 (RFC 8439) and never repeats: a counter that
// would wrap ends the link. A frame's payload is the encoded message sealed without associated
// data, followed by the 16-byte tag.
//
// Large messages are sealed, opened and decoded on a worker thread; counters are taken in call
// order and frames leave in that order. Received messages reach the reader in counter order, and
// a large one is freed on a worker once the readers have let go of it. While opened messages
// wait unread (FrameSocket's bound, counted in frame bytes), no frame is opened, so the
// socket's own bound holds the peer back.

#include "features/devices/link/async_queue.h"
#include "features/devices/link/frame_socket.h"
#include "features/devices/link/value_codec.h"

#include <QByteArray>
#include <QFuture>
#include <QHostAddress>
#include <QObject>
#include <QPromise>
#include <array>
#include <deque>
#include <memory>
#include <optional>

namespace tervix {

// Which key the handshake used: a pairing secret once, or a paired phone's long-term key.
enum class LinkMode { pairing, session };
enum class LinkDirection { phoneToPc, pcToPhone };

// The HKDF info label of a mode and direction, shared with the phone app
// ("quenlor1-session-pc-to-phone", …; docs/phone-link.md lists all four).
QByteArray linkKeyLabel(LinkMode mode, LinkDirection direction);
// HKDF with HMAC-SHA-256 (RFC 5869).
QByteArray hkdfSha256(const QByteArray& key, const QByteArray& salt, const QByteArray& info,
                      int length);
// The 32-byte key of one direction: the salt is the phone's nonce followed by the PC's.
QByteArray deriveLinkKey(const QByteArray& key, const QByteArray& phoneNonce,
                         const QByteArray& pcNonce, LinkMode mode, LinkDirection direction);
// The 12-byte nonce of message number `counter`: four zero bytes, then the counter big-endian.
QByteArray linkNonce(quint64 counter);

class SecureLink : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // next() gives up after this long without a message.
        int receiveTimeoutMs = 10000;
    };
    // Messages from this size on are sealed, opened and decoded on a worker thread.
    static constexpr qint64 workerThreshold = 256 * 1024;
    // Values (elements and keys, nested ones included) that one received message may hold. A
    // decoded value takes 32 bytes, so a 16 MiB frame of one-byte values would take half a
    // gigabyte; this keeps a message near 64 MiB and still fits 5,000 inserts of 400 columns.
    // A message with more does not decode and ends the link.
    static constexpr qint64 maxValuesPerMessage = 2'097'152;
    // Buffers of sent large messages kept for the next ones: the newest, and older ones as long
    // as all together hold at most this many bytes (eight file pieces of 1 MiB in flight, or
    // two of 4 MiB).
    static constexpr qint64 maxSpareBytes = 8 * 1024 * 1024 + 4096;

    // Starts the PC's end of the link over the framed socket (taken over): the receive key from
    // the phone-to-PC label, the send key from the PC-to-phone label. The link is deleted with
    // deleteLater once the last reference goes.
    static std::shared_ptr<SecureLink> start(FrameSocket* socket, const QByteArray& pcNonce,
                                             const QByteArray& phoneNonce, LinkMode mode,
                                             const QByteArray& key, Timing timing);
    static std::shared_ptr<SecureLink> start(FrameSocket* socket, const QByteArray& pcNonce,
                                             const QByteArray& phoneNonce, LinkMode mode,
                                             const QByteArray& key) {
        return start(socket, pcNonce, phoneNonce, mode, key, Timing{});
    }
    ~SecureLink() override;

    // Encodes and numbers the message now and writes it once sealed; the future completes when
    // it is written. Throws LinkArgumentError for a value without binary form and LinkException
    // "too_large" for a message that would exceed the frame limit; on a closed link the future
    // fails with "closed".
    QFuture<void> send(const LinkValue& message);
    // The next message within the receive limit ("timeout", "closed", or the receive failure).
    QFuture<LinkValue> next();
    // Received messages, then at most one error, then the end. For a reader without time limit.
    AsyncQueue<LinkValue>& messages() { return _incoming; }
    // Frame bytes of the opened messages in messages() that no reader has taken yet.
    qint64 unreadBytes() const { return _unreadBytes; }
    // Bytes of sent frames that the socket has not written yet (FrameSocket::unsentBytes).
    qint64 unsentBytes() const { return _socket->unsentBytes(); }
    // Runs once: completes done(), drops what is not yet written, closes the socket and ends the
    // messages.
    QFuture<void> close();
    QFuture<void> done() const { return _doneFuture; }
    bool isClosed() const { return _closed; }
    QHostAddress peerAddress() const;

Q_SIGNALS:
    // Some of the unsent bytes were written, or the connection went away with them.
    void unsentDropped();

private:
    struct Outgoing;
    using Opened = std::shared_ptr<std::optional<LinkValue>>;
    SecureLink(FrameSocket* socket, const QByteArray& sendKey, const QByteArray& receiveKey,
               Timing timing);
    void pump();
    // Adds an opened message, counted by the size of its frame until a reader takes it.
    void deliver(LinkValue value, qint64 frameBytes);
    void taken();
    bool unreadFull() const;
    void stopReceiving(std::exception_ptr failure);
    void writeSealed();
    void finishClose();
    // A buffer of an earlier large message that the socket has let go of and that holds `size`
    // bytes without growing, or an empty one.
    QByteArray takeSpare(qint64 size);
    void keepSpare(QByteArray buffer);

    FrameSocket* _socket;
    Timing _timing;
    std::array<unsigned char, 32> _sendKey{};
    std::array<unsigned char, 32> _receiveKey{};
    quint64 _sendCounter = 0;
    quint64 _receiveCounter = 0;
    AsyncQueue<LinkValue> _incoming;
    // The frame sizes of the unread messages, in their order.
    std::deque<qint64> _unread;
    qint64 _unreadBytes = 0;
    bool _pumpQueued = false;
    std::deque<std::shared_ptr<Outgoing>> _outgoing;
    // Large messages are sealed into the buffers of earlier ones: a fresh buffer of megabytes
    // costs a page fault for every page it touches, more than sealing it.
    std::deque<QByteArray> _spares;
    bool _closed = false;
    bool _opening = false;
    bool _receiving = true;
    bool _closeWaitsForChain = false;
    QPromise<void> _donePromise;
    QFuture<void> _doneFuture;
    std::shared_ptr<QPromise<void>> _closePromise;
    QFuture<void> _closeFuture;
};

} // namespace tervix
