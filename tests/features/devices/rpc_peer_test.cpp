#include "features/devices/link/link_mux.h"
#include "features/devices/link/rpc_peer.h"
#include "link_test_support.h"

#include <QPromise>
#include <gtest/gtest.h>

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
        auto* socket = new FrameSocket(loopback.take());
        link = SecureLink::start(socket, pcNonce, phoneNonce, LinkMode::session, key);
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

    LoopbackPair loopback;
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
