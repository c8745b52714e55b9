#include "test_phone.h"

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
#include <cstring>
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

LinkValue text(const char* value) {
    return LinkValue(QString::fromUtf8(value));
}

QString textAt(const LinkValue& map, const char* key) {
    const LinkMap* m = map.asMap();
    const LinkValue* v = m ? m->find(QString::fromUtf8(key)) : nullptr;
    return v && v->asText() ? *v->asText() : QString();
}

} // namespace

std::optional<QrOffer> readQr(const QString& text) {
    if (!text.startsWith(QStringLiteral("QUENLOR1:")))
        return std::nullopt;
    const QByteArray json =
        QByteArray::fromBase64(text.mid(9).toLatin1(), QByteArray::Base64UrlEncoding);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    if (!object.contains(QStringLiteral("pc")) || !object.contains(QStringLiteral("s")))
        return std::nullopt;
    QrOffer offer;
    offer.pc = object.value(QStringLiteral("pc")).toString();
    offer.n = object.value(QStringLiteral("n")).toString();
    for (const QJsonValue& address : object.value(QStringLiteral("h")).toArray())
        offer.h.append(address.toString());
    offer.p = object.value(QStringLiteral("p")).toInt();
    offer.s = QByteArray::fromBase64(object.value(QStringLiteral("s")).toString().toLatin1(),
                                     QByteArray::Base64UrlEncoding);
    return offer;
}

std::optional<QString> discover(quint16 port, const QByteArray& search, int timeoutMs) {
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    socket.writeDatagram(search, QHostAddress::LocalHost, port);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (socket.hasPendingDatagrams())
            return QString::fromUtf8(socket.receiveDatagram().data());
        pump();
    }
    return std::nullopt;
}

TestPhone::TestPhone(quint16 port, const QHostAddress& host)
    : _socket(std::make_unique<QTcpSocket>()) {
    _socket->connectToHost(host, port);
    QElapsedTimer timer;
    timer.start();
    while (_socket->state() != QAbstractSocket::ConnectedState && timer.elapsed() < 5000 &&
           _socket->state() != QAbstractSocket::UnconnectedState)
        pump();
    // As a phone app would: a request leaves at once.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, QVariant(1));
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
        _kept += _socket->readAll();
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

qint64 TestPhone::take(char* out, qint64 count) {
    qint64 taken = qMin<qint64>(count, _kept.size() - _keptRead);
    if (taken > 0) {
        std::memcpy(out, _kept.constData() + _keptRead, std::size_t(taken));
        _keptRead += taken;
        if (_keptRead == _kept.size()) {
            _kept.clear();
            _keptRead = 0;
        }
    }
    if (taken < count) {
        const qint64 read = _socket->read(out + taken, count - taken);
        if (read > 0)
            taken += read;
    }
    return taken;
}

bool TestPhone::waitForBytes(const QElapsedTimer& timer, int timeoutMs) {
    for (;;) {
        if (_keptRead < _kept.size() || _socket->bytesAvailable() > 0)
            return true;
        if (_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        // A phone on a thread of its own may block; on the PC's thread the loop must run.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            _socket->waitForReadyRead(int(qMin<qint64>(50, left)));
        else
            pump();
    }
}

std::optional<QByteArray> TestPhone::receiveFrame(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The header, then the payload read straight into a buffer of its size: a large frame
        // arriving in many small pieces is copied once.
        if (_headerFill < 4) {
            _headerFill += int(take(_header + _headerFill, 4 - _headerFill));
            if (_headerFill == 4) {
                _frame = QByteArray(qsizetype(qFromBigEndian<quint32>(_header)), Qt::Uninitialized);
                _frameFill = 0;
            }
        }
        if (_headerFill == 4) {
            _frameFill += take(_frame.data() + _frameFill, _frame.size() - _frameFill);
            if (_frameFill == _frame.size()) {
                _headerFill = 0;
                return std::exchange(_frame, QByteArray());
            }
        }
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
    std::optional<QByteArray> frame = receiveFrame(timeoutMs);
    if (!frame || frame->size() < 16)
        return std::nullopt;
    const QByteArray nonce = nonceFor(_receiveCounter++);
    auto* data = reinterpret_cast<unsigned char*>(frame->data());
    const qsizetype length = frame->size() - 16;
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            data, nullptr, data, quint64(length), data + length, nullptr, 0,
            reinterpret_cast<const unsigned char*>(nonce.constData()),
            reinterpret_cast<const unsigned char*>(_receiveKey.constData())) != 0)
        return std::nullopt;
    return ValueCodec::decode(QByteArrayView(frame->constData(), length));
}

LinkValue TestPhone::greet(const QString& version, const QString& pc, const QString& t,
                           const LinkValue& device) {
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
    startSealing(offer.s, _nonce, *challenge.asMap()->find(QStringLiteral("nonce"))->asBytes(),
                 true);
    sendSealed(LinkValue(LinkMap{{QStringLiteral("t"), text("ready")}}));
    const std::optional<LinkValue> paired = receiveSealed();
    if (!paired || textAt(*paired, "t") != QLatin1String("paired"))
        return std::nullopt;
    const LinkValue* key = paired->asMap()->find(QStringLiteral("key"));
    return PairedAnswer{textAt(*paired, "device"), key && key->asBytes() ? *key->asBytes() : "",
                        textAt(*paired, "pcName")};
}

bool TestPhone::hello(const QString& pc, const QString& version, const QString& device,
                      const QByteArray& key) {
    const LinkValue challenge = greet(version, pc, QStringLiteral("hello"), LinkValue(device));
    if (textAt(challenge, "t") != QLatin1String("challenge"))
        return false;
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
        const std::optional<LinkValue> message = receiveSealed(int(timeoutMs - timer.elapsed()));
        if (!message)
            return std::nullopt;
        const LinkList* pair = message->asList();
        if (!pair || pair->size() != 2 || !pair->front().asInt())
            continue;
        if (*pair->front().asInt() == channel && (!wanted || wanted(pair->back())))
            return pair->back();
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
    sendOn(0, LinkValue(LinkList{LinkValue(id), LinkValue(method), argument}));
    return id;
}

std::optional<std::pair<bool, LinkValue>> TestPhone::callAnswer(qint64 id, int timeoutMs) {
    const std::optional<LinkValue> answer = receiveOn(
        0,
        [id](const LinkValue& payload) {
            const LinkList* list = payload.asList();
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
    sendOn(1, LinkValue(LinkList{LinkValue(0), LinkValue(id), payload}));
    return id;
}

std::optional<LinkValue> TestPhone::databaseAnswer(qint64 id, int timeoutMs) {
    return receiveOn(
        1,
        [id](const LinkValue& envelope) {
            const LinkList* list = envelope.asList();
            return list && list->size() >= 2 && list->at(0).asInt() && *list->at(0).asInt() != 0 &&
                   list->at(1).asInt() && *list->at(1).asInt() == id;
        },
        timeoutMs);
}

std::optional<LinkValue> TestPhone::database(const LinkValue& payload, int timeoutMs) {
    return databaseAnswer(sendDatabase(payload), timeoutMs);
}

} // namespace tervix::testing
