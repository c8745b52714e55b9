#include "test_phone.h"

#include "features/devices/link/secure_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sodium.h>

namespace tervix::testing {

namespace {

QByteArray nonceFor(quint64 counter) {
    QByteArray nonce(12, '\0');
    qToBigEndian(counter, nonce.data() + 4);
    return nonce;
}

void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TestPhone::TestPhone(quint16 port, const QHostAddress& host)
    : _socket(std::make_unique<QTcpSocket>()) {
    _socket->connectToHost(host, port);
    QElapsedTimer timer;
    timer.start();
    while (_socket->state() != QAbstractSocket::ConnectedState && timer.elapsed() < 5000 &&
           _socket->state() != QAbstractSocket::UnconnectedState)
        pump();
    EXPECT_EQ(_socket->state(), QAbstractSocket::ConnectedState) << "no connection to " << port;
}

TestPhone::~TestPhone() {
    _socket->abort();
}

bool TestPhone::isConnected() const {
    return _socket->state() == QAbstractSocket::ConnectedState;
}

bool TestPhone::waitClosed(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (_socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        pump();
        _buffer += _socket->readAll();
    }
    return _socket->state() != QAbstractSocket::ConnectedState;
}

void TestPhone::sendRaw(const QByteArray& bytes) {
    _socket->write(bytes);
    _socket->flush();
}

void TestPhone::sendFrame(const QByteArray& payload) {
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(payload.size()), frame.data());
    sendRaw(frame + payload);
}

bool TestPhone::fill(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    const qsizetype before = _buffer.size();
    while (timer.elapsed() < timeoutMs) {
        _buffer += _socket->readAll();
        if (_buffer.size() > before)
            return true;
        if (_socket->state() != QAbstractSocket::ConnectedState && _socket->bytesAvailable() == 0)
            return false;
        pump();
    }
    return false;
}

std::optional<QByteArray> TestPhone::receiveFrame(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (_buffer.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(_buffer.constData());
            if (_buffer.size() >= 4 + qsizetype(length)) {
                QByteArray payload = _buffer.mid(4, length);
                _buffer.remove(0, 4 + length);
                return payload;
            }
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !fill(int(left)))
            return std::nullopt;
    }
}

void TestPhone::sendPlain(const LinkValue& value) {
    sendFrame(ValueCodec::encode(value));
}

LinkValue TestPhone::receivePlain(int timeoutMs) {
    const std::optional<QByteArray> frame = receiveFrame(timeoutMs);
    if (!frame)
        return LinkValue();
    return ValueCodec::decode(*frame);
}

void TestPhone::startSealing(const QByteArray& key, const QByteArray& phoneNonce,
                             const QByteArray& pcNonce, bool pairing) {
    const QByteArray mode = pairing ? "pairing" : "session";
    const QByteArray salt = phoneNonce + pcNonce;
    _sendKey = hkdfSha256(key, salt, "quenlor1-" + mode + "-phone-to-pc", 32);
    _receiveKey = hkdfSha256(key, salt, "quenlor1-" + mode + "-pc-to-phone", 32);
    _sendCounter = 0;
    _receiveCounter = 0;
}

QByteArray TestPhone::seal(const LinkValue& message) {
    const QByteArray plain = ValueCodec::encode(message);
    QByteArray sealed(plain.size() + 16, '\0');
    unsigned long long length = 0;
    const QByteArray nonce = nonceFor(_sendCounter++);
    crypto_aead_chacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(sealed.data()), &length,
        reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()), nullptr,
        0, nullptr, reinterpret_cast<const unsigned char*>(nonce.constData()),
        reinterpret_cast<const unsigned char*>(_sendKey.constData()));
    return sealed;
}

void TestPhone::sendSealed(const LinkValue& message) {
    sendFrame(seal(message));
}

std::optional<LinkValue> TestPhone::receiveSealed(int timeoutMs) {
    const std::optional<QByteArray> frame = receiveFrame(timeoutMs);
    if (!frame || frame->size() < 16)
        return std::nullopt;
    QByteArray plain(frame->size() - 16, '\0');
    unsigned long long length = 0;
    const QByteArray nonce = nonceFor(_receiveCounter++);
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
            reinterpret_cast<const unsigned char*>(frame->constData()), quint64(frame->size()),
            nullptr, 0, reinterpret_cast<const unsigned char*>(nonce.constData()),
            reinterpret_cast<const unsigned char*>(_receiveKey.constData())) != 0)
        return std::nullopt;
    return ValueCodec::decode(plain);
}

} // namespace tervix::testing
