/*
 * Lets phones find this PC by UDP, takes their TCP connections and carries each from greeting to
 * pairing or to a served session. A new connection is an entry in _handshakes, which accept,
 * greeted and ready move forward; the continuations look its id up again, since the entry may have
 * gone while they waited. A known phone goes on through serve into _sessions, while a pairing
 * stores a new key, sends it and closes the link. stop() empties both maps and drops the
 * listeners, after which start() can run again.
 */
#include "features/devices/data/device_server.h"

#include "core/database/database_key.h"
#include "core/object_continuation.h"
#include "features/devices/data/blob_requests.h"
#include "features/devices/link/link_exception.h"
#include "features/devices/link/link_mux.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>
#include <algorithm>
#include <cstdio>

namespace tervix {

namespace {

QString searchPrefix() {
    return QStringLiteral("QUENLOR?");
}

QString answerPrefix() {
    return QStringLiteral("QUENLOR!");
}

// The fallback is not empty, so failHandshake still writes a log line for an exception of an
// unknown type.
QString textOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LinkException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unbekannter Fehler");
}

// Lets serve use one continuation whether or not there is an older session to wait for.
QFuture<void> readyFuture() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace

DeviceSocketError::DeviceSocketError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QStringList localIpv4Addresses() {
    QStringList addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() &&
                !ip.isLinkLocal())
                addresses.append(ip.toString());
        }
    }
    return addresses;
}

DeviceServer::DeviceServer(std::shared_ptr<AppDatabase> db, std::shared_ptr<PairedDevices> devices,
                           LocalBlobStore blobs, DeviceServerSettings settings, QObject* parent)
    : QObject(parent), _db(std::move(db)), _devices(std::move(devices)), _blobs(std::move(blobs)),
      _settings(std::move(settings)) {}

DeviceServer::~DeviceServer() {
    // Set before stop(), so that continuations which check it no longer emit changed(). The future
    // of stop() is not waited for here; dispose() hands it to its caller.
    _disposed = true;
    stop();
}

void DeviceServer::log(const QString& line) const {
    if (_settings.log) {
        _settings.log(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// 0 means that the server is not listening.
quint16 DeviceServer::port() const {
    return _tcp ? _tcp->serverPort() : 0;
}

QSet<QString> DeviceServer::connectedIds() const {
    QSet<QString> ids;
    for (const auto& [id, session] : _sessions)
        ids.insert(id);
    return ids;
}

// Does nothing while the server runs, so offerPairing can call it each time. Throws
// DeviceSocketError when no TCP port can be had; a failed UDP bind is only logged, since phones
// that know the address can still connect.
void DeviceServer::start() {
    if (_tcp)
        return;
    auto* tcp = new QTcpServer(this);
    bool bound = false;
    // With firstPort 5000 and portCount 3 this tries 5000, 5001 and 5002 and stops at the first
    // that can be bound.
    for (int i = 0; i < _settings.portCount && !bound; ++i)
        bound = tcp->listen(_settings.bindAddress, quint16(_settings.firstPort + i));
    if (!bound) {
        // _tcp is still null at this point, so a later start() tries all the ports again.
        delete tcp;
        throw DeviceSocketError(QStringLiteral("Kein freier Anschluss für Handys."));
    }
    _tcp = tcp;
    // Connections are taken a few at a time, one batch per turn of the event loop. Qt's server
    // accepts until the system's queue is empty or its own list of pending connections is full;
    // taken at once, a flood that refills the queue as fast as the PC closes its connections
    // kept the UI thread in that loop for good: no timer fired, no other socket was read (the
    // phone's included) and nothing deleted later was deleted.
    tcp->setMaxPendingConnections(acceptBatch);
    connect(
        tcp, &QTcpServer::newConnection, this,
        [this, server = QPointer<QTcpServer>(tcp)] {
            // The call is queued, so stop() may have deleted the server before it arrives; the
            // QPointer is then null and the loop does not run.
            while (server && server->hasPendingConnections())
                accept(server->nextPendingConnection());
        },
        Qt::QueuedConnection);

    _remote = new RemoteDatabase(_db, _settings.database, this);
    // Every local change goes to every phone; what a phone announces refreshes the PC's screens
    // (and, through the change stream, reaches the phones again).
    _relays.push_back(
        connect(_db.get(), &AppDatabase::tablesChanged, this, [this](const QSet<QString>& tables) {
            if (_remote)
                _remote->dispatchTableUpdates(tables);
        }));
    _relays.push_back(connect(_remote, &RemoteDatabase::tablesAnnounced, this,
                              [this](const QSet<QString>& tables) { _db->notifyUpdates(tables); }));

    auto* udp = new QUdpSocket(this);
    if (udp->bind(_settings.bindAddress, _settings.discoveryPort,
                  QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        _udp = udp;
        connect(udp, &QUdpSocket::readyRead, this, &DeviceServer::answerDiscovery);
    } else {
        log(QStringLiteral("Suche im WLAN nicht möglich: ") + udp->errorString());
        delete udp;
    }
}

// With pcId "a1" and port 5000, the datagram "QUENLOR?a1" is answered with "QUENLOR!a1:5000". A
// search for another PC gets no answer at all.
void DeviceServer::answerDiscovery() {
    const QString search = searchPrefix() + _settings.pcId;
    // Reads until nothing is waiting, because Qt does not signal readyRead again while a datagram
    // is left unread.
    while (_udp && _udp->hasPendingDatagrams()) {
        // A search is short; anything longer is cut and then fails the comparison.
        const QNetworkDatagram datagram = _udp->receiveDatagram(512);
        if (QString::fromUtf8(datagram.data()) != search)
            continue;
        const QByteArray answer =
            (answerPrefix() + _settings.pcId + QLatin1Char(':') + QString::number(port())).toUtf8();
        _udp->writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

PairingOffer DeviceServer::offerPairing() {
    // Must come first: the offer carries the port, which is 0 until the server listens.
    start();
    PairingOffer offer{_settings.pcId, _settings.pcName, _settings.localAddresses(), int(port()),
                       _settings.random()};
    // Replaces any earlier offer. A phone that is still using the old code then fails the
    // comparison in ready.
    _pendingOffer = PendingOffer{_settings.clock().addSecs(_settings.offerLifetime.count()), offer};
    return offer;
}

void DeviceServer::cancelPairing() {
    _pendingOffer.reset();
}

void DeviceServer::handle(const QString& method, RpcPeer::Handler handler) {
    // Kept for the sessions that serve opens later; the open ones get the handler at once below.
    // It therefore does not matter whether a phone connects before or after this call.
    _extraHandlers.insert(method, handler);
    for (auto& [id, session] : _sessions) {
        if (session.peer)
            session.peer->handle(method, handler);
    }
}

// Counts failures in a sliding window. With a limit of 5 and a window of 60 seconds, failures at
// seconds 10, 11, 12, 13 and 14 limit the address at second 30; at second 71 the first has dropped
// out, four are left and the address may try again.
bool DeviceServer::limited(const QHostAddress& address) {
    auto it = _failures.find(address.toString());
    if (it == _failures.end())
        return false;
    const QDateTime oldest = _settings.clock().addSecs(-_settings.failureWindow.count());
    while (!it->empty() && it->front() < oldest)
        it->pop_front();
    // An address whose failures have all expired loses its entry, so the map does not keep it.
    if (it->empty()) {
        _failures.erase(it);
        return false;
    }
    return int(it->size()) >= _settings.failureLimit;
}

void DeviceServer::countFailure(const QHostAddress& address) {
    // Appending keeps the times in order, on which limited relies when it drops expired ones from
    // the front. Holding failureLimit entries is enough for its comparison and bounds the memory
    // per address.
    std::deque<QDateTime>& failures = _failures[address.toString()];
    failures.push_back(_settings.clock());
    // Only the newest ones count.
    while (int(failures.size()) > _settings.failureLimit)
        failures.pop_front();
}

void DeviceServer::accept(QTcpSocket* socket) {
    const QHostAddress address = socket->peerAddress();
    // Before a phone has proved its key, what it can make the PC hold is bounded: so many
    // handshakes at once, so many from one address, each with a small allowance of bytes and a
    // short deadline. Connections that say nothing make room for new ones, so that silence from
    // many addresses cannot keep a phone out.
    const auto fromAddress =
        std::count_if(_handshakeAddresses.begin(), _handshakeAddresses.end(),
                      [&address](const auto& entry) { return entry.second == address; });
    // The limit per address is tested first, and makeRoom runs only if it is not reached. An
    // address that has used up its own share therefore cannot push out the handshakes of others.
    if (int(fromAddress) >= _settings.maxHandshakesPerAddress ||
        (int(_handshakes.size()) >= _settings.maxHandshakes && !makeRoom())) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* frames = new FrameSocket(socket, _settings.frames, this);
    frames->limitReceiving(_settings.handshakeBytes);
    // Ids only count up. A late continuation or timer thus finds either its own handshake or none,
    // not a newer one in its place.
    const quint64 id = _nextHandshake++;
    // The deadline goes with its handshake: connections that come and go by the thousand must
    // not leave a timer each behind (every timer started or stopped walks the list of them).
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, id] {
        const auto it = _handshakes.find(id);
        // An accepted pairing is past its proof and may be waiting for the key to be stored; the
        // deadline must not cut it off then.
        if (it != _handshakes.end() && !it->second.accepted)
            failHandshake(id, QStringLiteral("Die Anmeldung hat zu lange gedauert."));
    });
    deadline->start(_settings.handshakeDeadline);
    // Both maps are filled before the first frame is awaited, because the continuation gives up on
    // an unknown id. Whether the address is limited is settled here, but the phone is told only
    // once its greeting has been read.
    _handshakes[id] = Handshake{frames, nullptr, QString(), limited(address), false, deadline};
    _handshakeAddresses[id] = address;
    onUi(frames->next()).then(this, [this, id](QFuture<QByteArray> received) {
        if (!_handshakes.count(id))
            return;
        // result() throws if reading failed, so a broken connection and an exception from greeted
        // end the handshake in the same way.
        try {
            greeted(id, received.result());
        } catch (...) {
            failHandshake(id, textOf(std::current_exception()));
        }
    });
}

void DeviceServer::greeted(quint64 id, const QByteArray& frame) {
    // The caller has checked that the id exists. refuse and failHandshake erase the entry this
    // reference points to, so each branch that calls them returns at once.
    Handshake& handshake = _handshakes.at(id);
    const GreetingCheck check = checkGreeting(frame, _settings.version, _settings.pcId);
    QByteArray secret;
    LinkMode mode = LinkMode::session;
    if (check.outcome == GreetingCheck::Outcome::refuse) {
        refuse(id, check.refusalCode);
        return;
    }
    if (check.outcome == GreetingCheck::Outcome::drop) {
        failHandshake(id, QString());
        return;
    }
    // An address with too many failures is told so instead of being let try a key.
    if (handshake.limited) {
        refuse(id, QStringLiteral("limited"));
        return;
    }
    switch (check.outcome) {
    case GreetingCheck::Outcome::refuse:
    case GreetingCheck::Outcome::drop:
        return;
    case GreetingCheck::Outcome::pair:
        // An offer is still good at the exact moment of its expiry and is refused after it.
        if (!_pendingOffer || _settings.clock() > _pendingOffer->expires) {
            refuse(id, QStringLiteral("no_pairing"));
            return;
        }
        secret = _pendingOffer->offer.s;
        mode = LinkMode::pairing;
        break;
    case GreetingCheck::Outcome::hello: {
        // Noted before the key is looked up, so that forget can find and end this handshake while
        // it waits for the phone.
        handshake.device = check.device;
        std::optional<QByteArray> key;
        // The store removes a forgotten device asynchronously and may still have its key, so the
        // mark is checked before the store is asked.
        if (!_forgotten.contains(check.device))
            key = _devices->keyOf(check.device);
        if (!key) {
            refuse(id, QStringLiteral("unknown_device"));
            return;
        }
        secret = *key;
        wipe(*key);
        break;
    }
    }
    // The phone needs this nonce for its side of the link, so the challenge goes out on the bare
    // socket before SecureLink takes over.
    const QByteArray pcNonce = _settings.random();
    handshake.socket->send(ValueCodec::encode(LinkValue(LinkMap{
        {QStringLiteral("t"), LinkValue(QStringLiteral("challenge"))},
        {QStringLiteral("nonce"), LinkValue(pcNonce)},
    })));
    // Once the entry has a link, makeRoom no longer evicts it, and ending the handshake closes the
    // link instead of the bare socket.
    handshake.link = SecureLink::start(handshake.socket, pcNonce, check.phoneNonce, mode, secret,
                                       _settings.link);
    // Only the pairing compares its secret again (is the offer still the one shown?).
    QByteArray offered = mode == LinkMode::pairing ? secret : QByteArray();
    wipe(secret);
    onUi(handshake.link->next()).then(this, [this, id, check, offered](QFuture<LinkValue> message) {
        if (!_handshakes.count(id))
            return;
        try {
            ready(id, check, offered, message.result());
        } catch (...) {
            failHandshake(id, textOf(std::current_exception()));
        }
    });
}

void DeviceServer::ready(quint64 id, GreetingCheck greeting, const QByteArray& offered,
                         const LinkValue& message) {
    // The empty reason ends the handshake without a log line.
    if (!isReady(message)) {
        failHandshake(id, QString());
        return;
    }
    if (greeting.outcome == GreetingCheck::Outcome::hello) {
        // A phone removed while its handshake ran never gets a session.
        if (_forgotten.contains(greeting.device)) {
            failHandshake(id, QString());
            return;
        }
        // finishHandshake erases the entry and its reference to the link; this copy keeps the link
        // alive for serve.
        std::shared_ptr<SecureLink> link = _handshakes.at(id).link;
        // The phone has proved its key: its session may use whole frames.
        if (const QPointer<FrameSocket> socket = _handshakes.at(id).socket)
            socket->liftLimits();
        // Also stops the deadline, which is meant for the handshake and not for the session that
        // follows.
        finishHandshake(id);
        serve(greeting.device, link);
        return;
    }
    // The offer must still be the one shown: a cancelled or replaced code pairs nobody.
    if (!_pendingOffer || _pendingOffer->offer.s != offered) {
        failHandshake(id, QString());
        return;
    }
    _handshakes.at(id).accepted = true;
    pair(id, greeting.device);
}

void DeviceServer::pair(quint64 id, const QString& name) {
    // One code pairs one phone. If two phones use it at the same time, the first to get here
    // clears the offer, and the second finds none in ready and is dropped.
    _pendingOffer.reset();
    const std::shared_ptr<SecureLink> link = _handshakes.at(id).link;
    const QString deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto key = std::make_shared<QByteArray>(_settings.random());
    const PairedDevice device{deviceId, name, _settings.clock(), std::nullopt};
    // The key is stored before it is sent. In the other order, a failed store would leave the
    // phone with a key that this PC answers with "unknown_device".
    onUi(_devices->add(device, *key))
        .then(this, [this, id, link, deviceId, key](QFuture<void> stored) {
            try {
                stored.waitForFinished();
            } catch (...) {
                wipe(*key);
                failHandshake(id, textOf(std::current_exception()));
                return;
            }
            // The handshake can end while the store is writing, for instance through stop(); the
            // key is then not sent.
            if (!_handshakes.count(id)) {
                wipe(*key);
                return;
            }
            QFuture<void> sent = link->send(LinkValue(LinkMap{
                {QStringLiteral("t"), LinkValue(QStringLiteral("paired"))},
                {QStringLiteral("device"), LinkValue(deviceId)},
                {QStringLiteral("key"), LinkValue(*key)},
                {QStringLiteral("pcName"), LinkValue(_settings.pcName)},
            }));
            wipe(*key);
            // Runs whether or not the message went out: the device is stored by now, so the list
            // of devices has changed in both cases.
            onUi(sent).then(this, [this, id, link](QFuture<void>) {
                finishHandshake(id);
                if (!_disposed)
                    Q_EMIT changed();
                // The phone comes back with "hello".
                link->close();
            });
        });
}

// Opens the session in steps: send the welcome, close an older session of the same phone, then set
// up the channels. The welcome is sent before the mux exists, so no call or database message can
// come ahead of it.
void DeviceServer::serve(const QString& deviceId, std::shared_ptr<SecureLink> link) {
    onUi(link->send(LinkValue(LinkMap{
             {QStringLiteral("t"), LinkValue(QStringLiteral("welcome"))},
             {QStringLiteral("pcName"), LinkValue(_settings.pcName)},
         })))
        .then(this, [this, deviceId, link](QFuture<void> written) {
            try {
                written.waitForFinished();
            } catch (...) {
                link->close();
                return;
            }
            // An older session of this phone is closed before the new one counts.
            QFuture<void> older = readyFuture();
            const auto it = _sessions.find(deviceId);
            if (it != _sessions.end()) {
                std::shared_ptr<SecureLink> old = it->second.link;
                // The entry goes before the old link is closed. When that link then reports that
                // it is done, its continuation finds no session with its own link and leaves the
                // new one alone.
                endSession(deviceId);
                older = old->close();
            }
            onUi(older).then(this, [this, deviceId, link] {
                // The phone may have gone, the server may have stopped or the device may have been
                // forgotten during the two waits. _tcp serves as the running flag; stop() clears
                // it together with _remote, which is used without a check below.
                if (link->isClosed() || !_tcp || _forgotten.contains(deviceId)) {
                    link->close();
                    return;
                }
                auto* mux = new LinkMux(link, this);
                // The peer is a child of the mux, so endSession has to delete only the mux.
                auto* peer = new RpcPeer(mux->channel(LinkChannel::calls), mux);
                peer->handle(QStringLiteral("ping"), RpcPeer::answering([](const LinkValue&) {
                                 return LinkValue(QStringLiteral("pong"));
                             }));
                // Handlers are in place before the session is entered in _sessions and announced
                // with changed().
                for (auto it = _extraHandlers.constBegin(); it != _extraHandlers.constEnd(); ++it)
                    peer->handle(it.key(), it.value());
                serveBlobs(*peer, _blobs);
                _sessions[deviceId] = Session{link, mux, peer};
                touch(deviceId);
                Q_EMIT changed();
                _remote->serve(mux->channel(LinkChannel::database));
                onUi(link->done()).then(this, [this, deviceId, link] {
                    const auto current = _sessions.find(deviceId);
                    // A session replaced by a newer one leaves the bookkeeping
                    // to that one.
                    if (current == _sessions.end() || current->second.link != link)
                        return;
                    endSession(deviceId);
                    touch(deviceId);
                    if (!_disposed)
                        Q_EMIT changed();
                });
            });
        });
}

// Removes the bookkeeping but does not close the link, so a caller that still has to close it
// copies the pointer first. An unknown id does nothing.
void DeviceServer::endSession(const QString& deviceId) {
    const auto it = _sessions.find(deviceId);
    if (it == _sessions.end())
        return;
    if (it->second.mux)
        it->second.mux->deleteLater();
    _sessions.erase(it);
}

void DeviceServer::touch(const QString& deviceId) {
    // The time is taken now, not when the store gets round to the change. serve calls this at the
    // start and at the end of a session, so lastSeen ends up as the moment the phone left.
    const QDateTime now = _settings.clock();
    onUi(_devices->change(deviceId, [now](PairedDevice device) {
        device.lastSeen = now;
        return device;
    })).then(this, [this](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            // A time that could not be stored is only logged; the session goes on.
            log(QStringLiteral("Gerät nicht aktualisiert: ") + textOf(std::current_exception()));
        }
    });
}

void DeviceServer::refuse(quint64 id, const QString& code) {
    const auto it = _handshakes.find(id);
    if (it == _handshakes.end())
        return;
    const QPointer<FrameSocket> socket = it->second.socket;
    // The handshake gives up its place and its deadline at once, while the refusal may still be on
    // its way out through the copied pointer.
    finishHandshake(id);
    // A refusal answers a well-formed greeting (another version, an unknown phone, no offer,
    // another PC, an address that failed too often): a correct phone meets these on its way, so
    // they never count as failures of its address.
    if (!socket)
        return;
    // Only a "version" refusal carries this PC's version; the other codes go out without one.
    socket->send(refusal(code, code == QLatin1String("version")
                                   ? std::optional<QString>(_settings.version)
                                   : std::nullopt));
    // close() flushes (at most its limit) before it destroys the connection.
    onUi(socket->close()).then(socket, [socket] { socket->deleteLater(); });
}

// Gives up one handshake that has received nothing and has no link yet. Returns false if each of
// them has at least begun to speak; accept then turns the new connection away.
bool DeviceServer::makeRoom() {
    for (const auto& [id, handshake] : _handshakes) {
        if (!handshake.link && (!handshake.socket || !handshake.socket->hasReceived())) {
            // Passes false because silence is not a failed attempt and must not count against the
            // address. The return straight after is needed: the call erases the entry on which the
            // loop stands.
            failHandshake(id, QString(), false);
            return true;
        }
    }
    return false;
}

// Can be called more than once for the same handshake: after the first call the id is unknown and
// nothing is counted or closed again.
void DeviceServer::failHandshake(quint64 id, const QString& reason, bool counts) {
    const auto it = _handshakes.find(id);
    if (it == _handshakes.end())
        return;
    // The handshake and its address are copied out because finishHandshake erases both, while the
    // link or socket still has to be closed below.
    const Handshake handshake = it->second;
    const QHostAddress address = _handshakeAddresses[id];
    finishHandshake(id);
    if (!reason.isEmpty())
        log(QStringLiteral("Verbindung mit Handy abgelehnt: ") + reason);
    if (counts)
        countFailure(address);
    if (handshake.link) {
        handshake.link->close();
    } else if (handshake.socket) {
        const QPointer<FrameSocket> socket = handshake.socket;
        onUi(socket->close()).then(socket, [socket] { socket->deleteLater(); });
    }
}

// Takes a handshake out of both maps together, so that the counts in accept stay right. The
// connection stays open: ready passes its link on to a session, and the other callers close it
// themselves.
void DeviceServer::finishHandshake(quint64 id) {
    const auto it = _handshakes.find(id);
    if (it == _handshakes.end())
        return;
    if (QTimer* deadline = it->second.deadline) {
        deadline->stop();
        // Deleted later, because the deadline's own timeout can lead here through failHandshake.
        deadline->deleteLater();
    }
    _handshakes.erase(it);
    _handshakeAddresses.erase(id);
}

// The future finishes once each phone has answered, failed or run out of time. With three phones
// of which one stays silent, two answers bring the count to 1 and the timeout brings it to 0.
QFuture<void> DeviceServer::broadcast(const LinkValue& message) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto remaining = std::make_shared<int>(0);
    std::vector<QPointer<RpcPeer>> peers;
    for (const auto& [id, session] : _sessions) {
        if (session.peer)
            peers.push_back(session.peer);
    }
    // Without a phone no settle would ever run, so the future is finished here.
    if (peers.empty()) {
        promise->finish();
        return future;
    }
    *remaining = int(peers.size());
    for (const QPointer<RpcPeer>& peer : peers) {
        // One flag per phone: an answer that comes after its timeout finds it set and is not
        // counted a second time.
        auto settled = std::make_shared<bool>(false);
        auto settle = [promise, remaining, settled] {
            if (*settled)
                return;
            *settled = true;
            if (--*remaining == 0)
                promise->finish();
        };
        // The answer, a failure and silence all count the same.
        onUi(peer->call(QStringLiteral("notification"), message))
            .then(this, [settle](QFuture<LinkValue>) { settle(); });
        QTimer::singleShot(_settings.broadcastTimeoutMs, this, settle);
    }
    return future;
}

QFuture<void> DeviceServer::forget(const QString& deviceId) {
    // Comes first, because greeted, ready and serve check this mark, which stops a connection at
    // whatever stage it has reached. The mark stays, but does not keep the phone from pairing
    // again, since pair gives it a new id.
    _forgotten.insert(deviceId);
    // The ids are collected first, because finishHandshake erases from the map that this loop
    // walks through.
    std::vector<quint64> underWay;
    for (const auto& [id, handshake] : _handshakes) {
        if (handshake.device == deviceId)
            underWay.push_back(id);
    }
    for (quint64 id : underWay) {
        const Handshake handshake = _handshakes.at(id);
        finishHandshake(id);
        if (handshake.link)
            handshake.link->close();
        else if (handshake.socket)
            handshake.socket->close();
    }
    const auto it = _sessions.find(deviceId);
    if (it != _sessions.end()) {
        std::shared_ptr<SecureLink> link = it->second.link;
        // With the entry gone before the link closes, the session's own end finds nothing to do
        // and does not touch the device that is being removed.
        endSession(deviceId);
        link->close();
    }
    // A future takes one continuation only: the caller's must come after this one, not
    // replace it, or the change would never be told.
    return onUi(_devices->remove(deviceId)).then(this, [this](QFuture<void> removed) {
        if (!_disposed)
            Q_EMIT changed();
        removed.waitForFinished(); // passes a failure on
    });
}

// Works on a server that was never started too: the pointers are checked and the future is
// finished at once. It waits for the links of open sessions only, not for handshakes.
QFuture<void> DeviceServer::stop() {
    // _db lives on after a stop. A relay left connected to it would pass each change on twice
    // after the next start().
    for (const QMetaObject::Connection& relay : _relays)
        disconnect(relay);
    _relays.clear();
    std::vector<quint64> handshakes;
    for (const auto& [id, handshake] : _handshakes)
        handshakes.push_back(id);
    for (quint64 id : handshakes) {
        const Handshake handshake = _handshakes.at(id);
        finishHandshake(id);
        if (handshake.link)
            handshake.link->close();
        else if (handshake.socket)
            handshake.socket->close();
    }
    std::vector<std::shared_ptr<SecureLink>> links;
    for (auto& [id, session] : _sessions) {
        links.push_back(session.link);
        if (session.mux)
            session.mux->deleteLater();
    }
    // Cleared before the links are closed below, so that their ends find no session and neither
    // touch a device nor emit changed().
    _sessions.clear();
    if (_udp) {
        _udp->close();
        _udp->deleteLater();
        _udp = nullptr;
    }
    if (_tcp) {
        _tcp->close();
        _tcp->deleteLater();
        // A null _tcp lets start() run again and makes serve close a link that was still on its
        // way to a session.
        _tcp = nullptr;
    }
    if (_remote) {
        _remote->shutdown();
        _remote->deleteLater();
        _remote = nullptr;
    }
    _pendingOffer.reset();

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // The full count is set before the first link is closed, so an early end cannot bring it to 0
    // too soon. Two links count 2, 1, 0, and the last one finishes the promise.
    auto remaining = std::make_shared<int>(int(links.size()));
    if (links.empty())
        promise->finish();
    for (const std::shared_ptr<SecureLink>& link : links) {
        onUi(link->close()).then(this, [promise, remaining] {
            if (--*remaining == 0)
                promise->finish();
        });
    }
    return future;
}

QFuture<void> DeviceServer::dispose() {
    // Unlike a plain stop(), this also silences changed() in the continuations that check the
    // flag.
    _disposed = true;
    return stop();
}

} // namespace tervix
