#include "features/devices/data/blob_requests.h"
#include "features/devices/link/link_mux.h"
#include "features/devices/link/rpc_peer.h"
#include "link_test_support.h"
#include "support/peak_memory.h"
#include "support/temporary_folder.h"

#include <QPointer>
#include <QPromise>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <set>

using namespace tervix;
using namespace tervix::testing;

namespace {

LinkValue t(const char* value) {
    return LinkValue(QString::fromUtf8(value));
}

LinkValue list(std::initializer_list<LinkValue> values) {
    return LinkValue(LinkList(values));
}

// A session link with its multiplexer and a remote-call peer on channel 0 that answers "ping".
class RpcPeerTest : public ::testing::Test {
protected:
    RpcPeerTest() {
        pcTcp = loopback.take();
        pcSocket = new FrameSocket(pcTcp);
        link = SecureLink::start(pcSocket, pcNonce, phoneNonce, LinkMode::session, key);
        phone().startSealing(key, phoneNonce, pcNonce, false);
        mux = new LinkMux(link, &owner);
        peer = new RpcPeer(mux->channel(LinkChannel::calls), &owner);
        peer->handle(QStringLiteral("ping"), RpcPeer::answering([](const LinkValue&) {
                         return LinkValue(QStringLiteral("pong"));
                     }));
    }
    TestPhone& phone() { return *loopback.phone; }
    // Sends one remote-call message on channel 0 and returns the next message the phone gets.
    std::optional<LinkValue> exchange(const LinkValue& message) {
        phone().sendSealed(list({LinkValue(0), message}));
        return phone().receiveSealed();
    }

    // The phone's remote call [id, method, argument] on channel 0.
    void sendCall(qint64 id, const char* method, const LinkValue& argument) {
        phone().sendSealed(list({LinkValue(0), list({LinkValue(id), t(method), argument})}));
    }
    // The PC's bytes that wait to be written to the phone.
    qint64 unsentBytes() const { return pcTcp ? pcTcp->bytesToWrite() : 0; }

    LoopbackPair loopback;
    QPointer<QTcpSocket> pcTcp;
    FrameSocket* pcSocket = nullptr;
    QByteArray key = QByteArray(32, 'k');
    QByteArray phoneNonce = QByteArray(32, 'p');
    QByteArray pcNonce = QByteArray(32, 'c');
    std::shared_ptr<SecureLink> link;
    QObject owner;
    LinkMux* mux = nullptr;
    RpcPeer* peer = nullptr;
};

} // namespace

TEST_F(RpcPeerTest, PingIsAnsweredWithItsId) {
    EXPECT_EQ(exchange(list({LinkValue(5), t("ping"), LinkValue()})),
              list({LinkValue(0), list({LinkValue(5), LinkValue(true), t("pong")})}));
}

TEST_F(RpcPeerTest, UnknownMethodsFailAndThePeerGoesOn) {
    EXPECT_EQ(exchange(list({LinkValue(1), t("gibtsnicht"), LinkValue()})),
              list({LinkValue(0), list({LinkValue(1), LinkValue(false),
                                        t("Bad state: Unbekannt: gibtsnicht")})}));
    EXPECT_EQ(exchange(list({LinkValue(2), t("ping"), LinkValue()})),
              list({LinkValue(0), list({LinkValue(2), LinkValue(true), t("pong")})}));
}

TEST_F(RpcPeerTest, MalformedMessagesAreIgnoredWithoutReply) {
    for (const LinkValue& message :
         {list({LinkValue(0), list({LinkValue(99), LinkValue(true), LinkValue(1)})}),
          list({LinkValue(0), list({LinkValue(1), LinkValue(2)})}),
          list({LinkValue(0), LinkValue(LinkMap{{QStringLiteral("id"), LinkValue(1)}})}),
          list({t("0"), list({LinkValue(3), t("ping"), LinkValue()})}),
          list({LinkValue(0), list({t("id"), t("ping"), LinkValue()})}), LinkValue(LinkMap())})
        phone().sendSealed(message);
    // The first answer the phone gets is the one to this ping.
    EXPECT_EQ(exchange(list({LinkValue(4), t("ping"), LinkValue()})),
              list({LinkValue(0), list({LinkValue(4), LinkValue(true), t("pong")})}));
}

TEST_F(RpcPeerTest, AnswersLeaveWhenTheirHandlersFinish) {
    auto slow = std::make_shared<QPromise<LinkValue>>();
    peer->handle(QStringLiteral("slow"), [slow](const LinkValue&) {
        slow->start();
        return slow->future();
    });
    phone().sendSealed(list({LinkValue(0), list({LinkValue(1), t("slow"), LinkValue()})}));
    EXPECT_EQ(exchange(list({LinkValue(2), t("ping"), LinkValue()})),
              list({LinkValue(0), list({LinkValue(2), LinkValue(true), t("pong")})}));
    slow->addResult(t("endlich"));
    slow->finish();
    EXPECT_EQ(phone().receiveSealed(),
              list({LinkValue(0), list({LinkValue(1), LinkValue(true), t("endlich")})}));
}

TEST_F(RpcPeerTest, FailingAndOversizedResultsBecomeErrorAnswers) {
    peer->handle(QStringLiteral("kaputt"), [](const LinkValue&) -> QFuture<LinkValue> {
        throw LinkArgumentError(QStringLiteral("Ungültiger Ausschnitt"));
    });
    peer->handle(QStringLiteral("riesig"), RpcPeer::answering([](const LinkValue&) {
                     return LinkValue(QByteArray(qsizetype(FrameReader::maxFrameLength), 'r'));
                 }));
    EXPECT_EQ(exchange(list({LinkValue(1), t("kaputt"), LinkValue()})),
              list({LinkValue(0), list({LinkValue(1), LinkValue(false),
                                        t("Invalid argument(s): Ungültiger Ausschnitt")})}));
    EXPECT_EQ(exchange(list({LinkValue(2), t("riesig"), LinkValue()})),
              list({LinkValue(0),
                    list({LinkValue(2), LinkValue(false), t("Die Nachricht ist zu groß.")})}));
    EXPECT_FALSE(link->isClosed());
}

TEST_F(RpcPeerTest, CallsFromThePcCompleteWithTheirAnswers) {
    QFuture<LinkValue> ok = peer->call(QStringLiteral("notification"), t("eins"));
    QFuture<LinkValue> failing = peer->call(QStringLiteral("notification"), t("zwei"));
    EXPECT_EQ(phone().receiveSealed(),
              list({LinkValue(0), list({LinkValue(0), t("notification"), t("eins")})}));
    EXPECT_EQ(phone().receiveSealed(),
              list({LinkValue(0), list({LinkValue(1), t("notification"), t("zwei")})}));
    phone().sendSealed(list({LinkValue(0), list({LinkValue(1), LinkValue(false), t("nein")})}));
    phone().sendSealed(list({LinkValue(0), list({LinkValue(0), LinkValue(true), LinkValue()})}));
    EXPECT_TRUE(await(ok).isNull());
    try {
        await(failing);
        ADD_FAILURE();
    } catch (const LinkException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("remote"));
        EXPECT_EQ(error.message(), QStringLiteral("nein"));
    }
}

TEST_F(RpcPeerTest, WaitingCallsFailClosedWhenTheLinkEnds) {
    QFuture<LinkValue> waiting = peer->call(QStringLiteral("notification"), LinkValue());
    EXPECT_TRUE(phone().receiveSealed().has_value());
    loopback.phone.reset();
    EXPECT_EQ(failureCode(waiting), QStringLiteral("closed"));
    EXPECT_EQ(failureCode(peer->call(QStringLiteral("notification"), LinkValue())),
              QStringLiteral("closed"));
}

TEST_F(RpcPeerTest, ChannelKeepsMessagesUntilTheyAreRead) {
    phone().sendSealed(list({LinkValue(1), t("für die Datenbank")}));
    phone().sendSealed(list({LinkValue(7), t("niemand hört zu")}));
    EXPECT_EQ(exchange(list({LinkValue(1), t("ping"), LinkValue()})).has_value(), true);
    AsyncQueue<LinkValue>& database = mux->channel(LinkChannel::database).incoming();
    EXPECT_EQ(await(database.next(&owner, 1000)), t("für die Datenbank"));
    EXPECT_FALSE(mux->channel(7).incoming().hasEvent());
}

TEST_F(RpcPeerTest, APeerFloodingCallsIsHeldBackWhileItsCallsRun) {
    // Each call holds a large argument, as a file piece to write does, until the test ends it.
    std::deque<std::shared_ptr<QPromise<LinkValue>>> running;
    int mostRunning = 0;
    peer->handle(QStringLiteral("schreiben"), [&](const LinkValue& argument) {
        auto promise = std::make_shared<QPromise<LinkValue>>();
        promise->start();
        promise->addResult(LinkValue(qint64(argument.asBytes() ? argument.asBytes()->size() : -1)));
        running.push_back(promise);
        mostRunning = qMax(mostRunning, int(running.size()));
        return promise->future();
    });
    constexpr int flood = 24;
    const QByteArray piece(2 << 20, 's');
    for (qint64 id = 0; id < flood; ++id)
        sendCall(id, "schreiben", LinkValue(piece));
    // The PC takes no call beyond its limit: the next ones wait opened on the link, unread, and
    // the link's bounds hold the phone back.
    ASSERT_TRUE(waitUntil(
        [&] { return int(running.size()) == RpcPeer::maxServing && link->unreadBytes() > 0; }, 60s))
        << running.size() << " calls running";
    EXPECT_EQ(mostRunning, RpcPeer::maxServing);

    // Every call ends in turn and is answered; the held calls follow.
    std::set<qint64> answered;
    while (int(answered.size()) < flood) {
        if (!running.empty()) {
            running.front()->finish();
            running.pop_front();
        }
        const std::optional<LinkValue> answer = phone().receiveSealed(30000);
        ASSERT_TRUE(answer);
        const LinkList& call = *answer->asList()->at(1).asList();
        EXPECT_EQ(call.at(2), LinkValue(qint64(piece.size())));
        EXPECT_TRUE(answered.insert(*call.at(0).asInt()).second);
        ASSERT_TRUE(waitUntil([&] { return !running.empty() || int(answered.size()) == flood; }));
    }
    EXPECT_EQ(mostRunning, RpcPeer::maxServing);
    EXPECT_EQ(*answered.rbegin(), qint64(flood - 1));
}

TEST_F(RpcPeerTest, APhoneThatReadsNoAnswersHoldsThePcBack) {
    TemporaryFolder folder;
    serveBlobs(*peer, LocalBlobStore(folder.path()));
    const QString id = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");
    constexpr qint64 pieceBytes = 4 << 20;
    QByteArray content(pieceBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + i / 4096) & 0xff);
    sendCall(0, "blob.write",
             LinkValue(LinkMap{{QStringLiteral("id"), LinkValue(id)},
                               {QStringLiteral("offset"), LinkValue(qint64(0))},
                               {QStringLiteral("bytes"), LinkValue(content)},
                               {QStringLiteral("last"), LinkValue(true)}}));
    ASSERT_EQ(phone().receiveSealed(30000),
              list({LinkValue(0), list({LinkValue(0), LinkValue(true), LinkValue()})}));

    // Reads of the whole file, far more than the PC would hold answers for, and the phone reads
    // none of the answers for now.
    phone().stopReadingAhead();
    constexpr int flood = 64;
    const LinkValue whole(LinkMap{{QStringLiteral("id"), LinkValue(id)},
                                  {QStringLiteral("offset"), LinkValue(qint64(0))},
                                  {QStringLiteral("length"), LinkValue(pieceBytes)}});
    PeakMemory memory;
    for (qint64 call = 1; call <= flood; ++call)
        sendCall(call, "blob.read", whole);
    // The PC stops taking the phone's calls: they wait opened on the link, unread.
    qint64 mostUnsent = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            mostUnsent = qMax(mostUnsent, unsentBytes());
            return link->unreadBytes() > 0;
        },
        60s))
        << "unsent " << unsentBytes() << " growth " << memory.peakGrowth();
    // Whatever was still being read from disk or sealed for the calls in flight is written.
    ASSERT_TRUE(waitUntil([&] {
        mostUnsent = qMax(mostUnsent, unsentBytes());
        return mostUnsent >= RpcPeer::maxUnsentBytes;
    }));
    // Held at most: the answers of the calls in flight beyond the bound of unsent bytes.
    const qint64 heldBound = RpcPeer::maxUnsentBytes + RpcPeer::maxServing * (pieceBytes + 1024);
    EXPECT_LE(mostUnsent, heldBound);
    // Besides, each call in flight holds its piece as read and as sealed: far below the 256 MiB
    // of answers the phone asked for.
    const qint64 growth = memory.peakGrowth();
    ::testing::Test::RecordProperty("peak_growth_mib", int(growth >> 20));
    ::testing::Test::RecordProperty("most_unsent_mib", int(mostUnsent >> 20));
    EXPECT_TRUE(memoryWithin(growth, 128 << 20));

    // Once the phone reads, every answer comes, whole.
    std::set<qint64> answered;
    while (int(answered.size()) < flood) {
        const std::optional<LinkValue> answer = phone().receiveSealed(30000);
        ASSERT_TRUE(answer);
        const LinkList& call = *answer->asList()->at(1).asList();
        EXPECT_EQ(call.at(1), LinkValue(true));
        EXPECT_TRUE(call.at(2).asBytes() && *call.at(2).asBytes() == content);
        EXPECT_TRUE(answered.insert(*call.at(0).asInt()).second);
    }
    EXPECT_EQ(*answered.begin(), 1);
    EXPECT_EQ(*answered.rbegin(), flood);
}

namespace {

// Whether the phone leaves (or the PC closes the link).
class RpcPeerEndTest : public RpcPeerTest, public ::testing::WithParamInterface<bool> {};

} // namespace

TEST_P(RpcPeerEndTest, ALinkEndingWhileCallsAreHeldEndsCleanly) {
    const bool phoneLeaves = GetParam();
    {
        std::deque<std::shared_ptr<QPromise<LinkValue>>> running;
        peer->handle(QStringLiteral("warten"), [&](const LinkValue&) {
            auto promise = std::make_shared<QPromise<LinkValue>>();
            promise->start();
            running.push_back(promise);
            return promise->future();
        });
        for (qint64 id = 0; id < 2 * RpcPeer::maxServing; ++id)
            sendCall(id, "warten", LinkValue());
        ASSERT_TRUE(waitUntil(
            [&] { return int(running.size()) == RpcPeer::maxServing && link->unreadBytes() > 0; }));
        // The PC's own call waits behind the held calls; it fails "closed" with the end.
        QFuture<LinkValue> waiting = peer->call(QStringLiteral("notification"), LinkValue());
        if (phoneLeaves)
            loopback.phone.reset();
        else
            link->close();
        for (const auto& promise : running) {
            promise->addResult(LinkValue());
            promise->finish();
        }
        // Calls taken meanwhile are answered into the void.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& promise : running) {
                if (!promise->future().isFinished()) {
                    promise->addResult(LinkValue());
                    promise->finish();
                }
            }
            return link->done().isFinished() && waiting.isFinished();
        }));
        EXPECT_EQ(failureCode(waiting), QStringLiteral("closed"));
    }
}

INSTANTIATE_TEST_SUITE_P(PhoneLeavesOrPcCloses, RpcPeerEndTest, ::testing::Bool());
