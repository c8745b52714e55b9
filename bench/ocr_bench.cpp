// Text recognition of a scanned A4 page at 300 dpi through the host's channel "app/ocr".
//
// BM_OcrPageVsTesseractCommand: one page through the channel against the `tesseract` command on
// the same image with the same languages and resolution. Each iteration runs both; the counter
// "vs_tesseract" is our time over the command's. The command runs with OMP_THREAD_LIMIT=1, as
// the channel runs each image on one thread (on a busy machine OpenMP's waiting threads make
// the command's own default many times slower: 239 s against our 16 s once, at a load of 20).
//
// BM_OcrPool: as many pages as the machine has cores, one after the other and then all at
// once; "speedup" is the time one after the other over the time all at once.

#include "channels/ocr_channel.h"
#include "core/platform/channels/ocr_channel_protocol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

using namespace tervix;

// A scanned A4 sheet at 300 dpi: frame, title block, notes and dimensions (about 200 words).
QImage scannedPage() {
    const double scale = 300.0 / 72.0;
    QImage image(int(595 * scale), int(842 * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(QRectF(14, 14, 567, 814));
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(9);
    p.setFont(font);
    for (int i = 0; i < 24; ++i)
        p.drawText(QPointF(40, 60 + i * 18),
                   QStringLiteral("%1. Bohrung Ø%2 H7, Tiefe %3 mm, Kanten gebrochen 0,5 x 45°")
                       .arg(i + 1)
                       .arg(8 + i)
                       .arg(10 + i * 2));
    const QRectF block(335, 700, 240, 120);
    p.drawRect(block);
    const QStringList rows{QStringLiteral("Benennung      Lagerflansch"),
                           QStringLiteral("Zeichnungsnummer   MM-4711-02"),
                           QStringLiteral("Werkstoff      1.4301"),
                           QStringLiteral("Maßstab      1:2")};
    for (int i = 0; i < rows.size(); ++i)
        p.drawText(QPointF(block.left() + 6, block.top() + 22 + i * 28), rows[i]);
    p.end();
    return image;
}

QVariantMap argumentsOf(const QImage& image) {
    QByteArray pixels;
    pixels.reserve(qsizetype(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                      qsizetype(image.width()) * 4);
    return {{ocrChannel::kPixelsArg, pixels},
            {ocrChannel::kWidthArg, image.width()},
            {ocrChannel::kHeightArg, image.height()}};
}

// Runs the event loop until every reply is there, sleeping while nothing arrives (a busy loop
// here would take a core from the recognition it waits for).
bool awaitAll(const QList<QFuture<ChannelReply>>& replies) {
    for (const QFuture<ChannelReply>& reply : replies) {
        while (!reply.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!reply.result().isSuccess())
            return false;
    }
    return true;
}

double commandSeconds(const QString& png) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("tesseract"),
                  {png, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("deu+eng"),
                   QStringLiteral("--dpi"), QStringLiteral("300")});
    process.waitForFinished(600000);
    process.readAllStandardOutput();
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Fixture {
    QTemporaryDir folder;
    QString png;
    QVariantMap arguments;
    MethodChannel channel{ocrChannel::kName};
    host::OcrChannel ocr{&channel};

    Fixture() {
        const QImage page = scannedPage();
        png = folder.path() + QStringLiteral("/seite.png");
        page.save(png);
        arguments = argumentsOf(page);
        // Every pool thread gets its engine before anything is measured.
        QList<QFuture<ChannelReply>> warm;
        for (int i = 0; i < host::OcrChannel::pool().maxThreadCount(); ++i)
            warm.append(channel.invokeHost(ocrChannel::kRecognize, arguments));
        awaitAll(warm);
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_OcrPageVsTesseractCommand(benchmark::State& state) {
    Fixture& f = fixture();
    double ours = 0;
    double theirs = 0;
    qint64 words = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QFuture<ChannelReply> reply =
            f.channel.invokeHost(ocrChannel::kRecognize, f.arguments);
        if (!awaitAll({reply})) {
            state.SkipWithError("recognition failed");
            return;
        }
        ours += double(timer.nsecsElapsed()) / 1e9;
        words = reply.result().value.toList().size();
        theirs += commandSeconds(f.png);
    }
    state.counters["vs_tesseract"] = ours / theirs;
    state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
    state.counters["tesseract_ms"] = theirs * 1000 / double(state.iterations());
    state.counters["words"] = double(words);
}

void BM_OcrPool(benchmark::State& state) {
    Fixture& f = fixture();
    const int pages = host::OcrChannel::pool().maxThreadCount();
    double oneByOne = 0;
    double together = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < pages; ++i) {
            if (!awaitAll({f.channel.invokeHost(ocrChannel::kRecognize, f.arguments)})) {
                state.SkipWithError("recognition failed");
                return;
            }
        }
        oneByOne += double(timer.nsecsElapsed()) / 1e9;
        timer.start();
        QList<QFuture<ChannelReply>> replies;
        for (int i = 0; i < pages; ++i)
            replies.append(f.channel.invokeHost(ocrChannel::kRecognize, f.arguments));
        if (!awaitAll(replies)) {
            state.SkipWithError("recognition failed");
            return;
        }
        together += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["pages"] = pages;
    state.counters["speedup"] = oneByOne / together;
    state.counters["one_by_one_ms"] = oneByOne * 1000 / double(state.iterations());
    state.counters["together_ms"] = together * 1000 / double(state.iterations());
}

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_OcrPageVsTesseractCommand)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_OcrPool)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum);

} // namespace
