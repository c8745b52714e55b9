#pragma once

// The phone's end of the link, for tests: written from the wire description in
// docs/phone-link.md, not from the PC's classes (only the value codec and the HKDF function,
// each checked against fixed vectors, are shared), so a fault in
// the PC's framing, key labels, nonces or sealing shows up here. Every call waits by running
// the calling thread's event loop, so the PC's side keeps working meanwhile.

#include "features/devices/link/value_codec.h"
#include "link_value_printer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <memory>
#include <optional>

namespace tervix::testing {

class TestPhone {
public:
    // Connects to the port on loopback (fails the test when that does not work within 5 s).
    explicit TestPhone(quint16 port, const QHostAddress& host = QHostAddress::LocalHost);
    ~TestPhone();

    bool isConnected() const;
    // Waits until the PC has closed the connection; false when it is still open after the limit.
    bool waitClosed(int timeoutMs = 5000);

    // Raw bytes and frames.
    void sendRaw(const QByteArray& bytes);
    void sendFrame(const QByteArray& payload);
    // The next frame's payload, or nothing when the connection ended or the limit passed.
    std::optional<QByteArray> receiveFrame(int timeoutMs = 5000);

    // Plain handshake frames.
    void sendPlain(const LinkValue& value);
    // The next plain frame decoded; a null value when none came.
    LinkValue receivePlain(int timeoutMs = 5000);

    // Derives both direction keys as the phone does (pairing or session labels, salt = phone
    // nonce + PC nonce) and resets both counters.
    void startSealing(const QByteArray& key, const QByteArray& phoneNonce,
                      const QByteArray& pcNonce, bool pairing);
    // The sealed payload of the next message (uses up one counter) without sending it.
    QByteArray seal(const LinkValue& message);
    void sendSealed(const LinkValue& message);
    // The next sealed message opened; nothing when the connection ended, the limit passed or a
    // frame did not open.
    std::optional<LinkValue> receiveSealed(int timeoutMs = 5000);
    // The counter of the next frame to open.
    quint64 receiveCounter() const { return _receiveCounter; }

    QByteArray sendKey() const { return _sendKey; }
    QByteArray receiveKey() const { return _receiveKey; }

private:
    bool fill(int timeoutMs);

    std::unique_ptr<QTcpSocket> _socket;
    QByteArray _buffer;
    QByteArray _sendKey;
    QByteArray _receiveKey;
    quint64 _sendCounter = 0;
    quint64 _receiveCounter = 0;
};

} // namespace tervix::testing
