#pragma once

// The PC's side of the phone link. It answers phones that search the local network, pairs new
// phones by the offer shown as a QR code, runs the handshake of every connection, serves each
// connected phone its remote calls (ping, file ranges, and what other features register) and
// the remote database over the same sealed link, sends notifications to every connected phone,
// and keeps the paired list current (docs/phone-link.md).
//
// Started on demand (the device watcher when a phone is paired, the pairing dialog); it runs
// until stop() or dispose(). Everything runs on the UI thread; the database work goes through the
// database's own worker.

#include "core/clock.h"
#include "core/database/app_database.h"
#include "features/attachments/data/local_blob_store.h"
#include "features/devices/data/paired_devices.h"
#include "features/devices/data/remote_database.h"
#include "features/devices/link/frame_socket.h"
#include "features/devices/link/handshake.h"
#include "features/devices/link/rpc_peer.h"
#include "features/devices/link/secure_link.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace tervix {

class LinkMux;

// A socket of the phone link could not be opened.
class DeviceSocketError : public std::runtime_error {
public:
    explicit DeviceSocketError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The IPv4 addresses of every network interface that are neither loopback nor link-local, as
// dotted texts, in the order the system lists them.
QStringList localIpv4Addresses();

struct DeviceServerSettings {
    QString pcId;
    QString pcName;
    // The program's version as major.minor.patch; a phone must send exactly this.
    QString version;
    // TCP: the first free port of firstPort … firstPort + portCount - 1. UDP: discovery.
    quint16 firstPort = 47820;
    int portCount = 10;
    quint16 discoveryPort = 47820;
    QHostAddress bindAddress = QHostAddress(QHostAddress::AnyIPv4);
    std::chrono::seconds offerLifetime{300};
    Clock clock = systemTime;
    // One line of the log (standard error by default). Never given key material.
    std::function<void(const QString&)> log;
    std::function<QByteArray()> random = randomBytes;
    std::function<QStringList()> localAddresses = localIpv4Addresses;
    FrameSocket::Timing frames;
    SecureLink::Timing link;
    // How long broadcast() waits for a phone's answer.
    int broadcastTimeoutMs = 20000;
    RemoteDatabase::Limits database;
    // Failed handshakes from one address (refusals do not count): after this many within the
    // window, a greeting from it is refused with "limited" until the window has passed.
    int failureLimit = 10;
    std::chrono::seconds failureWindow{60};
    // Handshakes under way at once. When they are all taken, the oldest connection that has sent
    // nothing yet makes room for a new one; when every one has spoken, the new one is closed.
    int maxHandshakes = 32;
    // Handshakes under way from one address at once; further connections from it are closed.
    int maxHandshakesPerAddress = 4;
    // A handshake must reach "ready" within this, from the connection on.
    std::chrono::milliseconds handshakeDeadline{5000};
    // What a connection may send before its phone has proved its key (the greeting and "ready"
    // are a few hundred bytes): frames and all bytes together. More closes it.
    qint64 handshakeBytes = 64 * 1024;
};

class DeviceServer : public QObject {
    Q_OBJECT
public:
    DeviceServer(std::shared_ptr<AppDatabase> db, std::shared_ptr<PairedDevices> devices,
                 LocalBlobStore blobs, DeviceServerSettings settings, QObject* parent = nullptr);
    ~DeviceServer() override;

    const DeviceServerSettings& settings() const { return _settings; }
    PairedDevices& devices() { return *_devices; }

    // Binds the TCP server (DeviceSocketError "Kein freier Anschluss für Handys." when no port
    // is free), serves the database, relays table updates both ways and opens discovery (a busy
    // discovery port is logged and left out). Does nothing when running.
    void start();
    bool isRunning() const { return _tcp != nullptr; }
    // The bound TCP port, 0 when not running.
    quint16 port() const;

    // Starts the server and makes a new offer the pending one (valid for offerLifetime),
    // replacing an earlier one.
    PairingOffer offerPairing();
    // The pending offer stops working.
    void cancelPairing();

    // A remote call served to every connected phone, also those connected later.
    void handle(const QString& method, RpcPeer::Handler handler);
    // Sends the call "notification" to every phone connected now; completes when each has
    // answered, failed or not answered within broadcastTimeoutMs. Never fails.
    QFuture<void> broadcast(const LinkValue& message);
    // Removes the phone: its key and entry, its open session and any handshake of it still
    // under way are cut off at once.
    QFuture<void> forget(const QString& deviceId);

    bool isConnected(const QString& deviceId) const { return _sessions.count(deviceId) > 0; }
    int handshakesUnderWay() const { return int(_handshakes.size()); }
    QSet<QString> connectedIds() const;

    // Closes every session and socket, ends the remote database and clears the pending offer.
    // A later start() binds anew.
    QFuture<void> stop();
    // stop(), and no change is told anymore.
    QFuture<void> dispose();

Q_SIGNALS:
    // The paired list or the connection state changed: a pairing completed, a session started
    // or ended, a phone was forgotten.
    void changed();

private:
    struct Session {
        std::shared_ptr<SecureLink> link;
        QPointer<LinkMux> mux;
        QPointer<RpcPeer> peer;
    };
    struct Handshake {
        QPointer<FrameSocket> socket;
        std::shared_ptr<SecureLink> link;
        QString device; // the device id of a "hello"
        // Its address had too many failures when it connected: the greeting is refused.
        bool limited = false;
        // "ready" was accepted: the deadline no longer applies (a pairing is being stored).
        bool accepted = false;
        // Stopped and deleted when the handshake ends.
        QPointer<QTimer> deadline;
    };
    struct PendingOffer {
        QDateTime expires;
        PairingOffer offer;
    };

    // Connections taken from the TCP server in one turn of the event loop.
    static constexpr int acceptBatch = 8;

    void accept(QTcpSocket* socket);
    void greeted(quint64 handshake, const QByteArray& frame);
    void ready(quint64 handshake, GreetingCheck greeting, const QByteArray& secret,
               const LinkValue& message);
    void pair(quint64 handshake, const QString& name);
    void serve(const QString& deviceId, std::shared_ptr<SecureLink> link);
    void endSession(const QString& deviceId);
    void touch(const QString& deviceId);
    void refuse(quint64 handshake, const QString& code);
    // Ends a handshake: closes what it opened and (unless it is only making room) counts the
    // failure of its address.
    void failHandshake(quint64 handshake, const QString& reason, bool counts = true);
    // Closes the oldest handshake whose connection has sent nothing; false when there is none.
    bool makeRoom();
    void finishHandshake(quint64 handshake);
    void answerDiscovery();
    bool limited(const QHostAddress& address);
    void countFailure(const QHostAddress& address);
    void log(const QString& line) const;

    std::shared_ptr<AppDatabase> _db;
    std::shared_ptr<PairedDevices> _devices;
    LocalBlobStore _blobs;
    DeviceServerSettings _settings;
    QTcpServer* _tcp = nullptr;
    QUdpSocket* _udp = nullptr;
    RemoteDatabase* _remote = nullptr;
    std::vector<QMetaObject::Connection> _relays;
    std::optional<PendingOffer> _pendingOffer;
    std::map<QString, Session> _sessions;
    std::map<quint64, Handshake> _handshakes;
    std::map<quint64, QHostAddress> _handshakeAddresses;
    quint64 _nextHandshake = 0;
    QHash<QString, RpcPeer::Handler> _extraHandlers;
    QSet<QString> _forgotten;
    QHash<QString, std::deque<QDateTime>> _failures;
    bool _disposed = false;
};

} // namespace tervix
