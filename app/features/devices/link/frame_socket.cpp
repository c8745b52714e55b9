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
    connect(socket, &QAbstractSocket::readyRead, this, &FrameSocket::receive);
    connect(socket, &QAbstractSocket::errorOccurred, this, &FrameSocket::onError);
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        // Bytes that came with the end are still read.
        receive();
        _listening = false;
        _queue.end();
    });
    if (socket->state() != QAbstractSocket::ConnectedState) {
        _listening = false;
        _queue.end();
    } else if (socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &FrameSocket::receive, Qt::QueuedConnection);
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
        _socket->setReadBufferSize(0);
}

void FrameSocket::receive() {
    if (!_listening || !_socket)
        return;
    const QPointer<FrameSocket> self(this);
    while (self && _listening && _socket && _socket->bytesAvailable() > 0) {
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
            self->_queue.add(std::move(payload));
            return bool(self) && self->_listening;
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

void FrameSocket::onError(QAbstractSocket::SocketError error) {
    if (!_listening)
        return;
    // The peer closing the connection is its end, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError)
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
    }
    _queue.end();
    std::shared_ptr<QPromise<void>> promise = std::move(_closePromise);
    _closePromise.reset();
    promise->finish();
}

} // namespace tervix
