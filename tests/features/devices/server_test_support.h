/*
 * Gives each test its own device server, with a database, a log and a clock that belong to the
 * fixture. Tests adjust the settings through a callback before the server is built, pair a phone
 * with pairPhone() and pass the answer to session() for an open connection. The server calls back
 * into the fixture for time and logging, so the fixture stops it before its own members go away.
 */
#pragma once

// A device server on loopback for tests: free ports, a clock the test moves, the log collected,
// and helpers that pair a phone from the QR text and open its session.

#include "features/devices/data/device_server.h"
#include "link_value_printer.h"
#include "support/event_loop_wait.h"
#include "support/test_database.h"
#include "test_phone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimeZone>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tervix::testing {

// The first of `count` consecutive TCP ports that are free on loopback now.
inline quint16 freePortBlock(int count) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Bases lie between 20000 and 49999. The process id sets the start, so test programs
        // running side by side tend to look in different places: id 1000 tries 31000 first and
        // 31977 next.
        const quint16 base = quint16(20000 + (::getpid() * 131 + attempt * 977) % 30000);
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            // Lives for one round only, so each port is released again before the block is
            // returned.
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (free)
            return base;
    }
    // No free block in 200 attempts; 0 is not a usable base.
    return 0;
}

inline quint16 freeUdpPort() {
    QUdpSocket probe;
    // Port 0 lets the system choose; the port is released when the probe goes out of scope.
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

class ServerFixture {
public:
    static constexpr const char* version = "0.1.16";

    explicit ServerFixture(std::function<void(DeviceServerSettings&)> tune = {}) {
        settings.pcId = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");
        settings.pcName = QStringLiteral("Werkstatt-PC");
        settings.version = QString::fromLatin1(version);
        settings.firstPort = freePortBlock(10);
        settings.discoveryPort = freeUdpPort();
        settings.bindAddress = QHostAddress(QHostAddress::LocalHost);
        // Reads the member on each call, so a test moves the server's time by assigning to now.
        settings.clock = [this] { return now; };
        settings.log = [this](const QString& line) { log.append(line); };
        settings.localAddresses = [] { return QStringList{QStringLiteral("192.168.1.20")}; };
        settings.frames.receiveTimeoutMs = 3000;
        settings.link.receiveTimeoutMs = 3000;
        settings.broadcastTimeoutMs = 300;
        settings.failureLimit = 1000;
        // Runs after the defaults and before the server is built, so a test can override any of
        // them.
        if (tune)
            tune(settings);
        server = std::make_unique<DeviceServer>(
            store.db, devices, LocalBlobStore(store.dir.filePath("dateien")), settings);
        QObject::connect(server.get(), &DeviceServer::changed, [this] { ++changes; });
    }
    ~ServerFixture() {
        // A test may have reset the server itself.
        if (server)
            await(server->stop());
    }

    QString pcId() const { return settings.pcId; }
    QString ver() const { return QString::fromLatin1(version); }

    // A phone that scans a new offer's QR text and pairs; the PC closes afterwards.
    std::optional<PairedAnswer> pairPhone(const QString& name) {
        const std::optional<QrOffer> offer = readQr(server->offerPairing().toQr());
        if (!offer)
            return std::nullopt;
        TestPhone phone(quint16(offer->p));
        std::optional<PairedAnswer> paired = phone.pair(*offer, name, ver());
        // Waits for the PC's close, so that the pairing connection is over before the caller opens
        // a session.
        if (paired)
            phone.waitClosed();
        return paired;
    }
    // A phone with its session open.
    std::unique_ptr<TestPhone> session(const PairedAnswer& paired) {
        auto phone = std::make_unique<TestPhone>(server->port());
        if (!phone->hello(pcId(), ver(), paired.device, paired.key))
            return nullptr;
        // The phone can finish its greeting before the server lists the device as connected.
        waitUntil([&] { return server->isConnected(paired.device); });
        return phone;
    }
    std::optional<QDateTime> lastSeen(const QString& device) {
        for (const PairedDevice& d : await(devices->list())) {
            if (d.id == device)
                return d.lastSeen;
        }
        // No paired device has this id.
        return std::nullopt;
    }

    // Must stay ahead of devices, whose initializer uses it.
    TestDatabase store;
    std::shared_ptr<PairedDevices> devices = std::make_shared<PairedDevices>(store.db, store.store);
    QDateTime now = QDateTime(QDate(2025, 3, 15), QTime(10, 0), Qt::UTC);
    QStringList log;
    int changes = 0;
    DeviceServerSettings settings;
    std::unique_ptr<DeviceServer> server;
};

// An error map {"t": "error", "code": code} (with "version" when given).
inline LinkValue refusalMap(const QString& code, const QString& version = QString()) {
    LinkMap map{{QStringLiteral("t"), LinkValue(QStringLiteral("error"))},
                {QStringLiteral("code"), LinkValue(code)}};
    // Left out rather than sent empty, so that the map compares equal to a refusal without a
    // version.
    if (!version.isEmpty())
        map.insert(QStringLiteral("version"), LinkValue(version));
    return LinkValue(map);
}

} // namespace tervix::testing
