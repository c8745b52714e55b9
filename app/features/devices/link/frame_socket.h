#pragma once

// A TCP connection cut into frames (frame_reader.h). Owns the socket and destroys it on close.
// Received payloads, a connection error and the end arrive in queue() in order; a frame above
// the size limit becomes LinkException "too_large" and closes the connection.
//
// What a peer sends is held in bounded memory: while received frames wait in queue() beyond
// pauseAtBytes or pauseAtFrames, no byte is taken off the socket and Qt's read buffer is held
// small, so TCP makes the peer wait; reading goes on once the reader has taken them.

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
    // Reading pauses while the frames in queue() hold this many bytes or are this many. One
    // frame of the largest size waiting while the reader opens the one before is all it needs
    // to go on at full speed; a reader that keeps up (small frames are opened as they come)
    // never meets the bound. The frame count bounds a flood of tiny frames, whose bookkeeping
    // outweighs their bytes. Held at most: the bound, plus the frames completed by the last
    // chunk read (one of the largest and at most a chunk more), plus Qt's read buffer.
    static constexpr qint64 pauseAtBytes = FrameReader::maxFrameLength;
    static constexpr qsizetype pauseAtFrames = 1024;
    // Qt's read buffer once the limits are lifted: one chunk of what receive() takes at a time,
    // so what Qt holds never depends on how much the system's socket buffer grew to.
    static constexpr qint64 readBufferBytes = 1 << 20;
    // Qt's read buffer while reading pauses.
    static constexpr qint64 pausedReadBufferBytes = 64 * 1024;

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
    // with "too_large". Reading never pauses meanwhile: the total bounds what can wait.
    // liftLimits() gives the full frame limit, no total, and readBufferBytes for Qt's buffer.
    void limitReceiving(qint64 bytes);
    void liftLimits();

    // Whether the peer has sent any byte yet.
    bool hasReceived() const { return _received; }

    AsyncQueue<QByteArray>& queue() { return _queue; }
    // Payload bytes of the frames in queue() that the reader has not taken yet.
    qint64 waitingBytes() const { return _waitingBytes; }
    // Whether reading pauses for the reader to take what waits.
    bool readingPaused() const { return _paused; }
    // Bytes handed to send() that the socket has not written yet; none once the connection is
    // gone (Qt drops them then).
    qint64 unsentBytes() const;
    // The peer's address, as long as the socket exists.
    QHostAddress peerAddress() const;

Q_SIGNALS:
    // The socket wrote some of its unsent bytes, or the connection went away with them.
    void unsentDropped();

private:
    // Turns the bytes Qt holds into frames; stops while reading pauses, unless `whole` (the end
    // of the connection or its failure: what Qt holds is all that will come).
    void receive(bool whole = false);
    void pauseIfFull();
    void taken(const QByteArray& payload);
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
    bool _paused = false;
    bool _resumeQueued = false;
    qint64 _waitingBytes = 0;
    qsizetype _waitingFrames = 0;
    std::shared_ptr<QPromise<void>> _closePromise;
    QFuture<void> _closeFuture;
};

} // namespace tervix
