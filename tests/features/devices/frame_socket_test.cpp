#include "features/devices/link/frame_reader.h"
#include "features/devices/link/frame_socket.h"
#include "link_test_support.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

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

namespace {

// Payload number `index` of a flood: its number, then a letter of its own.
QByteArray floodPayload(int index, qsizetype size) {
    QByteArray payload(size, char('a' + index % 26));
    qToBigEndian(quint32(index), payload.data());
    return payload;
}

// A phone on a thread of its own that writes its frames as fast as TCP lets it and then closes;
// it gives up when the connection is cut.
class FloodingPeer {
public:
    FloodingPeer(quint16 port, QList<qsizetype> sizes)
        : _thread([this, port, sizes] { run(port, sizes); }) {}
    ~FloodingPeer() { _thread.join(); }
    bool done() const { return _done; }
    bool failed() const { return _failed; }

private:
    void run(quint16 port, const QList<qsizetype>& sizes) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        bool ok = socket.waitForConnected(60000);
        for (int i = 0; ok && i < sizes.size(); ++i) {
            socket.write(frame(floodPayload(i, sizes[i])));
            while (ok && socket.bytesToWrite() > 0)
                ok = socket.waitForBytesWritten(60000);
        }
        if (ok)
            socket.disconnectFromHost();
        _failed = !ok;
        _done = true;
    }

    std::atomic<bool> _done{false};
    std::atomic<bool> _failed{false};
    std::thread _thread;
};

} // namespace

class FrameSocketFloodTest : public ::testing::Test {
protected:
    // What the PC may hold of a peer's bytes that the reader has not taken: the frames waiting
    // up to the bound, the frames the last chunk read completed (one of the largest and the rest
    // of the chunk), and Qt's read buffer.
    static constexpr qint64 bound =
        FrameSocket::pauseAtBytes + FrameReader::maxFrameLength + 2 * FrameSocket::readBufferBytes;

    // The peer's connection as the PC's end, with the limits lifted as after the handshake.
    void connectPeer(const QList<qsizetype>& sizes) {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        peer = std::make_unique<FloodingPeer>(server.serverPort(), sizes);
        ASSERT_TRUE(waitUntil([this] { return server.hasPendingConnections(); }, 60s));
        socket = server.nextPendingConnection();
        pc = new FrameSocket(socket, &owner);
        pc->liftLimits();
    }
    // Bytes of the peer that the PC holds and the reader has not taken; their peak.
    qint64 watch() {
        peak = qMax(peak, pc->waitingBytes() + (socket ? socket->bytesAvailable() : 0));
        return peak;
    }
    // Reading has paused and Qt's buffer is full: nothing more comes in until the reader takes.
    bool stalled() const {
        return pc->readingPaused() && socket && socket->readBufferSize() > 0 &&
               socket->bytesAvailable() >= socket->readBufferSize();
    }
    // The next event of the queue, waited for while the peak is watched.
    std::optional<AsyncQueue<QByteArray>::Event> take() {
        std::optional<AsyncQueue<QByteArray>::Event> event;
        waitUntil(
            [&] {
                watch();
                if (!event)
                    event = pc->queue().tryTake();
                return event.has_value();
            },
            60s);
        return event;
    }

    QTcpServer server;
    // Joined after the PC's end is gone, which cuts a peer that still waits to write.
    std::unique_ptr<FloodingPeer> peer;
    QObject owner;
    FrameSocket* pc = nullptr;
    QPointer<QTcpSocket> socket;
    qint64 peak = 0;
};

TEST_F(FrameSocketFloodTest, APeerSendingFasterThanTheReaderTakesIsHeldBack) {
    // 256 MiB: far more than the bound and the system's socket buffers together.
    const int count = 16;
    connectPeer(QList<qsizetype>(count, FrameReader::maxFrameLength));
    EXPECT_TRUE(waitUntil(
        [&] {
            watch();
            return peer->done() || stalled();
        },
        60s));
    EXPECT_FALSE(peer->done());
    EXPECT_LE(peak, bound);

    for (int i = 0; i < count; ++i) {
        const auto event = take();
        ASSERT_TRUE(event && event->value) << i;
        // Compared whole, not printed: 16 MiB.
        EXPECT_TRUE(*event->value == floodPayload(i, FrameReader::maxFrameLength)) << i;
    }
    const auto end = take();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->isEnd());
    EXPECT_LE(peak, bound);
    EXPECT_TRUE(waitUntil([&] { return peer->done(); }, 60s));
    EXPECT_FALSE(peer->failed());
}

TEST_F(FrameSocketFloodTest, TheEndWhileReadingPausesComesAfterEveryFrame) {
    // The first frame makes reading pause; the small ones and the end still come in behind it
    // (they fit into Qt's buffer).
    QList<qsizetype> sizes{FrameReader::maxFrameLength};
    sizes.append(QList<qsizetype>(200, 100));
    connectPeer(sizes);
    EXPECT_TRUE(waitUntil(
        [&] {
            watch();
            return pc->queue().ended();
        },
        60s));
    EXPECT_TRUE(pc->readingPaused());

    for (int i = 0; i < sizes.size(); ++i) {
        const auto event = take();
        ASSERT_TRUE(event && event->value) << i;
        EXPECT_TRUE(*event->value == floodPayload(i, sizes[i])) << i;
    }
    for (int again = 0; again < 2; ++again) {
        const auto end = take();
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->isEnd());
    }
    EXPECT_LE(peak, bound);
    EXPECT_FALSE(peer->failed());
}

TEST_F(FrameSocketFloodTest, CloseAndDestroyWorkWhileReadingPauses) {
    connectPeer(QList<qsizetype>(16, FrameReader::maxFrameLength));
    ASSERT_TRUE(waitUntil([&] { return peer->done() || stalled(); }, 60s));
    const qint64 waiting = pc->waitingBytes();
    await(pc->close());
    // What waited stays readable, in order, then the end.
    qint64 read = 0;
    for (int i = 0;; ++i) {
        const auto event = take();
        ASSERT_TRUE(event);
        if (!event->value) {
            EXPECT_TRUE(event->isEnd());
            break;
        }
        EXPECT_TRUE(*event->value == floodPayload(i, FrameReader::maxFrameLength)) << i;
        read += event->value->size();
    }
    EXPECT_EQ(read, waiting);
    EXPECT_TRUE(waitUntil([&] { return peer->done(); }, 60s));
    EXPECT_TRUE(peer->failed());

    // A second peer, and the PC's end destroyed while it pauses: the peer is cut off.
    server.close();
    peer.reset();
    connectPeer(QList<qsizetype>(16, FrameReader::maxFrameLength));
    ASSERT_TRUE(waitUntil([&] { return peer->done() || stalled(); }, 60s));
    delete pc;
    pc = nullptr;
    EXPECT_TRUE(waitUntil([&] { return peer->done(); }, 60s));
    EXPECT_TRUE(peer->failed());
}
