/*
 * Tests the text recognition channel, from the check of its arguments to the words it returns.
 * Most tests draw text into an image, pack the pixels into a byte array and run the real
 * recognizer; the failure tests pass in a function of their own, so that they decide when and how
 * the work fails. Recognition runs on a worker thread pool, so replies are awaited. A page without
 * words, absent language data and a failed run each have a different answer.
 */
#include "channels/ocr_channel.h"
#include "core/platform/channels/ocr_channel_protocol.h"
#include "support/event_loop_wait.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace tervix::host {
namespace {

using testing::await;

// Black text lines on white, in the layout the channel takes.
QImage textImage(const QStringList& lines, int width = 1200) {
    // The last baseline lies 100 pixels above the lower edge: two lines give a height of 340 and
    // baselines at 130 and 240.
    QImage image(width, 120 + 110 * int(lines.size()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans"));
    // A size in pixels keeps the text equally large whatever the screen resolution, which the
    // position checks rely on.
    font.setPixelSize(56);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(60, 130 + 110 * i), lines[i]);
    // Painting has to end before the image is handed on, as the painter still refers to it.
    painter.end();
    return image;
}

QVariantMap argumentsOf(const QImage& image) {
    QByteArray pixels;
    // Rows are copied one by one with exactly width × 4 bytes, so the array holds nothing but
    // pixels and its length is width × height × 4, which is what the channel checks.
    for (int y = 0; y < image.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                      qsizetype(image.width()) * 4);
    return {{ocrChannel::kPixelsArg, pixels},
            {ocrChannel::kWidthArg, image.width()},
            {ocrChannel::kHeightArg, image.height()}};
}

// Takes variants instead of typed values so that a test can send a wrong type or a length that
// doesn't fit.
QVariantMap rawArguments(const QVariant& pixels, const QVariant& width, const QVariant& height) {
    return {{ocrChannel::kPixelsArg, pixels},
            {ocrChannel::kWidthArg, width},
            {ocrChannel::kHeightArg, height}};
}

class OcrChannelTest : public ::testing::Test {
protected:
    QFuture<ChannelReply> recognize(const QVariant& arguments) {
        return channel.invokeHost(ocrChannel::kRecognize, arguments);
    }

    // Declared before the OCR side, which is given its address, and so destroyed after it.
    MethodChannel channel{ocrChannel::kName};
    OcrChannel ocr{&channel};
};

TEST_F(OcrChannelTest, AnswersTheWordsLineByLineWithTheirBoxes) {
    const ChannelReply reply = await(recognize(argumentsOf(
        textImage({QStringLiteral("Flansch Werkstoff"), QStringLiteral("Welle Nabe")}))));
    ASSERT_TRUE(reply.isSuccess()) << reply.message.toStdString();
    const QVariantList words = reply.value.toList();
    ASSERT_EQ(words.size(), 4);
    const QStringList texts{QStringLiteral("Flansch"), QStringLiteral("Werkstoff"),
                            QStringLiteral("Welle"), QStringLiteral("Nabe")};
    for (int i = 0; i < 4; ++i) {
        const QVariantMap word = words[i].toMap();
        // A QVariantMap keeps its keys sorted, so the expected names are in alphabetical order.
        // The full comparison also catches an additional key.
        EXPECT_EQ(word.keys(),
                  (QStringList{QStringLiteral("h"), QStringLiteral("l"), QStringLiteral("t"),
                               QStringLiteral("w"), QStringLiteral("x"), QStringLiteral("y")}));
        EXPECT_EQ(word.value(ocrChannel::kTextKey).toString(), texts[i]);
        EXPECT_EQ(word.value(ocrChannel::kLineKey).typeId(), QMetaType::Int);
        EXPECT_EQ(word.value(ocrChannel::kLineKey).toInt(), i / 2);
        EXPECT_EQ(word.value(ocrChannel::kXKey).typeId(), QMetaType::Double);
        // The glyphs stand 56 pixels high on a baseline at 130 + 110 × line.
        EXPECT_NEAR(word.value(ocrChannel::kYKey).toDouble() +
                        word.value(ocrChannel::kHeightKey).toDouble(),
                    130 + 110 * (i / 2), 16);
        // A lower bound is enough to show that the box spans a word and not a single letter.
        EXPECT_GT(word.value(ocrChannel::kWidthKey).toDouble(), 80);
    }
    // The text is drawn from x = 60; the tolerance leaves room for the space before the first
    // glyph.
    EXPECT_NEAR(words[0].toMap().value(ocrChannel::kXKey).toDouble(), 60, 8);
    // The second word has to begin to the right of where the first one ends, so boxes on the same
    // line don't overlap.
    EXPECT_GT(words[1].toMap().value(ocrChannel::kXKey).toDouble(),
              words[0].toMap().value(ocrChannel::kXKey).toDouble() +
                  words[0].toMap().value(ocrChannel::kWidthKey).toDouble());
}

TEST_F(OcrChannelTest, AWhitePageHasNoWords) {
    QImage white(800, 600, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    const ChannelReply reply = await(recognize(argumentsOf(white)));
    ASSERT_TRUE(reply.isSuccess());
    // An empty list and not null: null is the answer when there is no language data.
    EXPECT_EQ(reply.value.typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(reply.value.toList().isEmpty());
}

TEST_F(OcrChannelTest, RefusesArgumentsThatDoNotDescribeAnImage) {
    // 24 bytes, the right length for an image of 2 × 3 pixels. Most cases below start from this
    // valid set and change one thing.
    const QByteArray four(2 * 3 * 4, '\xff');
    // The lengths 25 and 23 are one byte off in either direction. A qint64, a double or a string
    // is refused even where its value would fit, so the types must be exactly int, int and bytes.
    const QVariant cases[] = {
        QVariant(),
        QVariant(QStringLiteral("Bild")),
        rawArguments(four, 0, 3),
        rawArguments(four, 2, -3),
        rawArguments(four + 'x', 2, 3),
        rawArguments(four.left(four.size() - 1), 2, 3),
        rawArguments(four, qint64(2), 3),
        rawArguments(four, 2, 3.0),
        rawArguments(QString::fromLatin1(four), 2, 3),
        QVariantMap{{ocrChannel::kWidthArg, 2}, {ocrChannel::kHeightArg, 3}},
        // 65536 × 65536 × 4 overflows 32 bits to 0, which an empty byte array would match.
        rawArguments(QByteArray(), 65536, 65536),
    };
    for (const QVariant& arguments : cases) {
        const ChannelReply reply = await(recognize(arguments));
        EXPECT_EQ(reply.kind, ChannelReply::Kind::Error);
        EXPECT_EQ(reply.code, ocrChannel::kBadArgumentsError);
        EXPECT_EQ(reply.message, QStringLiteral("pixels, width and height expected"));
    }
}

TEST_F(OcrChannelTest, ASideUpToTheLargestDimensionIsTakenOneMoreIsTooLarge) {
    const int side = OcrChannel::kMaxImageDimension;
    // A strip as wide as allowed and 8 pixels high. What the recognizer makes of it is left open;
    // it just must not be refused for its size or its arguments.
    const ChannelReply atLimit =
        await(recognize(rawArguments(QByteArray(qsizetype(side) * 8 * 4, '\xff'), side, 8)));
    EXPECT_NE(atLimit.code, ocrChannel::kTooLargeError);
    EXPECT_NE(atLimit.code, ocrChannel::kBadArgumentsError);

    // This time the height is one over, so the limit is tested on the other side too. The byte
    // count fits the dimensions, otherwise the answer would be about bad arguments.
    const ChannelReply over = await(
        recognize(rawArguments(QByteArray(qsizetype(side + 1) * 8 * 4, '\xff'), 8, side + 1)));
    EXPECT_EQ(over.code, ocrChannel::kTooLargeError);
    EXPECT_EQ(over.message, QStringLiteral("image larger than the OCR allows"));
}

TEST_F(OcrChannelTest, OtherMethodsAreNotImplemented) {
    EXPECT_EQ(await(channel.invokeHost(QStringLiteral("languages"))).kind,
              ChannelReply::Kind::NotImplemented);
}

TEST_F(OcrChannelTest, CallsAtOnceAreEachAnsweredWithTheirOwnWords) {
    QList<QFuture<ChannelReply>> replies;
    const QStringList words{QStringLiteral("Flansch"), QStringLiteral("Welle"),
                            QStringLiteral("Deckel"), QStringLiteral("Lagerbock")};
    // All calls are sent before the first reply is awaited, so they can overlap in the pool. The
    // different words would show a reply that went to the wrong call.
    for (const QString& word : words)
        replies.append(recognize(argumentsOf(textImage({word}, 700))));
    for (qsizetype i = 0; i < words.size(); ++i) {
        const ChannelReply reply = await(replies[i]);
        ASSERT_TRUE(reply.isSuccess());
        ASSERT_EQ(reply.value.toList().size(), 1);
        EXPECT_EQ(reply.value.toList()[0].toMap().value(ocrChannel::kTextKey).toString(), words[i]);
    }
}

TEST(OcrChannelLanguages, WithoutLanguageDataTheAnswerIsNull) {
    QTemporaryDir empty;
    MethodChannel channel(ocrChannel::kName);
    // The recognizer looks for its language data in an empty directory and so finds none.
    OcrChannel ocr(&channel, nullptr, OcrChannel::tesseractRecognizer(empty.path()));
    const ChannelReply reply = await(channel.invokeHost(
        ocrChannel::kRecognize, argumentsOf(textImage({QStringLiteral("Flansch")}))));
    // Having no language data is not an error: the call succeeds with a null value, which the
    // caller can tell from an empty list.
    ASSERT_TRUE(reply.isSuccess());
    EXPECT_TRUE(reply.value.isNull());
}

TEST(OcrChannelFailures, AFailedRecognitionIsAnsweredWithItsMessage) {
    // The first round throws the channel's own error type, whose text reaches the caller. The
    // second throws a different exception, which is answered with the general text under the same
    // code.
    for (const bool own : {true, false}) {
        MethodChannel channel(ocrChannel::kName);
        OcrChannel ocr(&channel, nullptr, [own](const QByteArray&, int, int) -> QVariant {
            if (own)
                throw OcrError("the engine broke down");
            throw std::bad_alloc();
        });
        // One pixel of four bytes is the smallest image that passes the argument check, so the
        // call gets as far as the recognizer.
        const ChannelReply reply = await(
            channel.invokeHost(ocrChannel::kRecognize, rawArguments(QByteArray(4, '\0'), 1, 1)));
        EXPECT_EQ(reply.code, ocrChannel::kOcrFailedError);
        EXPECT_EQ(reply.message,
                  own ? QStringLiteral("the engine broke down") : QStringLiteral("OCR failed"));
    }
}

TEST(OcrChannelFailures, AnAnswerForAClosedWindowIsDropped) {
    // "started" tells the test that the worker is inside the recognizer, and "release" holds it
    // there until the channel is gone. Both are captured by reference, so the worker has to finish
    // before this test returns.
    QSemaphore started, release;
    MethodChannel channel(ocrChannel::kName);
    // Created with new so that the test can choose the moment it is destroyed.
    auto* ocr = new OcrChannel(&channel, nullptr, [&](const QByteArray&, int, int) -> QVariant {
        started.release();
        release.acquire();
        return QVariantList();
    });
    QFuture<ChannelReply> reply =
        channel.invokeHost(ocrChannel::kRecognize, rawArguments(QByteArray(4, '\0'), 1, 1));
    // Without this wait the delete could come before the worker had begun, and the case under test
    // would not occur.
    started.acquire();
    delete ocr; // the window and its channels go while the worker still runs
    release.release();
    // The worker has to be done first: anything it posts to this thread is then in the queue, and
    // processEvents() delivers it. In the reverse order a late answer could be missed.
    OcrChannel::pool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(reply.isFinished());
    // The caller is not left waiting: the future ends as canceled and without a result. Code that
    // waits for a reply has to check for this before it calls result().
    EXPECT_TRUE(reply.isCanceled());
    EXPECT_EQ(reply.resultCount(), 0);
}

} // namespace
} // namespace tervix::host
