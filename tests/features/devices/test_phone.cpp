/*
 * Plays the phone's end of the link against the PC's code: it reads a pairing offer, connects over
 * TCP, runs the handshake and then exchanges sealed messages. Outgoing values are encoded, sealed
 * and length-prefixed; incoming bytes pass through take(), readFrame(), startOpening() and
 * receiveSealed(), and receiveOn() then sorts the messages by channel. startSealing() has to run
 * before anything sealed is sent or received, since it sets the keys and counters of both
 * directions. The queue of frames read ahead is shared with pool threads, which hand their results
 * back through atomic flags and an eventfd.
 */
#include "test_phone.h"

#include "features/attachments/data/aead_stream.h"
#include "features/devices/link/link_exception.h"
#include "features/devices/link/secure_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tervix::testing {

namespace {

// The frame length limit of the wire (docs/phone-link.md), inclusive.
constexpr quint32 maxFrameLength = 16 * 1024 * 1024;
// Frames from this size on are opened on an opener thread.
constexpr qsizetype openerThreshold = 64 * 1024;
// Sealed frames read ahead of the one the caller waits for.
constexpr std::size_t maxAhead = 8;

// The counter fills the last eight of the twelve bytes, big-endian, and the first four stay zero:
// counter 1 gives eleven zero bytes and then 01. The nonce is not part of the frame, so both ends
// must count frames alike.
QByteArray nonceFor(quint64 counter) {
    QByteArray nonce(12, '\0');
    qToBigEndian(counter, nonce.data() + 4);
    return nonce;
}

// Handles pending events for about 5 ms at most and returns when there are none, so the loops
// around it keep checking their own time limits.
void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

LinkValue text(const char* value) {
    return LinkValue(QString::fromUtf8(value));
}

// A value that is no map, a missing key and an entry that is no text all give an empty string, so
// the handshake can compare the result without checking each step.
QString textAt(const LinkValue& map, const char* key) {
    const LinkMap* m = map.asMap();
    const LinkValue* v = m ? m->find(QString::fromUtf8(key)) : nullptr;
    return v && v->asText() ? *v->asText() : QString();
}

// sendRaw() and waitForBytes() decide by this whether the event loop does the work or the thread
// blocks.
bool onPcThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Opens a sealed frame in place and decodes it; nothing when the tag or the decoding fails (also
// on an opener thread, where nothing may be thrown).
std::optional<LinkValue> openFrame(QByteArray& frame, const QByteArray& key, quint64 counter) {
    // The last 16 bytes are the tag. A shorter frame has none, and the length computed below would
    // be negative.
    if (frame.size() < 16)
        return std::nullopt;
    const QByteArray nonce = nonceFor(counter);
    auto* data = reinterpret_cast<unsigned char*>(frame.data());
    const qsizetype length = frame.size() - 16;
    // The fastest construction here, as a phone app would take its platform's: the bytes are
    // libsodium's (the link's tests check the PC's frames against libsodium itself).
    // Frames to the PC stay sealed with libsodium (TestPhone::seal), so every test checks the
    // PC's opening against it.
    try {
        // The tag follows the ciphertext: a 20-byte frame has 4 bytes of ciphertext and its tag at
        // offset 4.
        AeadStream aead(
            AeadStream::Direction::open, reinterpret_cast<const unsigned char*>(key.constData()),
            reinterpret_cast<const unsigned char*>(nonce.constData()), {}, data + length);
        aead.update(data, data, std::size_t(length));
        // By now the plaintext has replaced the ciphertext in the buffer, but it must not be used
        // before this tag check has passed.
        if (!aead.finishOpen())
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        // The view ends before the tag, because the decoder refuses bytes left over after the
        // value.
        return ValueCodec::decode(QByteArrayView(frame.constData(), length));
    } catch (const LinkFormatError&) {
        return std::nullopt;
    }
}

} // namespace

// A sealed frame read ahead; whoever opens it fills `message` and then sets `done`.
struct TestPhone::Arriving {
    // Sealed bytes at first, the plaintext in the same memory after opening; receiveSealed() keeps
    // the buffer as a spare afterwards.
    QByteArray frame;
    quint64 counter = 0;
    // Written only by the thread that won `taken`, and read by the phone only once `done` is set.
    // It stays empty when the frame did not open; `done` is set all the same.
    std::optional<LinkValue> message;
    // Whoever takes it first opens it: an opener thread, or the phone itself once it wants the
    // message and no opener has got to it yet.
    std::atomic<bool> taken{false};
    std::atomic<bool> done{false};

    void open(const QByteArray& key) {
        message = openFrame(frame, key, counter);
        // The release pairs with the acquire load in receiveSealed(): a thread that sees the flag
        // set also sees the finished message.
        done.store(true, std::memory_order_release);
    }
};

std::optional<QrOffer> readQr(const QString& text) {
    if (!text.startsWith(QStringLiteral("QUENLOR1:")))
        return std::nullopt;
    const QByteArray json =
        QByteArray::fromBase64(text.mid(9).toLatin1(), QByteArray::Base64UrlEncoding);
    // Text that does not parse gives an empty object here and so fails the check for the required
    // fields below.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    if (!object.contains(QStringLiteral("pc")) || !object.contains(QStringLiteral("s")))
        return std::nullopt;
    QrOffer offer;
    offer.pc = object.value(QStringLiteral("pc")).toString();
    offer.n = object.value(QStringLiteral("n")).toString();
    for (const QJsonValue& address : object.value(QStringLiteral("h")).toArray())
        offer.h.append(address.toString());
    offer.p = object.value(QStringLiteral("p")).toInt();
    // The secret is base64url text inside JSON that was itself base64url, hence the second
    // decoding. pair() derives its keys from these raw bytes.
    offer.s = QByteArray::fromBase64(object.value(QStringLiteral("s")).toString().toLatin1(),
                                     QByteArray::Base64UrlEncoding);
    return offer;
}

std::optional<QString> discover(quint16 port, const QByteArray& search, int timeoutMs) {
    QUdpSocket socket;
    // Port 0 lets the system pick a free port, so sockets of several tests do not collide.
    socket.bind(QHostAddress::LocalHost, 0);
    socket.writeDatagram(search, QHostAddress::LocalHost, port);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (socket.hasPendingDatagrams())
            return QString::fromUtf8(socket.receiveDatagram().data());
        // Running the loop lets a responder that lives on this thread answer while the phone
        // waits.
        pump();
    }
    return std::nullopt;
}

// The eventfd is non-blocking, so draining it when no opener has signalled returns at once instead
// of hanging the phone.
TestPhone::TestPhone(quint16 port, const QHostAddress& host)
    : _socket(std::make_unique<QTcpSocket>()), _openers(std::make_unique<QThreadPool>()),
      _opened(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    _openers->setMaxThreadCount(3);
    _socket->connectToHost(host, port);
    QElapsedTimer timer;
    timer.start();
    // connectToHost() leaves the unconnected state at once, so seeing that state here means the
    // attempt has failed and waiting longer is pointless.
    while (_socket->state() != QAbstractSocket::ConnectedState && timer.elapsed() < 5000 &&
           _socket->state() != QAbstractSocket::UnconnectedState)
        pump();
    // As a phone app would: a request leaves at once.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, QVariant(1));
}

TestPhone::~TestPhone() {
    // Openers still at work signal the descriptor: it is closed only after them.
    _openers->clear();
    // clear() drops only jobs that have not begun; the running ones have to be waited for.
    _openers->waitForDone();
    _socket->abort();
    if (_opened >= 0)
        ::close(_opened);
}

bool TestPhone::isConnected() const {
    return _socket->state() == QAbstractSocket::ConnectedState;
}

bool TestPhone::waitClosed(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (_socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        pump();
        // What arrives before the close is moved to _kept, which take() empties first. A frame
        // sent just before the PC closes can therefore still be received afterwards.
        _kept += _socket->readAll();
    }
    return _socket->state() != QAbstractSocket::ConnectedState;
}

void TestPhone::stopReadingAhead() {
    _socket->setReadBufferSize(1);
}

void TestPhone::sendRaw(const QByteArray& bytes) {
    _socket->write(bytes);
    _socket->flush();
    // A phone on a thread of its own waits in poll() for bytes to read only: what the socket
    // could not take at once is written out here.
    if (!onPcThread()) {
        // Each wait allows up to 5 s for progress; the loop ends when everything is written or a
        // wait fails.
        while (_socket->bytesToWrite() > 0 && _socket->waitForBytesWritten(5000)) {
        }
    }
}

void TestPhone::sendFrame(const QByteArray& payload) {
    QByteArray frame(4, '\0');
    // The prefix counts the payload without its own four bytes: a 5-byte payload goes out as 00 00
    // 00 05 and then the five bytes.
    qToBigEndian(quint32(payload.size()), frame.data());
    sendRaw(frame + payload);
}

qint64 TestPhone::take(char* out, qint64 count) {
    qint64 taken = qMin<qint64>(count, _kept.size() - _keptRead);
    if (taken > 0) {
        std::memcpy(out, _kept.constData() + _keptRead, std::size_t(taken));
        _keptRead += taken;
        // _keptRead only moves forward until the buffer is used up, so small reads do not shift
        // the rest. With 10 bytes kept, a read of 4 leaves the position at 4 and the buffer as it
        // was.
        if (_keptRead == _kept.size()) {
            _kept.clear();
            _keptRead = 0;
        }
    }
    // What Qt has read already comes before what the descriptor still holds.
    if (taken < count && _socket->bytesAvailable() > 0) {
        const qint64 read = _socket->read(out + taken, count - taken);
        if (read > 0)
            taken += read;
    }
    // Checking bytesAvailable() again matters when the read above came up short: passing over
    // bytes Qt still holds would break the stream's order. MSG_DONTWAIT keeps this call from
    // blocking.
    if (taken < count && !_peerClosed && _socket->bytesAvailable() == 0 &&
        _socket->state() == QAbstractSocket::ConnectedState) {
        const ssize_t read = ::recv(int(_socket->socketDescriptor()), out + taken,
                                    std::size_t(count - taken), MSG_DONTWAIT);
        // The requested count is above zero, so a result of 0 means the end of the stream. The
        // three excepted errors only say that nothing can be read right now, and the connection
        // stays in use.
        if (read > 0)
            taken += read;
        else if (read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            _peerClosed = true;
    }
    return taken;
}

// While Qt still reports the socket as connected, an end of stream counts only once Qt's buffer is
// empty, so the last bytes are not lost.
bool TestPhone::peerGone() const {
    return _socket->state() != QAbstractSocket::ConnectedState ||
           (_peerClosed && _socket->bytesAvailable() == 0);
}

bool TestPhone::waitForBytes(const QElapsedTimer& timer, int timeoutMs, bool opening) {
    for (;;) {
        // Buffered bytes are checked before anything else: poll() knows only the descriptor and
        // would sleep although they are there, and a closed connection must not hide them.
        if (_keptRead < _kept.size() || _socket->bytesAvailable() > 0)
            return true;
        // While a frame is being opened, a lost connection does not end the wait, because that
        // message has already arrived and can still be handed out.
        if (peerGone() && !opening)
            return false;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        // On the PC's thread the loop must run; a phone on a thread of its own blocks until
        // the socket or an opener has something.
        if (onPcThread()) {
            // This returns true even if nothing came. The caller then tries to read again and
            // meets the limit check above on a later round.
            pump();
            return true;
        }
        pollfd wanted[2] = {{int(_socket->socketDescriptor()), POLLIN, 0}, {_opened, POLLIN, 0}};
        // After the end of the stream the socket would report itself readable on every poll and
        // turn the wait into a busy loop, so then only the eventfd is watched.
        const bool readable = !peerGone();
        // Waiting in slices of at most 50 ms lets the loop look at the connection and the limit
        // again; with 30 ms left the slice is 30 ms.
        const int woke =
            ::poll(readable ? wanted : wanted + 1, readable ? 2 : 1, int(qMin<qint64>(50, left)));
        if (woke > 0 && (wanted[1].revents & POLLIN)) {
            quint64 count = 0;
            // One read sets the eventfd back to zero however many openers have signalled. Without
            // it every later poll would return at once. Merged signals do no harm, since
            // receiveSealed() looks at `done` itself.
            [[maybe_unused]] const ssize_t drained = ::read(_opened, &count, sizeof count);
        }
        if (woke > 0)
            return true;
    }
}

// A frame may trickle in over many calls, as _headerFill and _frameFill keep the progress between
// them. After 2 header bytes the next call asks for the other 2; once the header is whole, later
// calls go straight to the payload.
bool TestPhone::readFrame() {
    if (_headerFill < 4) {
        _headerFill += int(take(_header + _headerFill, 4 - _headerFill));
        if (_headerFill < 4)
            return false;
        const quint32 length = qFromBigEndian<quint32>(_header);
        // A length of 16777216 is still accepted, 16777217 is not.
        if (length > maxFrameLength) {
            // Nothing is allocated for it; the connection ends as the PC's would.
            _headerFill = 0;
            _socket->abort();
            return false;
        }
        _frame = spareFrame();
        // A spare too small is not grown: that would copy its old bytes.
        if (_frame.capacity() < qsizetype(length))
            _frame = QByteArray(qsizetype(length), Qt::Uninitialized);
        else
            _frame.resize(qsizetype(length));
        _frameFill = 0;
    }
    // The payload is read straight into a buffer of its size.
    if (_frameFill < _frame.size())
        _frameFill += take(_frame.data() + _frameFill, _frame.size() - _frameFill);
    // An empty payload passes this check at once, so such a frame is whole as soon as its header
    // is.
    if (_frameFill < _frame.size())
        return false;
    // This makes the next call start a new frame, so the caller has to take _frame before it calls
    // again.
    _headerFill = 0;
    return true;
}

QByteArray TestPhone::spareFrame() {
    if (_spareFrames.empty())
        return QByteArray();
    // The roomiest buffer is the likeliest to hold the next frame without a new allocation.
    auto roomiest = std::max_element(
        _spareFrames.begin(), _spareFrames.end(),
        [](const QByteArray& a, const QByteArray& b) { return a.capacity() < b.capacity(); });
    QByteArray spare = std::move(*roomiest);
    _spareFrames.erase(roomiest);
    return spare;
}

// Frames that receiveSealed() has already read ahead are not given here, and _receiveCounter does
// not move. Taking a sealed frame this way therefore puts the counter out of step for later
// receiveSealed() calls.
std::optional<QByteArray> TestPhone::receiveFrame(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (readFrame())
            return std::exchange(_frame, QByteArray());
        if (!waitForBytes(timer, timeoutMs))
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
    // A malformed frame throws LinkFormatError to the caller, unlike a missing one, which gives
    // the null value above.
    return ValueCodec::decode(*frame);
}

void TestPhone::startSealing(const QByteArray& key, const QByteArray& phoneNonce,
                             const QByteArray& pcNonce, bool pairing) {
    // Mode and direction are part of the label, so the same key and salt still give four different
    // keys. A session's sending label is "quenlor1-session-phone-to-pc".
    const QByteArray mode = pairing ? "pairing" : "session";
    const QByteArray salt = phoneNonce + pcNonce;
    _sendKey = hkdfSha256(key, salt, "quenlor1-" + mode + "-phone-to-pc", 32);
    _receiveKey = hkdfSha256(key, salt, "quenlor1-" + mode + "-pc-to-phone", 32);
    // Restarting at 0 relies on fresh nonces in the salt: under an unchanged key it would repeat a
    // nonce, which this cipher does not allow.
    _sendCounter = 0;
    _receiveCounter = 0;
}

QByteArray TestPhone::seal(const LinkValue& message) {
    const QByteArray plain = ValueCodec::encode(message);
    // The tag adds 16 bytes: an encoded integer of 9 bytes becomes a payload of 25.
    QByteArray sealed(plain.size() + 16, '\0');
    unsigned long long length = 0;
    // The counter moves on even if the caller never sends the result, so a dropped payload leaves
    // a gap before the next one.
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

void TestPhone::startOpening() {
    auto arriving = std::make_shared<Arriving>();
    arriving->frame = std::exchange(_frame, QByteArray());
    // Counters are given out here in stream order, before any opening starts, so openers may
    // finish in any order and still use the right nonce.
    arriving->counter = _receiveCounter++;
    _arriving.push_back(arriving);
    // The first in line the phone opens itself when it wants it; large frames behind it go to
    // the openers meanwhile.
    if (_arriving.size() == 1 || arriving->frame.size() < openerThreshold)
        return;
    // The job holds its own share of the frame and copies of the key and descriptor, so it touches
    // no member of the phone while the phone goes on working.
    _openers->start([arriving, key = _receiveKey, signal = _opened] {
        // An old value of true means the phone has opened this frame itself, so there is nothing
        // to do or to signal.
        if (arriving->taken.exchange(true))
            return;
        arriving->open(key);
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(signal, &one, sizeof one);
    });
}

std::optional<LinkValue> TestPhone::receiveSealed(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Every whole frame that has arrived is read first, up to the read-ahead limit.
        while (_arriving.size() < maxAhead && readFrame())
            startOpening();
        if (!_arriving.empty()) {
            Arriving& first = *_arriving.front();
            // If no opener has claimed the first frame, it is opened right here and is done by the
            // next check. Otherwise the phone leaves it alone and waits below.
            if (!first.taken.exchange(true))
                first.open(_receiveKey);
            if (first.done.load(std::memory_order_acquire)) {
                // Taking over the pointer keeps the entry alive past pop_front(), which would
                // otherwise be free to destroy it.
                std::shared_ptr<Arriving> opened = std::move(_arriving.front());
                _arriving.pop_front();
                if (_spareFrames.size() < maxAhead && opened->frame.capacity() > 0)
                    _spareFrames.push_back(std::move(opened->frame));
                // Empty when the frame did not open. The frame has left the queue even then, so
                // the next call goes on with the one after it.
                return std::move(opened->message);
            }
        }
        // An opener has the first one: wait for it, or for more frames.
        if (!waitForBytes(timer, timeoutMs, !_arriving.empty()))
            return std::nullopt;
    }
}

LinkValue TestPhone::greet(const QString& version, const QString& pc, const QString& t,
                           const LinkValue& device) {
    // Kept in a member because startSealing() needs the same bytes for the salt once the challenge
    // has come.
    _nonce = QByteArray(32, Qt::Uninitialized);
    randombytes_buf(_nonce.data(), 32);
    sendPlain(LinkValue(LinkMap{
        {QStringLiteral("version"), LinkValue(version)},
        {QStringLiteral("pc"), LinkValue(pc)},
        {QStringLiteral("t"), LinkValue(t)},
        {QStringLiteral("device"), device},
        {QStringLiteral("nonce"), LinkValue(_nonce)},
    }));
    _lastAnswer = receivePlain();
    return _lastAnswer;
}

std::optional<PairedAnswer> TestPhone::pair(const QrOffer& offer, const QString& name,
                                            const QString& version) {
    const LinkValue challenge = greet(version, offer.pc, QStringLiteral("pair"), LinkValue(name));
    if (textAt(challenge, "t") != QLatin1String("challenge"))
        return std::nullopt;
    // The PC's nonce is half of the salt, so the keys can be derived only after the challenge.
    // "ready" is then the first sealed message and uses counter 0.
    startSealing(offer.s, _nonce, *challenge.asMap()->find(QStringLiteral("nonce"))->asBytes(),
                 true);
    sendSealed(LinkValue(LinkMap{{QStringLiteral("t"), text("ready")}}));
    const std::optional<LinkValue> paired = receiveSealed();
    if (!paired || textAt(*paired, "t") != QLatin1String("paired"))
        return std::nullopt;
    const LinkValue* key = paired->asMap()->find(QStringLiteral("key"));
    // A "paired" message without a bytes value under "key" still gives an answer, with an empty
    // key in it.
    return PairedAnswer{textAt(*paired, "device"), key && key->asBytes() ? *key->asBytes() : "",
                        textAt(*paired, "pcName")};
}

bool TestPhone::hello(const QString& pc, const QString& version, const QString& device,
                      const QByteArray& key) {
    const LinkValue challenge = greet(version, pc, QStringLiteral("hello"), LinkValue(device));
    if (textAt(challenge, "t") != QLatin1String("challenge"))
        return false;
    // The steps of pair() with the long-term key in place of the offer's secret, and with the
    // session labels.
    startSealing(key, _nonce, *challenge.asMap()->find(QStringLiteral("nonce"))->asBytes(), false);
    sendSealed(LinkValue(LinkMap{{QStringLiteral("t"), text("ready")}}));
    const std::optional<LinkValue> welcome = receiveSealed();
    return welcome && textAt(*welcome, "t") == QLatin1String("welcome");
}

void TestPhone::sendOn(qint64 channel, const LinkValue& payload) {
    sendSealed(LinkValue(LinkList{LinkValue(channel), payload}));
}

std::optional<LinkValue> TestPhone::receiveOn(qint64 channel,
                                              const std::function<bool(const LinkValue&)>& wanted,
                                              int timeoutMs) {
    // Messages set aside by earlier calls come first, oldest first, which keeps each channel in
    // order. With a limit of 0 only this queue is looked at.
    for (auto it = _queued.begin(); it != _queued.end(); ++it) {
        if (it->first == channel && (!wanted || wanted(it->second))) {
            LinkValue payload = it->second;
            _queued.erase(it);
            return payload;
        }
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Only the time left is passed on, so skipped messages do not extend the limit: after 1200
        // of 5000 ms the next wait gets 3800.
        const std::optional<LinkValue> message = receiveSealed(int(timeoutMs - timer.elapsed()));
        if (!message)
            return std::nullopt;
        const LinkList* pair = message->asList();
        // Anything but a pair that begins with an integer is dropped, not queued.
        if (!pair || pair->size() != 2 || !pair->front().asInt())
            continue;
        if (*pair->front().asInt() == channel && (!wanted || wanted(pair->back())))
            return pair->back();
        // If the answer to call 1 arrives while callAnswer(0) waits, it is kept here until
        // callAnswer(1) asks for it.
        _queued.emplace_back(*pair->front().asInt(), pair->back());
    }
    return std::nullopt;
}

std::optional<std::pair<bool, LinkValue>>
TestPhone::call(const QString& method, const LinkValue& argument, int timeoutMs) {
    return callAnswer(sendCall(method, argument), timeoutMs);
}

qint64 TestPhone::sendCall(const QString& method, const LinkValue& argument) {
    const qint64 id = _nextCall++;
    // The first call goes out as [0, [0, method, argument]]: the channel, then the id, which
    // counts up from 0.
    sendOn(0, LinkValue(LinkList{LinkValue(id), LinkValue(method), argument}));
    return id;
}

std::optional<std::pair<bool, LinkValue>> TestPhone::callAnswer(qint64 id, int timeoutMs) {
    const std::optional<LinkValue> answer = receiveOn(
        0,
        [id](const LinkValue& payload) {
            const LinkList* list = payload.asList();
            // An answer is [id, ok, value]. This check of the shape is also what allows the
            // unchecked access to the elements below.
            return list && list->size() == 3 && list->at(0).asInt() && *list->at(0).asInt() == id &&
                   list->at(1).asBool();
        },
        timeoutMs);
    if (!answer)
        return std::nullopt;
    return std::make_pair(*answer->asList()->at(1).asBool(), answer->asList()->at(2));
}

qint64 TestPhone::sendDatabase(const LinkValue& payload) {
    const qint64 id = _nextDatabase++;
    // The first request goes out as [1, [0, 0, payload]]. Database ids have a counter of their own
    // and may equal call ids, since the channel tells them apart.
    sendOn(1, LinkValue(LinkList{LinkValue(0), LinkValue(id), payload}));
    return id;
}

std::optional<LinkValue> TestPhone::databaseAnswer(qint64 id, int timeoutMs) {
    return receiveOn(
        1,
        [id](const LinkValue& envelope) {
            const LinkList* list = envelope.asList();
            // Requests begin with 0, so an answer must begin with some other integer. The id comes
            // second here, not first as in callAnswer().
            return list && list->size() >= 2 && list->at(0).asInt() && *list->at(0).asInt() != 0 &&
                   list->at(1).asInt() && *list->at(1).asInt() == id;
        },
        timeoutMs);
}

std::optional<LinkValue> TestPhone::database(const LinkValue& payload, int timeoutMs) {
    return databaseAnswer(sendDatabase(payload), timeoutMs);
}

} // namespace tervix::testing
