#pragma once

// A TCP connection cut into frames (frame_reader.h). Owns the socket and destroys it on close.
// Received payloads, a connection error and the end arrive in queue() in order; a frame above
// the size limit becomes LinkException "too_large" and closes the connection.

#include "features/devices/link/async_queue.h"
#include "features/devices/link/frame_reader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <memory>

namespace tervix {

// A failure of the connection itself, with the system's text.
class LinkSocketError : public std::runtime_error {
public:
    explicit LinkSocketError(const QString& message);
};

class FrameSocket : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // next() gives up after this long without a frame.
        int receiveTimeoutMs = 10000;
        // close() waits at most this long for unsent bytes.
        int flushLimitMs = 2000;
    };

    // Takes the connected socket over and listens at once.
    explicit FrameSocket(QAbstractSocket* socket, Timing timing, QObject* parent = nullptr);
    explicit FrameSocket(QAbstractSocket* socket, QObject* parent = nullptr)
        : FrameSocket(socket, Timing{}, parent) {}
    ~FrameSocket() override;

    // The next payload within the receive limit: LinkException "timeout" after it, "closed" once
    // the connection has ended; an error of the connection is raised as it is.
    QFuture<QByteArray> next();
    // Writes the length and the bytes; nothing once closed. A failed write closes the socket;
    // send never throws.
    void send(const QByteArray& bytes);
    // Flushes (at most flushLimitMs), destroys the connection and ends the queue. Runs once;
    // later calls give the same future.
    QFuture<void> close();
    bool isClosed() const { return _closed; }

    // Until the peer has proved who it is: frames of at most `bytes`, and at most `bytes`
    // received in all (Qt's own read buffer is held to that too); more ends the connection
    // with "too_large". liftLimits() gives the full frame limit and no total.
    void limitReceiving(qint64 bytes);
    void liftLimits();

    // Whether the peer has sent any byte yet.
    bool hasReceived() const { return _received; }

    AsyncQueue<QByteArray>& queue() { return _queue; }
    // The peer's address, as long as the socket exists.
    QHostAddress peerAddress() const;

private:
    void receive();
    void onError(QAbstractSocket::SocketError error);
    void finishClose();

    QPointer<QAbstractSocket> _socket;
    QPointer<QObject> _flushLimit;
    Timing _timing;
    FrameReader _reader;
    // Bytes the peer may still send (negative: no limit).
    qint64 _allowance = -1;
    AsyncQueue<QByteArray> _queue;
    bool _closed = false;
    bool _listening = true;
    bool _received = false;
    std::shared_ptr<QPromise<void>> _closePromise;
    QFuture<void> _closeFuture;
};

} // namespace tervix
