#include "features/devices/link/link_exception.h"
#include "server_test_support.h"
#include "support/peak_memory.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace tervix;
using namespace tervix::testing;
using namespace std::chrono_literals;

namespace {

LinkValue t(const char* value) {
    return LinkValue(QString::fromUtf8(value));
}

LinkValue list(std::initializer_list<LinkValue> values) {
    return LinkValue(LinkList(values));
}

LinkValue map(std::initializer_list<LinkMap::Entry> entries) {
    return LinkValue(LinkMap(entries));
}

class DeviceServerTest : public ::testing::Test {
protected:
    ServerFixture f;
};

} // namespace

TEST_F(DeviceServerTest, APhonePairsFromTheQrTextAndComesBackWithItsKey) {
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel von Jana"));
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->key.size(), 32);
    EXPECT_EQ(paired->pcName, QStringLiteral("Werkstatt-PC"));
    EXPECT_GE(f.changes, 1);
    const QList<PairedDevice> list = await(f.devices->list());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).id, paired->device);
    EXPECT_EQ(list.at(0).name, QStringLiteral("Pixel von Jana"));
    EXPECT_EQ(list.at(0).pairedAt, f.now);
    EXPECT_EQ(f.devices->keyOf(paired->device), paired->key);

    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    EXPECT_TRUE(f.server->isConnected(paired->device));
    EXPECT_EQ(phone->call(QStringLiteral("ping"), LinkValue()),
              std::make_pair(true, LinkValue(QStringLiteral("pong"))));
    EXPECT_TRUE(waitUntil([&] { return f.lastSeen(paired->device) == f.now; }));

    // The pairing used the offer up: a second phone scanning the same code is refused.
    const std::optional<QrOffer> offer = readQr(f.server->offerPairing().toQr());
    TestPhone first(quint16(offer->p));
    ASSERT_TRUE(first.pair(*offer, QStringLiteral("Erstes"), f.ver()));
    TestPhone second(quint16(offer->p));
    EXPECT_EQ(second.greet(f.ver(), f.pcId(), QStringLiteral("pair"), t("Zweites")),
              refusalMap(QStringLiteral("no_pairing")));
}

TEST_F(DeviceServerTest, GreetingsAreRefusedOrDroppedInOrder) {
    f.server->start();
    const QByteArray key(32, 'k');
    PairedDevice known{QStringLiteral("bekannt"), QStringLiteral("Alt"), f.now, std::nullopt};
    await(f.devices->add(known, key));
    struct Case {
        const char* name;
        QString version;
        QString pc;
        QString kind;
        LinkValue device;
        LinkValue expected; // null: closed without a reply
    };
    const std::vector<Case> cases = {
        {"fremde Version, auch falscher PC", QStringLiteral("0.1.17"), QStringLiteral("fremd"),
         QStringLiteral("hello"), t("bekannt"), refusalMap(QStringLiteral("version"), f.ver())},
        {"falscher PC", f.ver(), QStringLiteral("fremd"), QStringLiteral("hello"), t("bekannt"),
         refusalMap(QStringLiteral("wrong_pc"))},
        {"ohne Angebot", f.ver(), f.pcId(), QStringLiteral("pair"), t("Handy"),
         refusalMap(QStringLiteral("no_pairing"))},
        {"unbekanntes Gerät", f.ver(), f.pcId(), QStringLiteral("hello"), t("unbekannt"),
         refusalMap(QStringLiteral("unknown_device"))},
        {"Gerät als Zahl", f.ver(), f.pcId(), QStringLiteral("hello"), LinkValue(5), LinkValue()},
        {"unbekanntes t", f.ver(), f.pcId(), QStringLiteral("servus"), t("bekannt"), LinkValue()},
    };
    for (const Case& c : cases) {
        TestPhone phone(f.server->port());
        EXPECT_EQ(phone.greet(c.version, c.pc, c.kind, c.device), c.expected) << c.name;
        EXPECT_TRUE(phone.waitClosed()) << c.name;
    }
    // A nonce that is a list of numbers instead of bytes: closed without a reply.
    TestPhone listNonce(f.server->port());
    listNonce.sendPlain(map({{"version", LinkValue(f.ver())},
                             {"pc", LinkValue(f.pcId())},
                             {"t", t("hello")},
                             {"device", t("bekannt")},
                             {"nonce", list({LinkValue(1), LinkValue(2)})}}));
    EXPECT_TRUE(listNonce.waitClosed());
    EXPECT_FALSE(listNonce.receiveFrame(100).has_value());
}

TEST_F(DeviceServerTest, AnOfferHoldsForItsLifetimeAndEndsWhenCancelled) {
    QString qr = f.server->offerPairing().toQr();
    f.now = f.now.addSecs(300);
    {
        TestPhone phone(f.server->port());
        EXPECT_EQ(*phone.greet(f.ver(), f.pcId(), QStringLiteral("pair"), t("Handy"))
                       .asMap()
                       ->find(QStringLiteral("t")),
                  t("challenge"));
    }
    f.now = f.now.addSecs(1);
    TestPhone late(f.server->port());
    EXPECT_EQ(late.greet(f.ver(), f.pcId(), QStringLiteral("pair"), t("Handy")),
              refusalMap(QStringLiteral("no_pairing")));

    // The dialog closed: the code it showed stops working.
    const std::optional<QrOffer> offer = readQr(f.server->offerPairing().toQr());
    f.server->cancelPairing();
    TestPhone cancelled(quint16(offer->p));
    EXPECT_FALSE(cancelled.pair(*offer, QStringLiteral("Handy"), f.ver()));
    EXPECT_EQ(cancelled.lastAnswer(), refusalMap(QStringLiteral("no_pairing")));

    // Closed while a phone was already answering the challenge: it is not paired either.
    const std::optional<QrOffer> shown = readQr(f.server->offerPairing().toQr());
    TestPhone racing(quint16(shown->p));
    const LinkValue challenge = racing.greet(f.ver(), f.pcId(), QStringLiteral("pair"), t("Handy"));
    ASSERT_TRUE(challenge.asMap());
    f.server->cancelPairing();
    racing.startSealing(shown->s, racing.nonce(),
                        *challenge.asMap()->find(QStringLiteral("nonce"))->asBytes(), true);
    racing.sendSealed(map({{"t", t("ready")}}));
    EXPECT_EQ(racing.receiveSealed(500), std::nullopt);
    EXPECT_TRUE(racing.waitClosed());
    EXPECT_TRUE(await(f.devices->list()).isEmpty());
}

TEST_F(DeviceServerTest, DiscoveryAnswersOnlyTheExactSearch) {
    f.server->start();
    const QString answer = QStringLiteral("QUENLOR!%1:%2").arg(f.pcId()).arg(f.server->port());
    EXPECT_EQ(discover(f.settings.discoveryPort, ("QUENLOR?" + f.pcId()).toUtf8()), answer);
    for (const QByteArray& other :
         {QByteArray("QUENLOR?fremder-pc"), ("QUENLOR?" + f.pcId() + "x").toUtf8(),
          QByteArray("QUENLOR?\xff\xfe")})
        EXPECT_EQ(discover(f.settings.discoveryPort, other, 300), std::nullopt) << other.data();
}

TEST(DeviceServerPorts, TakenPortsAreSkippedAndNoFreePortFails) {
    QTcpServer taken[2];
    std::optional<ServerFixture> f;
    f.emplace();
    const quint16 base = f->settings.firstPort;
    ASSERT_TRUE(taken[0].listen(QHostAddress::LocalHost, base));
    ASSERT_TRUE(taken[1].listen(QHostAddress::LocalHost, quint16(base + 1)));
    const PairingOffer offer = f->server->offerPairing();
    EXPECT_EQ(f->server->port(), base + 2);
    EXPECT_EQ(offer.p, base + 2);
    EXPECT_EQ(discover(f->settings.discoveryPort, ("QUENLOR?" + f->pcId()).toUtf8()),
              QStringLiteral("QUENLOR!%1:%2").arg(f->pcId()).arg(base + 2));

    ServerFixture none([&](DeviceServerSettings& s) {
        s.firstPort = base;
        s.portCount = 2;
    });
    try {
        none.server->start();
        ADD_FAILURE();
    } catch (const DeviceSocketError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Kein freier Anschluss für Handys."));
    }
    EXPECT_FALSE(none.server->isRunning());
}

TEST_F(DeviceServerTest, ANewSessionOfTheSamePhoneReplacesTheOldOne) {
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    ASSERT_TRUE(paired);
    std::unique_ptr<TestPhone> old = f.session(*paired);
    ASSERT_TRUE(old);
    f.now = f.now.addSecs(60);
    const QDateTime newStart = f.now;
    std::unique_ptr<TestPhone> fresh = f.session(*paired);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(old->waitClosed());
    f.now = f.now.addSecs(60);
    // The new session's start is stored, and the replaced session's end does not overwrite it.
    EXPECT_TRUE(waitUntil([&] { return f.lastSeen(paired->device) == newStart; }));
    settle(100ms);
    EXPECT_TRUE(f.server->isConnected(paired->device));
    EXPECT_EQ(f.lastSeen(paired->device), newStart);
    EXPECT_EQ(fresh->call(QStringLiteral("ping"), LinkValue()),
              std::make_pair(true, LinkValue(QStringLiteral("pong"))));

    // The end of the current session counts.
    fresh.reset();
    EXPECT_TRUE(waitUntil([&] { return !f.server->isConnected(paired->device); }));
    EXPECT_TRUE(waitUntil([&] { return f.lastSeen(paired->device) == f.now; }));
}

TEST_F(DeviceServerTest, AForgottenPhoneIsCutOffAtOnceEvenMidHandshake) {
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    ASSERT_TRUE(paired);
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    // A second connection of the same phone that has got its challenge but not said "ready".
    TestPhone halfway(f.server->port());
    ASSERT_TRUE(halfway.greet(f.ver(), f.pcId(), QStringLiteral("hello"), LinkValue(paired->device))
                    .asMap());
    const int before = f.changes;
    QFuture<void> removed = f.server->forget(paired->device);
    EXPECT_FALSE(f.server->isConnected(paired->device));
    EXPECT_TRUE(phone->waitClosed());
    EXPECT_TRUE(halfway.waitClosed());
    await(removed);
    settle(100ms);
    EXPECT_GT(f.changes, before);
    EXPECT_TRUE(await(f.devices->list()).isEmpty());
    EXPECT_FALSE(f.store.store->values.contains(QStringLiteral("paired-devices")));
    TestPhone again(f.server->port());
    EXPECT_FALSE(again.hello(f.pcId(), f.ver(), paired->device, paired->key));
    EXPECT_EQ(again.lastAnswer(), refusalMap(QStringLiteral("unknown_device")));
}

TEST_F(DeviceServerTest, FileRangesAreCheckedBeforeTheStoreIsTouched) {
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    const QString id = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");
    auto read = [&](qint64 offset, qint64 length) {
        return phone->call(QStringLiteral("blob.read"), map({{"id", LinkValue(id)},
                                                             {"offset", LinkValue(offset)},
                                                             {"length", LinkValue(length)}}));
    };
    auto write = [&](qint64 offset, const QByteArray& bytes, bool last) {
        return phone->call(QStringLiteral("blob.write"), map({{"id", LinkValue(id)},
                                                              {"offset", LinkValue(offset)},
                                                              {"bytes", LinkValue(bytes)},
                                                              {"last", LinkValue(last)}}));
    };
    EXPECT_EQ(phone->call(QStringLiteral("blob.size"), LinkValue(id)),
              std::make_pair(true, LinkValue()));
    EXPECT_EQ(write(0, "versiegelte ", false), std::make_pair(true, LinkValue()));
    EXPECT_EQ(write(12, "Bytes", true), std::make_pair(true, LinkValue()));
    EXPECT_EQ(phone->call(QStringLiteral("blob.size"), LinkValue(id)),
              std::make_pair(true, LinkValue(qint64(17))));
    EXPECT_EQ(read(12, 100), std::make_pair(true, LinkValue(QByteArray("Bytes"))));
    EXPECT_EQ(read(0, 11), std::make_pair(true, LinkValue(QByteArray("versiegelte"))));

    const auto badRange = std::make_pair(false, t("Invalid argument(s): Ungültiger Ausschnitt"));
    EXPECT_EQ(read(0, 0), badRange);
    EXPECT_EQ(read(0, 4 * 1024 * 1024 + 1), badRange);
    EXPECT_EQ(read(-1, 10), badRange);
    EXPECT_EQ(phone->call(QStringLiteral("blob.read"), map({{"id", LinkValue(id)}})), badRange);
    EXPECT_EQ(write(std::numeric_limits<qint64>::max(), "x", false), badRange);
    EXPECT_EQ(write(209715200, QByteArray(1025, 'x'), false), badRange);
    // Within the range check; the store then refuses a piece that does not continue the file.
    const auto inRange = write(209715200, QByteArray(1024, 'x'), false);
    ASSERT_TRUE(inRange);
    EXPECT_FALSE(inRange->first);
    // The store's refusals reach the phone in the link's terms.
    EXPECT_EQ(inRange->second, t("Bad state: Teil passt nicht zur bisherigen Übertragung"));
    EXPECT_FALSE(phone->call(QStringLiteral("blob.size"), LinkValue(5))->first);
    EXPECT_EQ(phone->call(QStringLiteral("blob.size"), t("../daten")),
              std::make_pair(false, t("Invalid argument(s) (id): keine gültige Datei-Kennung")));
}

TEST_F(DeviceServerTest, BroadcastReachesEveryPhoneAndWaitsForNoneForever) {
    const std::optional<PairedAnswer> a = f.pairPhone(QStringLiteral("A"));
    const std::optional<PairedAnswer> b = f.pairPhone(QStringLiteral("B"));
    std::unique_ptr<TestPhone> answering = f.session(*a);
    std::unique_ptr<TestPhone> silent = f.session(*b);
    ASSERT_TRUE(answering && silent);
    const LinkValue notification = map({{"id", t("n1")}, {"title", t("Neue Mail")}});
    QFuture<void> sent = f.server->broadcast(notification);
    const std::optional<LinkValue> request = answering->receiveOn(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->asList()->at(1), t("notification"));
    EXPECT_EQ(request->asList()->at(2), notification);
    answering->sendOn(0, list({request->asList()->at(0), LinkValue(true), LinkValue()}));
    EXPECT_TRUE(silent->receiveOn(0).has_value());
    // The silent phone never answers: the broadcast ends after its time limit all the same.
    await(sent);
    // Nobody answers this one: it ends after the limit too.
    await(f.server->broadcast(notification));
}

TEST_F(DeviceServerTest, RegisteredCallsReachPresentAndLaterSessions) {
    const std::optional<PairedAnswer> a = f.pairPhone(QStringLiteral("A"));
    std::unique_ptr<TestPhone> present = f.session(*a);
    ASSERT_TRUE(present);
    f.server->handle(QStringLiteral("notifications.since"),
                     RpcPeer::answering([](const LinkValue& cursor) {
                         if (!cursor.isNull() && !cursor.asText())
                             throw LinkArgumentError(QStringLiteral("Kein Cursor"));
                         return LinkValue(LinkList{});
                     }));
    EXPECT_EQ(present->call(QStringLiteral("notifications.since"), LinkValue()),
              std::make_pair(true, LinkValue(LinkList{})));
    present.reset();
    std::unique_ptr<TestPhone> later = f.session(*a);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->call(QStringLiteral("notifications.since"), LinkValue(5)),
              std::make_pair(false, t("Invalid argument(s): Kein Cursor")));
}

TEST(DeviceServerLimits, FailedHandshakesFromOneAddressAreRateLimited) {
    ServerFixture f([](DeviceServerSettings& s) { s.failureLimit = 3; });
    f.server->offerPairing();
    // Refusals that a correct phone meets on its way do not count.
    for (int i = 0; i < 3; ++i) {
        TestPhone older(f.server->port());
        EXPECT_EQ(older.greet(QStringLiteral("0.0.9"), f.pcId(), QStringLiteral("pair"), t("x")),
                  refusalMap(QStringLiteral("version"), f.ver()));
        TestPhone removed(f.server->port());
        EXPECT_EQ(removed.greet(f.ver(), f.pcId(), QStringLiteral("hello"), t("weg")),
                  refusalMap(QStringLiteral("unknown_device")));
    }
    TestPhone fine(f.server->port());
    EXPECT_TRUE(fine.greet(f.ver(), f.pcId(), QStringLiteral("pair"), t("Handy")).asMap());
    // Malformed greetings do.
    for (int i = 0; i < 3; ++i) {
        TestPhone wrong(f.server->port());
        wrong.sendPlain(map({{QStringLiteral("version"), LinkValue(f.ver())},
                             {QStringLiteral("pc"), LinkValue(f.pcId())},
                             {QStringLiteral("t"), t("hello")},
                             {QStringLiteral("device"), t("x")},
                             {QStringLiteral("nonce"), list({LinkValue(qint64(1))})}}));
        EXPECT_TRUE(wrong.waitClosed());
    }
    // Then a proper greeting gets the refusal "limited" (not a cut connection), and its own
    // refusals as before.
    TestPhone blocked(f.server->port());
    EXPECT_EQ(blocked.greet(f.ver(), f.pcId(), QStringLiteral("pair"), t("Handy")),
              refusalMap(QStringLiteral("limited")));
    TestPhone older(f.server->port());
    EXPECT_EQ(older.greet(QStringLiteral("0.0.9"), f.pcId(), QStringLiteral("pair"), t("x")),
              refusalMap(QStringLiteral("version"), f.ver()));
    f.now = f.now.addSecs(61);
    TestPhone later(f.server->port());
    EXPECT_TRUE(later.greet(f.ver(), f.pcId(), QStringLiteral("pair"), t("Handy")).asMap());
}

namespace {

// Connections that say nothing, from the loopback addresses 127.0.0.2 onwards: `count` of them
// are kept open, each one the PC closes is opened again at once, from a thread of its own, for
// at most `lasting` (so that a PC that cannot keep up fails the test instead of hanging it).
class SilentFlood {
public:
    SilentFlood(quint16 port, int count, std::chrono::milliseconds lasting)
        : _until(std::chrono::steady_clock::now() + lasting),
          _thread([this, port, count] { run(port, count); }) {}
    ~SilentFlood() {
        _stop = true;
        _thread.join();
    }
    int opened() const { return _opened; }
    // The flood has ended by itself.
    bool over() const { return _over; }

private:
    void run(quint16 port, int count) {
        std::vector<int> sockets(std::size_t(count), -1);
        while (!_stop && std::chrono::steady_clock::now() < _until) {
            for (int i = 0; i < count; ++i) {
                int& fd = sockets[std::size_t(i)];
                if (fd >= 0) {
                    char byte = 0;
                    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                if (fd >= 0)
                    continue;
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = htonl(0x7f000002u + quint32(i % 200));
                ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
                sockaddr_in server{};
                server.sin_family = AF_INET;
                server.sin_port = htons(port);
                server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
                ++_opened;
            }
            std::this_thread::sleep_for(1ms);
        }
        _over = !_stop;
        for (int fd : sockets) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::chrono::steady_clock::time_point _until;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _over{false};
    std::atomic<int> _opened{0};
    std::thread _thread;
};

} // namespace

TEST(DeviceServerLimits, SilentConnectionsFromManyAddressesCannotKeepAPhoneOut) {
    ServerFixture f([](DeviceServerSettings& s) {
        // The handshake's own deadline, short here: a silent connection may not keep its place.
        s.handshakeDeadline = 2s;
    });
    f.server->start();
    // The connections the PC closes come back at once, faster than the PC takes them: it must
    // still get round to the phone (and to its timers) between them.
    SilentFlood flood(f.server->port(), 500, 40s);
    waitUntil([&] { return f.server->handshakesUnderWay() == f.settings.maxHandshakes; }, 20s);
    // The phone tries again after a failed attempt, as the app does, for at most 30 s.
    std::optional<PairedAnswer> paired;
    QElapsedTimer clock;
    clock.start();
    int attempts = 0;
    while (!paired && clock.elapsed() < 30000) {
        ++attempts;
        paired = f.pairPhone(QStringLiteral("Pixel"));
    }
    ::testing::Test::RecordProperty("pairing_attempts", attempts);
    ::testing::Test::RecordProperty("pairing_ms", int(clock.elapsed()));
    ASSERT_TRUE(paired);
    // Paired under the flood, not after it.
    EXPECT_FALSE(flood.over());
    EXPECT_GT(flood.opened(), 500);
}

namespace {

// The resident memory of this process.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Connections that each announce a frame of `announced` bytes and then send `total` bytes of
// zeros (that is, the frame and then empty frames), each from a thread of its own over a plain
// socket, so that nothing of theirs is buffered in this process. They stay open until the flood
// ends.
class Flood {
public:
    Flood(quint16 port, int connections, quint32 announced, qint64 total) {
        for (int i = 0; i < connections; ++i)
            _threads.emplace_back([this, port, announced, total] { run(port, announced, total); });
    }
    ~Flood() {
        _stop = true;
        for (std::thread& thread : _threads)
            thread.join();
    }
    bool finished() const { return _finished == int(_threads.size()); }

private:
    void run(quint16 port, quint32 announced, qint64 total) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const QByteArray header = frameHeader(announced);
            static const std::vector<char> zeros(1 << 20, 0);
            qint64 sent = ::send(fd, header.constData(), 4, MSG_NOSIGNAL) == 4 ? 0 : total;
            while (sent < total) {
                const ssize_t n = ::send(
                    fd, zeros.data(), std::size_t(qMin<qint64>(total - sent, qint64(zeros.size()))),
                    MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        ++_finished;
        while (!_stop)
            std::this_thread::sleep_for(5ms);
        ::close(fd);
    }

    std::vector<std::thread> _threads;
    std::atomic<int> _finished{0};
    std::atomic<bool> _stop{false};
};

} // namespace

TEST(DeviceServerLimits, WhatAConnectionMaySendBeforeItsKeyIsProvedIsBounded) {
    ServerFixture f;
    f.server->start();
    struct Case {
        const char* what;
        quint32 announced;
        qint64 total;
    };
    for (const Case& c : {
             Case{"a partial greeting of 16 MiB", FrameReader::maxFrameLength,
                  qint64(FrameReader::maxFrameLength) - 1},
             Case{"small frames without end", 60 * 1024, 16 * 1024 * 1024},
         }) {
        const qint64 before = residentBytes();
        qint64 peak = before;
        int mostHandshakes = 0;
        {
            Flood flood(f.server->port(), 60, c.announced, c.total);
            waitUntil(
                [&] {
                    peak = qMax(peak, residentBytes());
                    mostHandshakes = qMax(mostHandshakes, f.server->handshakesUnderWay());
                    return flood.finished();
                },
                30s);
            EXPECT_TRUE(flood.finished()) << c.what;
            settle(100ms);
            peak = qMax(peak, residentBytes());
        }
        ::testing::Test::RecordProperty(std::string("peak_growth_mib_") + c.what,
                                        int((peak - before) >> 20));
        // 60 connections of up to 16 MiB each would be a gigabyte.
        EXPECT_TRUE(tervix::testing::memoryWithin(peak - before, 64 << 20)) << c.what;
        EXPECT_LE(mostHandshakes, f.settings.maxHandshakes) << c.what;
        waitUntil([&] { return f.server->handshakesUnderWay() == 0; });
    }
    // A phone still gets its session afterwards.
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    ASSERT_TRUE(paired);
    EXPECT_TRUE(f.session(*paired));
}

namespace {

// The time this thread has run, in nanoseconds: unlike the wall clock it does not grow while a
// loaded machine leaves the thread waiting.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Stall {
    double wallMs = 0;
    // What the UI thread itself ran in its longest stretch between two ticks.
    double cpuMs = 0;
};

// Runs `work` on a thread of its own while the UI thread serves, and gives the UI thread's
// longest stall meanwhile: the longest gap between two ticks of a 5 ms timer.
Stall longestUiStall(const std::function<void()>& work) {
    std::unique_ptr<QThread> thread(QThread::create(work));
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = 0;
    Stall longest;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    const auto measure = [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        longest.wallMs = qMax(longest.wallMs, double(now - last) / 1e6);
        longest.cpuMs = qMax(longest.cpuMs, double(cpu - lastCpu) / 1e6);
        last = now;
        lastCpu = cpu;
    };
    QObject::connect(&tick, &QTimer::timeout, measure);
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    clock.start();
    lastCpu = threadCpuNs();
    tick.start();
    thread->start();
    loop.exec();
    thread->wait();
    measure();
    return longest;
}

} // namespace

// [3, 0, "SELECT ?…", [n small integers], null]: a statement of a frame's worth of arguments.
LinkValue statementOf(qint64 n) {
    return list({LinkValue(qint64(3)), LinkValue(qint64(0)), t("SELECT ?"),
                 LinkValue(LinkList(std::size_t(n), LinkValue(qint64(7)))), LinkValue()});
}

TEST_F(DeviceServerTest, AMessageOfTooManyValuesEndsTheSession) {
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    // [0, [id, "ping", [n × null]]] holds 6 + n values; a null takes one byte on the wire.
    auto ping = [&](qint64 id, std::size_t n) {
        phone->sendOn(0, list({LinkValue(id), t("ping"), LinkValue(LinkList(n, LinkValue()))}));
    };
    ping(1, std::size_t(SecureLink::maxValuesPerMessage) - 6);
    EXPECT_EQ(phone->callAnswer(1, 30000), std::make_pair(true, t("pong")));
    // One value more: a full frame of one-byte values would decode to half a gigabyte.
    ping(2, std::size_t(SecureLink::maxValuesPerMessage) - 5);
    EXPECT_TRUE(phone->waitClosed(30000));
}

TEST_F(DeviceServerTest, FramesOfMillionsOfValuesAreAnsweredWithoutStallingTheUiThread) {
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    ASSERT_TRUE(paired);
    const quint16 port = f.server->port();
    // 1.86 million small integers fill a frame (9 bytes each).
    constexpr qint64 integers = 1860000;
    std::atomic<int> answered{0};
    std::atomic<bool> pong{false};
    tervix::testing::PeakMemory peak;
    const Stall stall = longestUiStall([&] {
        TestPhone phone(port);
        if (!phone.hello(f.pcId(), f.ver(), paired->device, paired->key))
            return;
        for (int i = 0; i < 10; ++i) {
            const qint64 id = phone.sendDatabase(statementOf(integers));
            const std::optional<LinkValue> answer = phone.databaseAnswer(id, 60000);
            // SQLite refuses so many arguments for one "?"; what counts is the answer.
            if (answer && answer->asList() && answer->asList()->size() >= 2)
                ++answered;
        }
        const qint64 call = phone.sendCall(QStringLiteral("ping"),
                                           LinkValue(LinkList(integers, LinkValue(qint64(7)))));
        pong = phone.callAnswer(call, 60000) == std::make_pair(true, t("pong"));
    });
    ::testing::Test::RecordProperty("ui_stall_ms", int(stall.wallMs));
    ::testing::Test::RecordProperty("ui_stall_cpu_ms", int(stall.cpuMs));
    ::testing::Test::RecordProperty("peak_growth_mib", int(peak.peakGrowth() >> 20));
    EXPECT_EQ(answered.load(), 10);
    EXPECT_TRUE(pong.load());
    // Decoding, converting and freeing such a message on the UI thread took 150 ms and more of
    // its time. (The sanitizer's figures are not the program's.)
    if (tervix::testing::memoryFiguresHold) {
        EXPECT_LT(stall.cpuMs, 100.0) << "wall clock: " << stall.wallMs << " ms";
    }
}

TEST_F(DeviceServerTest, AConnectionThatEndsWhileItsFramesAreDecodedLeavesTheServerWorking) {
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    ASSERT_TRUE(paired);
    {
        std::unique_ptr<TestPhone> phone = f.session(*paired);
        ASSERT_TRUE(phone);
        for (int i = 0; i < 3; ++i)
            phone->sendDatabase(statementOf(1000000));
        // Gone before the PC has decoded what it sent.
    }
    std::unique_ptr<TestPhone> again = f.session(*paired);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->call(QStringLiteral("ping"), LinkValue()), std::make_pair(true, t("pong")));
    settle(200ms);
}
