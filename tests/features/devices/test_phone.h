#pragma once

// The phone's end of the link, for tests and benchmarks: written from the wire description in
// docs/phone-link.md, not from the PC's classes (only the value codec and the HKDF function, each
// checked against fixed vectors, are shared), so a fault in the PC's framing, key labels, nonces,
// sealing, channels or messages shows up here. Every call waits by running the calling thread's
// event loop, so the PC's side keeps working meanwhile (or, on a thread of its own, the phone
// simply waits). Like a phone app, it reads frames straight from the socket into buffers it
// reuses, and while it opens one sealed message, threads of its own already open the large
// frames that arrived behind it.

#include "features/devices/link/value_codec.h"
#include "link_value_printer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tervix::testing {

// The pairing offer as the phone reads it from the QR text.
struct QrOffer {
    QString pc;
    QString n;
    QStringList h;
    int p = 0;
    QByteArray s;
};
// Nothing when the text is not a "QUENLOR1:" offer with all five fields.
std::optional<QrOffer> readQr(const QString& text);

// Sends one discovery datagram to the port on loopback; the answer's text, or nothing.
std::optional<QString> discover(quint16 port, const QByteArray& search, int timeoutMs = 2000);

struct PairedAnswer {
    QString device;
    QByteArray key;
    QString pcName;
};

class TestPhone {
public:
    // Connects to the port on loopback; isConnected() tells whether that worked within 5 s.
    explicit TestPhone(quint16 port, const QHostAddress& host = QHostAddress::LocalHost);
    ~TestPhone();

    bool isConnected() const;
    // Waits until the PC has closed the connection; false when it is still open after the limit.
    bool waitClosed(int timeoutMs = 5000);

    // Like a phone that stops reading what the PC sends: Qt takes nothing more off the socket
    // by itself (its buffer holds one byte), so the system's buffers fill and TCP holds the PC
    // back. The phone's own reads (receiveFrame and those built on it) still take what came.
    void stopReadingAhead();

    // Raw bytes and frames.
    void sendRaw(const QByteArray& bytes);
    void sendFrame(const QByteArray& payload);
    // The next frame's payload, or nothing when the connection ended or the limit passed. A
    // length above the frame limit ends the connection, as it does on the PC.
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
    // The counter of the next sealed message to hand out.
    quint64 receiveCounter() const { return _receiveCounter - quint64(_arriving.size()); }

    QByteArray sendKey() const { return _sendKey; }
    QByteArray receiveKey() const { return _receiveKey; }

    // The handshake. greet() sends the first message (with a fresh 32-byte nonce) and gives the
    // PC's plain answer (challenge or refusal; null when none came).
    LinkValue greet(const QString& version, const QString& pc, const QString& t,
                    const LinkValue& device);
    // Pairs with the offer: "pair", the challenge, "ready", then "paired" (the PC closes).
    std::optional<PairedAnswer> pair(const QrOffer& offer, const QString& name,
                                     const QString& version);
    // A session with the long-term key: "hello", the challenge, "ready"; true once "welcome" came.
    bool hello(const QString& pc, const QString& version, const QString& device,
               const QByteArray& key);
    // The nonce of the last greeting.
    const QByteArray& nonce() const { return _nonce; }
    // The last plain answer of greet(), pair() or hello().
    const LinkValue& lastAnswer() const { return _lastAnswer; }

    // Session messages [channel, payload].
    void sendOn(qint64 channel, const LinkValue& payload);
    // The next payload of the channel that `wanted` accepts (any when empty); other messages
    // stay queued for later reads.
    std::optional<LinkValue> receiveOn(qint64 channel,
                                       const std::function<bool(const LinkValue&)>& wanted = {},
                                       int timeoutMs = 5000);

    // A remote call on channel 0; the answer [ok, value], or nothing when none came.
    std::optional<std::pair<bool, LinkValue>> call(const QString& method, const LinkValue& argument,
                                                   int timeoutMs = 5000);
    // Sends a remote call without waiting; gives its id.
    qint64 sendCall(const QString& method, const LinkValue& argument);
    // The answer [ok, value] of a call sent earlier, or nothing when none came.
    std::optional<std::pair<bool, LinkValue>> callAnswer(qint64 id, int timeoutMs = 5000);
    // A request of the remote database on channel 1 ([0, id, payload] with the phone's next id);
    // the PC's response envelope for that id.
    std::optional<LinkValue> database(const LinkValue& payload, int timeoutMs = 5000);
    // Sends a database request without waiting; gives its id.
    qint64 sendDatabase(const LinkValue& payload);
    // The response envelope for a request id sent earlier.
    std::optional<LinkValue> databaseAnswer(qint64 id, int timeoutMs = 5000);

private:
    struct Arriving;

    // Up to count bytes, first those waitClosed() kept, then those Qt has read, then straight
    // from the descriptor; without waiting.
    qint64 take(char* out, qint64 count);
    // Reads what has arrived into the frame under way; true once it is whole (in _frame).
    bool readFrame();
    // Waits until bytes can be taken or (with `opening`) an opened frame is ready; false when
    // the connection ended (and nothing is being opened) or the limit passed.
    bool waitForBytes(const QElapsedTimer& timer, int timeoutMs, bool opening = false);
    bool peerGone() const;
    // Queues the whole frame in _frame for opening: a large one behind the first goes to an
    // opener thread at once.
    void startOpening();
    // The spare frame buffer with the most room, or a new one.
    QByteArray spareFrame();

    std::unique_ptr<QTcpSocket> _socket;
    QByteArray _kept;
    qsizetype _keptRead = 0;
    char _header[4] = {};
    int _headerFill = 0;
    QByteArray _frame;
    qint64 _frameFill = 0;
    // The descriptor said end of stream or failed; Qt may not know yet.
    bool _peerClosed = false;
    // Sealed frames read ahead, in counter order, while they are opened.
    std::deque<std::shared_ptr<Arriving>> _arriving;
    std::vector<QByteArray> _spareFrames;
    std::unique_ptr<QThreadPool> _openers;
    // Signalled by an opener thread when it is done.
    int _opened = -1;
    QByteArray _sendKey;
    QByteArray _receiveKey;
    quint64 _sendCounter = 0;
    quint64 _receiveCounter = 0;
    QByteArray _nonce;
    LinkValue _lastAnswer;
    std::deque<std::pair<qint64, LinkValue>> _queued;
    qint64 _nextCall = 0;
    qint64 _nextDatabase = 0;
};

} // namespace tervix::testing
