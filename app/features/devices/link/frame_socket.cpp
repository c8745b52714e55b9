#include "features/devices/link/frame_socket.h"

#include <QHostAddress>
#include <QTimer>
#include <QVariant>

namespace tervix {

LinkSocketError::LinkSocketError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

FrameSocket::FrameSocket(QAbstractSocket* socket, Timing timing, QObject* parent)
    : QObject(parent), _socket(socket), _timing(timing) {
    socket->setParent(this);
    // Requests and answers are whole frames: the tail of a frame must not wait for the peer's
    // acknowledgement of the frame before it (Nagle's algorithm against delayed ACKs).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, QVariant(1));
    connect(socket, &QAbstractSocket::readyRead, this, [this] { receive(); });
    connect(socket, &QAbstractSocket::errorOccurred, this, &FrameSocket::onError);
    connect(socket, &QAbstractSocket::bytesWritten, this, &FrameSocket::unsentDropped);
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::UnconnectedState)
                    Q_EMIT unsentDropped();
            });
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        // Bytes that came with the end are still read, also while reading pauses: nothing more
        // can come, and Qt holds at most its (small) read buffer of them.
        const QPointer<FrameSocket> self(this);
        receive(true);
        if (!self)
            return;
        _listening = false;
        _queue.end();
    });
    _queue.whenTaken([this](const QByteArray& payload) { taken(payload); });
    if (socket->state() != QAbstractSocket::ConnectedState) {
        _listening = false;
        _queue.end();
    } else if (socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(
            this, [this] { receive(); }, Qt::QueuedConnection);
    }
}

FrameSocket::~FrameSocket() {
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    // A close still flushing ends with the object.
    if (_closePromise)
        _closePromise->finish();
}

QHostAddress FrameSocket::peerAddress() const {
    return _socket ? _socket->peerAddress() : QHostAddress();
}

void FrameSocket::limitReceiving(qint64 bytes) {
    _allowance = bytes;
    _reader.setLimit(quint32(qBound<qint64>(0, bytes, FrameReader::maxFrameLength)));
    if (_socket)
        _socket->setReadBufferSize(bytes + 1);
}

void FrameSocket::liftLimits() {
    _allowance = -1;
    _reader.setLimit(FrameReader::maxFrameLength);
    if (_socket)
        _socket->setReadBufferSize(_paused ? pausedReadBufferBytes : readBufferBytes);
}

void FrameSocket::receive(bool whole) {
    if (!_listening || !_socket)
        return;
    const QPointer<FrameSocket> self(this);
    while (self && _listening && _socket && (whole || !_paused) && _socket->bytesAvailable() > 0) {
        const QByteArray chunk = _socket->read(qMin<qint64>(_socket->bytesAvailable(), 1 << 20));
        _received = _received || !chunk.isEmpty();
        bool fits = true;
        if (_allowance >= 0) {
            _allowance -= chunk.size();
            fits = _allowance >= 0;
        }
        fits = fits && _reader.feed(chunk, [self](QByteArray payload) {
            if (!self || !self->_listening)
                return false;
            // Counted before it is added: a waiting reader takes it at once.
            self->_waitingBytes += payload.size();
            ++self->_waitingFrames;
            self->_queue.add(std::move(payload));
            if (!self || !self->_listening)
                return false;
            self->pauseIfFull();
            return true;
        });
        if (!self)
            return;
        if (!fits) {
            _listening = false;
            _queue.addError(std::make_exception_ptr(LinkException::tooLarge()));
            close();
            return;
        }
    }
}

void FrameSocket::pauseIfFull() {
    // Before the key is proved, the total allowance bounds what can wait.
    if (_paused || _allowance >= 0 ||
        (_waitingBytes < pauseAtBytes && _waitingFrames < pauseAtFrames))
        return;
    _paused = true;
    // Qt stops reading from the system once its buffer is full; the peer's sending then waits
    // for TCP's window.
    if (_socket)
        _socket->setReadBufferSize(pausedReadBufferBytes);
}

void FrameSocket::taken(const QByteArray& payload) {
    _waitingBytes -= payload.size();
    --_waitingFrames;
    if (!_paused || _waitingBytes >= pauseAtBytes || _waitingFrames >= pauseAtFrames)
        return;
    _paused = false;
    if (_socket && _allowance < 0)
        _socket->setReadBufferSize(readBufferBytes);
    // Qt tells readyRead only of bytes that come after; what it holds already is read on the
    // next turn (not here: the reader is in the middle of taking).
    if (_resumeQueued)
        return;
    _resumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _resumeQueued = false;
            receive();
        },
        Qt::QueuedConnection);
}

void FrameSocket::onError(QAbstractSocket::SocketError error) {
    if (!_listening)
        return;
    // The peer closing the connection is its end, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    // Whole frames that Qt still holds came before the failure (reading may have paused).
    const QPointer<FrameSocket> self(this);
    receive(true);
    if (!self || !_listening)
        return;
    _listening = false;
    _queue.addError(
        std::make_exception_ptr(LinkSocketError(_socket ? _socket->errorString() : QString())));
}

QFuture<QByteArray> FrameSocket::next() {
    return _queue.next(this, _timing.receiveTimeoutMs);
}

void FrameSocket::send(const QByteArray& bytes) {
    if (_closed || !_socket)
        return;
    if (_socket->state() != QAbstractSocket::ConnectedState ||
        _socket->write(frameHeader(quint32(bytes.size()))) < 0 || _socket->write(bytes) < 0)
        close();
}

qint64 FrameSocket::unsentBytes() const {
    if (!_socket || (_socket->state() != QAbstractSocket::ConnectedState &&
                     _socket->state() != QAbstractSocket::ClosingState))
        return 0;
    return _socket->bytesToWrite();
}

QFuture<void> FrameSocket::close() {
    if (_closed)
        return _closeFuture;
    _closed = true;
    _closePromise = std::make_shared<QPromise<void>>();
    _closeFuture = _closePromise->future();
    _closePromise->start();
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState)
        _socket->flush();
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState ||
        _socket->bytesToWrite() == 0) {
        finishClose();
        return _closeFuture;
    }
    // Flush what is queued, but never wait longer than the limit.
    auto* limit = new QTimer(this);
    _flushLimit = limit;
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, &FrameSocket::finishClose);
    connect(_socket, &QAbstractSocket::bytesWritten, limit, [this] {
        if (_socket && _socket->bytesToWrite() == 0)
            finishClose();
    });
    connect(_socket, &QAbstractSocket::disconnected, limit, [this] { finishClose(); });
    limit->start(_timing.flushLimitMs);
    return _closeFuture;
}

void FrameSocket::finishClose() {
    if (!_closePromise)
        return;
    _listening = false;
    if (_flushLimit)
        _flushLimit->deleteLater();
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
        Q_EMIT unsentDropped();
    }
    _queue.end();
    std::shared_ptr<QPromise<void>> promise = std::move(_closePromise);
    _closePromise.reset();
    promise->finish();
}

} // namespace tervix
