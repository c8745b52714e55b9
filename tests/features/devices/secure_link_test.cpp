/*
 * Runs a real sealed link over a loopback socket against a phone that seals and opens frames by
 * itself, so both ends have to agree on keys, nonces and counters. Each link test builds its own
 * SessionPair, since one damaged frame ends a link and message counters carry on from test step to
 * test step. What the phone sends is read through the link's next() or its message queue, and what
 * send() seals is read back on the phone. The key derivation is also checked alone, against fixed
 * values.
 */
#include "core/object_continuation.h"
#include "features/devices/link/secure_link.h"
#include "link_test_support.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The PC's end of a session link and a phone that derived its keys on its own.
struct SessionPair {
    // Both ends get the same key, nonces and mode but derive separately, so a mismatch in the
    // derivation shows up as a message that does not open.
    explicit SessionPair(LinkMode mode = LinkMode::session) {
        frames = new FrameSocket(loopback.take());
        link = SecureLink::start(frames, pcNonce, phoneNonce, mode, key, SecureLink::Timing{2000});
        loopback.phone->startSealing(key, phoneNonce, pcNonce, mode == LinkMode::pairing);
    }
    TestPhone& phone() { return *loopback.phone; }

    LoopbackPair loopback;
    QByteArray key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    QByteArray phoneNonce = QByteArray(24, 'p');
    QByteArray pcNonce = QByteArray(32, 'c');
    // Owned by the link.
    FrameSocket* frames = nullptr;
    // Declared last, so this reference is dropped first, while the phone and its loopback
    // connection still exist.
    std::shared_ptr<SecureLink> link;
};

LinkValue text(const char* value) {
    return LinkValue(QString::fromUtf8(value));
}

} // namespace

// The 42 bytes of output need two SHA-256 blocks, 32 bytes and then 10, so the chaining from the
// first block to the second is covered too.
TEST(LinkKeysTest, HkdfMatchesTheRfcVector) {
    // RFC 5869, test case 1.
    const QByteArray okm =
        hkdfSha256(QByteArray(22, '\x0b'), QByteArray::fromHex("000102030405060708090a0b0c"),
                   QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(okm.toHex(), QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4"
                                      "c5bf34007208d5b887185865"));
}

TEST(LinkKeysTest, EveryModeAndDirectionHasItsOwnKey) {
    const QByteArray key(32, 'k');
    // Equal keys collapse in the set: two modes times two directions give 4 entries only if no two
    // derivations agree.
    QSet<QByteArray> keys;
    for (LinkMode mode : {LinkMode::pairing, LinkMode::session})
        for (LinkDirection direction : {LinkDirection::phoneToPc, LinkDirection::pcToPhone})
            keys.insert(deriveLinkKey(key, "phone", "pc", mode, direction));
    EXPECT_EQ(keys.size(), 4);
    // The nonce is 12 bytes: four zero bytes, then the counter as eight bytes with the highest
    // first. A counter with eight different bytes exposes any swapped order.
    EXPECT_EQ(linkNonce(0x0102030405060708).toHex(), QByteArray("000000000102030405060708"));
}

TEST(SecureLinkTest, BothDirectionsOpenUnderTheDerivedKeys) {
    for (LinkMode mode : {LinkMode::pairing, LinkMode::session}) {
        // A new pair for each mode, because the mode is fixed when the link starts and goes into
        // the keys of both directions.
        SessionPair pair(mode);
        pair.phone().sendSealed(LinkValue(LinkMap{{QStringLiteral("t"), text("ready")}}));
        EXPECT_TRUE(await(pair.link->next()) ==
                    LinkValue(LinkMap{{QStringLiteral("t"), text("ready")}}));
        await(pair.link->send(text("welcome")));
        EXPECT_EQ(pair.phone().receiveSealed(), text("welcome"));
    }
}

TEST(SecureLinkTest, MessagesLeaveInCallOrderEvenWhenTheFirstTakesLonger) {
    SessionPair pair;
    // The first is sealed on a worker thread, the second at once.
    const LinkValue large(QByteArray(3 * SecureLink::workerThreshold, 'L'));
    QFuture<void> first = pair.link->send(large);
    QFuture<void> second = pair.link->send(text("klein"));
    await(second);
    // Checked without waiting: once the second send is done, the first must be done already,
    // although its sealing took the slower way.
    EXPECT_TRUE(first.isFinished());
    EXPECT_EQ(pair.phone().receiveSealed(), large);
    EXPECT_EQ(pair.phone().receiveSealed(), text("klein"));
    // One counter step for each message, whatever its size. The counter makes the nonce, so
    // sealing out of order would leave the phone unable to open either message.
    EXPECT_EQ(pair.phone().receiveCounter(), 2u);

    // Large messages from the phone are opened on a worker and still come in order.
    pair.phone().sendSealed(large);
    pair.phone().sendSealed(text("danach"));
    EXPECT_EQ(await(pair.link->next()), large);
    EXPECT_EQ(await(pair.link->next()), text("danach"));
}

TEST(SecureLinkTest, LargeMessagesInARowArriveIntactWhileTheirBuffersAreReused) {
    SessionPair pair;
    // In the first burst the socket still holds earlier buffers while later messages are
    // sealed; the second seals into buffers it has let go of, of other sizes and contents.
    for (int burst = 0; burst < 2; ++burst) {
        // The values are kept here so that they can be compared after the whole burst has been
        // sent; the phone reads nothing through receiveSealed() before that.
        std::vector<LinkValue> sent;
        for (int i = 0; i < 5; ++i) {
            // In units of the threshold the sizes are 1, 2, 3, 4, 5 in the first burst and 4, 5,
            // 1, 2, 3 in the second, filled with 'a' to 'e' and then 'f' to 'j'. A leftover from a
            // reused buffer would therefore differ in length or content.
            sent.emplace_back(QByteArray(SecureLink::workerThreshold * (1 + (i + 3 * burst) % 5),
                                         char('a' + 5 * burst + i)));
            pair.link->send(sent.back());
        }
        for (const LinkValue& value : sent)
            EXPECT_EQ(pair.phone().receiveSealed(), value);
    }
    EXPECT_EQ(pair.phone().receiveCounter(), 10u);
}

TEST(SecureLinkTest, LargeByteArraysAnywhereInAMessageOpenAsTheWholeText) {
    // Large byte arrays are sealed from where they lie: at offsets inside a keystream block,
    // of lengths that end inside one, next to each other and between small values.
    const auto bytes = [](qsizetype size) {
        // Random content, so that a piece sealed at a wrong offset cannot match by repetition.
        QByteArray random(size, Qt::Uninitialized);
        randombytes_buf(random.data(), std::size_t(size));
        return LinkValue(random);
    };
    // A multiple of the 64-byte ChaCha20 block. Thus k + 1 bytes run one byte into another block,
    // k + 63 stop one byte short of its end, and k - 1 shift whatever follows by one less than a
    // whole block.
    const qsizetype k = 64 * 1024;
    const std::vector<LinkValue> messages = {
        bytes(SecureLink::workerThreshold),
        LinkValue(LinkList{LinkValue(0), LinkValue(LinkList{LinkValue(7), LinkValue(true),
                                                            bytes(1024 * 1024 + 13)})}),
        LinkValue(LinkList{text("neunundfünfzig Zeichen, damit das erste Stück mitten endet"),
                           bytes(k + 1), LinkValue(42), bytes(k), text("ende"), bytes(200003)}),
        LinkValue(LinkList{bytes(k + 63), bytes(k + 1), bytes(3 * k + 59)}),
        LinkValue(LinkList{bytes(k - 1), bytes(300000), LinkValue()}),
        LinkValue(LinkMap{{QStringLiteral("a"), bytes(100000)},
                          {QStringLiteral("b"), bytes(4 * k)},
                          {QStringLiteral("c"), text("zuletzt")}}),
    };
    SessionPair pair;
    // All messages are queued before the first is read, so differently shaped ones follow each
    // other on the same link.
    for (const LinkValue& message : messages)
        pair.link->send(message);
    for (const LinkValue& message : messages)
        EXPECT_EQ(pair.phone().receiveSealed(), message);
}

TEST(SecureLinkTest, AFrameThatDoesNotOpenClosesTheLinkAsTampered) {
    struct Case {
        const char* name;
        // Builds the frame from the pair it will be sent on, since most cases need that phone's
        // key or its counter.
        std::function<QByteArray(SessionPair&)> frame;
    };
    const std::vector<Case> cases = {
        {"15 Bytes", [](SessionPair&) { return QByteArray(15, 'x'); }},
        {"ein Bit gekippt",
         [](SessionPair& p) {
             QByteArray sealed = p.phone().seal(text("hallo"));
             sealed[2] = char(sealed[2] ^ 0x01);
             return sealed;
         }},
        {"Daten nach dem Wert",
         [](SessionPair& p) {
             // Sealed correctly, but the plaintext is a value followed by one more byte.
             QByteArray plain = ValueCodec::encode(text("hallo")) + '\x00';
             // Room for the ciphertext, which is as long as the plaintext, and the 16-byte tag
             // behind it.
             QByteArray sealed(plain.size() + 16, '\0');
             unsigned long long length = 0;
             // Counter 0 is right for the phone's first message, so authentication succeeds and
             // the refusal has to come from decoding the value.
             const QByteArray nonce = linkNonce(0);
             crypto_aead_chacha20poly1305_ietf_encrypt(
                 reinterpret_cast<unsigned char*>(sealed.data()), &length,
                 reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()),
                 nullptr, 0, nullptr, reinterpret_cast<const unsigned char*>(nonce.constData()),
                 reinterpret_cast<const unsigned char*>(p.phone().sendKey().constData()));
             return sealed;
         }},
        {"wiederholt",
         [](SessionPair& p) {
             // The same bytes go out twice. The first copy opens with counter 0; the link then
             // expects the next counter, under which the second copy no longer authenticates.
             const QByteArray sealed = p.phone().seal(text("einmal"));
             p.phone().sendFrame(sealed);
             EXPECT_EQ(await(p.link->next()), text("einmal"));
             return sealed;
         }},
    };
    for (const Case& c : cases) {
        SessionPair pair;
        pair.phone().sendFrame(c.frame(pair));
        // The reason is reported once, to the first reader. Reads after that get "closed", as
        // checked below.
        EXPECT_EQ(failureCode(pair.link->next()), QStringLiteral("tampered")) << c.name;
        EXPECT_TRUE(pair.phone().waitClosed()) << c.name;
        EXPECT_TRUE(pair.link->isClosed()) << c.name;
        EXPECT_EQ(failureCode(pair.link->next()), QStringLiteral("closed")) << c.name;
    }
}

TEST(SecureLinkTest, LinkErrorsOfTheFramesPassAsTheyAre) {
    SessionPair pair;
    // Only a header is sent, announcing one byte too many and no body, so the refusal must come
    // from the announced length. It must keep its own code and not turn into "tampered".
    pair.phone().sendRaw(frameHeader(FrameReader::maxFrameLength + 1));
    EXPECT_EQ(failureCode(pair.link->next()), QStringLiteral("too_large"));
    EXPECT_TRUE(pair.phone().waitClosed());
}

TEST(SecureLinkTest, ATooLargeMessageIsRefusedBeforeItUsesACounter) {
    SessionPair pair;
    // The content alone already fills the largest frame; the encoding and the tag push it over.
    const LinkValue huge(QByteArray(qsizetype(FrameReader::maxFrameLength), 'h'));
    try {
        // The refusal is thrown from the call itself, not delivered through the returned future.
        pair.link->send(huge);
        ADD_FAILURE();
    } catch (const LinkException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("too_large"));
    }
    // The phone still expects its first counter. Had the refused message used one up, this one
    // would not open.
    await(pair.link->send(text("passt")));
    EXPECT_EQ(pair.phone().receiveSealed(), text("passt"));
}

TEST(SecureLinkTest, CloseWithQueuedSendsEndsOnce) {
    SessionPair pair;
    int doneCount = 0;
    QObject context;
    // Counts how often the end is announced; the count is read after the second close.
    onUi(pair.link->done()).then(&context, [&] { ++doneCount; });
    QFuture<void> queuedLarge =
        pair.link->send(LinkValue(QByteArray(SecureLink::workerThreshold, 'q')));
    QFuture<void> queuedSmall = pair.link->send(text("auch"));
    QFuture<void> closing = pair.link->close();
    // Holds as soon as close() returns, before the test waits for anything.
    EXPECT_TRUE(pair.link->done().isFinished());
    // A send after the end does not throw but returns a future that fails.
    EXPECT_EQ(failureCode(pair.link->send(text("zu spät"))), QStringLiteral("closed"));
    await(closing);
    // Finished may mean sent or failed; what matters is that closing leaves no queued send pending
    // forever.
    EXPECT_TRUE(queuedLarge.isFinished());
    EXPECT_TRUE(queuedSmall.isFinished());
    await(pair.link->close());
    EXPECT_EQ(doneCount, 1);
    EXPECT_TRUE(pair.phone().waitClosed());
    EXPECT_EQ(failureCode(pair.link->next()), QStringLiteral("closed"));
}

TEST(SecureLinkTest, MessagesNobodyReadsStopTheOpeningAndTheSocketHoldsThePhoneBack) {
    SessionPair pair;
    // Enough to fill the link's bound and the socket's bound of the same number of frames, with
    // 100 left over for the phone's side.
    const qint64 count = 2 * FrameSocket::pauseAtFrames + 100;
    for (qint64 i = 0; i < count; ++i)
        pair.phone().sendSealed(LinkValue(i));
    // No reader: the link opens no further than the bound, so the frames wait in the socket,
    // which stops reading in turn.
    EXPECT_TRUE(waitUntil([&] { return pair.frames->readingPaused(); }));
    // The product is exact because each of these integers seals to the same length. The extra seal
    // comes after the phone's last send, so it cannot disturb the order of the frames.
    EXPECT_EQ(pair.link->unreadBytes(),
              FrameSocket::pauseAtFrames * pair.phone().seal(LinkValue(qint64(0))).size());

    for (qint64 i = 0; i < count; ++i) {
        std::optional<AsyncQueue<LinkValue>::Event> event;
        ASSERT_TRUE(waitUntil([&] {
            // Keeps an event already taken from being replaced, and so lost, if the condition runs
            // again.
            if (!event)
                event = pair.link->messages().tryTake();
            return event.has_value();
        })) << i;
        // An event without a value would mean the link ended instead of delivering message i.
        ASSERT_TRUE(event->value) << i;
        EXPECT_EQ(*event->value, LinkValue(i));
    }
    // Reading everything must also lift the pause, or the phone would stay held back for good.
    EXPECT_EQ(pair.link->unreadBytes(), 0);
    EXPECT_FALSE(pair.frames->readingPaused());
}
