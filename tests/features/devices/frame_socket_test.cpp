#include "features/devices/link/frame_reader.h"
#include "features/devices/link/frame_socket.h"
#include "link_test_support.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

QByteArray frame(const QByteArray& payload) {
    return frameHeader(quint32(payload.size())) + payload;
}

// Feeds the stream in pieces of the given sizes (the last size repeats) and collects frames.
QList<QByteArray> cut(const QByteArray& stream, const QList<int>& sizes, bool* fits = nullptr) {
    FrameReader reader;
    QList<QByteArray> frames;
    qsizetype p = 0;
    int piece = 0;
    bool ok = true;
    while (p < stream.size() && ok) {
        const int size = sizes.at(qMin(piece++, int(sizes.size()) - 1));
        ok = reader.feed(QByteArrayView(stream).sliced(p, qMin<qsizetype>(size, stream.size() - p)),
                         [&](QByteArray payload) {
                             frames.append(payload);
                             return true;
                         });
        p += size;
    }
    if (fits)
        *fits = ok;
    return frames;
}

} // namespace

TEST(FrameReaderTest, ReassemblesFramesFromAnyChunking) {
    const QList<QByteArray> payloads = {"erste", QByteArray(), QByteArray(70000, 'x'), "z"};
    QByteArray stream;
    for (const QByteArray& payload : payloads)
        stream += frame(payload);
    // All at once, byte by byte, a length split across two chunks, several frames and the start
    // of the next in one chunk.
    for (const QList<int>& sizes :
         {QList<int>{int(stream.size())}, QList<int>{1}, QList<int>{2, 7}, QList<int>{16, 70000}})
        EXPECT_EQ(cut(stream, sizes), payloads) << sizes.first();
}

TEST(FrameReaderTest, LengthLimitIsInclusiveAndCheckedBeforeThePayload) {
    FrameReader reader;
    bool got = false;
    ASSERT_TRUE(reader.feed(frameHeader(FrameReader::maxFrameLength), [&](QByteArray) {
        got = true;
        return true;
    }));
    EXPECT_TRUE(reader.feed(QByteArray(FrameReader::maxFrameLength, 'a'), [&](QByteArray p) {
        got = p.size() == qsizetype(FrameReader::maxFrameLength);
        return true;
    }));
    EXPECT_TRUE(got);

    FrameReader tooLarge;
    EXPECT_FALSE(tooLarge.feed(frameHeader(FrameReader::maxFrameLength + 1) + "abc",
                               [](QByteArray) { return true; }));
    EXPECT_EQ(tooLarge.buffered(), 0);
    EXPECT_FALSE(tooLarge.feed(frame("x"), [](QByteArray) {
        ADD_FAILURE();
        return true;
    }));
}

class FrameSocketTest : public ::testing::Test {
protected:
    LoopbackPair pair;
    QObject owner;
    FrameSocket* pc = new FrameSocket(pair.take(), FrameSocket::Timing{100, 2000}, &owner);
};

TEST_F(FrameSocketTest, FramesArriveInOrderAndTheEndReadsClosed) {
    pair.phone->sendRaw(frame("eins") + frame(QByteArray()) + frame("drei").left(5));
    EXPECT_EQ(await(pc->next()), QByteArray("eins"));
    EXPECT_EQ(await(pc->next()), QByteArray());
    pair.phone->sendRaw(frame("drei").mid(5));
    EXPECT_EQ(await(pc->next()), QByteArray("drei"));
    pc->send("antwort");
    EXPECT_EQ(pair.phone->receiveFrame(), QByteArray("antwort"));

    pair.phone.reset();
    EXPECT_EQ(failureCode(pc->next()), QStringLiteral("closed"));
    EXPECT_EQ(failureCode(pc->next()), QStringLiteral("closed"));
}

TEST_F(FrameSocketTest, SilenceTimesOutAndLeavesTheConnectionOpen) {
    EXPECT_EQ(failureCode(pc->next()), QStringLiteral("timeout"));
    pair.phone->sendFrame("spät");
    EXPECT_EQ(await(pc->next()), QByteArray("spät"));
}

TEST_F(FrameSocketTest, OversizedFrameFailsAndClosesBeforeItsPayloadArrives) {
    pair.phone->sendFrame("vorher");
    pair.phone->sendRaw(frameHeader(FrameReader::maxFrameLength + 1));
    EXPECT_EQ(await(pc->next()), QByteArray("vorher"));
    EXPECT_EQ(failureCode(pc->next()), QStringLiteral("too_large"));
    EXPECT_TRUE(pair.phone->waitClosed());
    EXPECT_TRUE(pc->isClosed());
}

TEST_F(FrameSocketTest, CloseFlushesOnceAndLaterSendsAreSilent) {
    pc->send("letzte");
    QFuture<void> first = pc->close();
    QFuture<void> second = pc->close();
    pc->send("danach");
    await(first);
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(pair.phone->receiveFrame(), QByteArray("letzte"));
    EXPECT_EQ(pair.phone->receiveFrame(500), std::nullopt);
    EXPECT_TRUE(pair.phone->waitClosed());
    EXPECT_EQ(failureCode(pc->next()), QStringLiteral("closed"));
}
