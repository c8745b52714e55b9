// Text recognition of a scanned A4 page at 300 dpi through the host's channel "app/ocr".
//
// BM_OcrPageVsTesseractInProcess: one page through the channel against Tesseract in this
// process on the benchmark's thread, its engine made and its models loaded once before anything
// is measured, reading the same page (already in grey) with the same languages, mode and
// resolution and giving its text: the fastest way to recognise the page on one thread. (The
// `tesseract` command would load the models again for every page.) Each iteration runs both;
// "vs_tesseract" is our time over Tesseract's over all iterations, "vs_tesseract_min" and
// "vs_tesseract_median" over the iterations' own ratios. Both run with OpenMP's parallel regions
// off, as the channel runs each image on one thread.
//
// BM_OcrPool: as many pages as the machine has cores, one after the other and then all at
// once; "speedup" is the time one after the other over the time all at once.

#include "bench_support.h"
#include "channels/ocr_channel.h"
#include "core/platform/channels/ocr_channel_protocol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <stdexcept>
#include <tesseract/baseapi.h>
#include <vector>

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

// Tesseract on this thread with its models loaded once, as the channel's engine does it.
class InProcessTesseract {
public:
    explicit InProcessTesseract(const QImage& page)
        : _grey(page.convertToFormat(QImage::Format_Grayscale8)) {
        // The channel turns OpenMP's parallel regions off on its threads; so does the baseline.
        using SetLevels = void (*)(int);
        if (auto set =
                reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
            set(0);
        const QByteArray data = host::OcrChannel::defaultDataPath().toLocal8Bit();
        if (_api.Init(data.constData(), "deu+eng", tesseract::OEM_LSTM_ONLY) != 0)
            throw std::runtime_error("Tesseract could not be started");
        _api.SetVariable("debug_file", "/dev/null");
        _api.SetPageSegMode(tesseract::PSM_AUTO);
    }
    ~InProcessTesseract() { _api.End(); }

    // Recognises the page; gives the length of its text (0 on a failure).
    qsizetype recognize() {
        _api.SetImage(_grey.constBits(), _grey.width(), _grey.height(), 1,
                      int(_grey.bytesPerLine()));
        _api.SetSourceResolution(300);
        if (_api.Recognize(nullptr) != 0)
            return 0;
        const std::unique_ptr<char[]> text(_api.GetUTF8Text());
        _api.Clear();
        return text ? qsizetype(std::strlen(text.get())) : 0;
    }

private:
    QImage _grey;
    tesseract::TessBaseAPI _api;
};

struct Fixture {
    QImage page = scannedPage();
    QVariantMap arguments = argumentsOf(page);
    MethodChannel channel{ocrChannel::kName};
    host::OcrChannel ocr{&channel};
    InProcessTesseract tesseract{page};

    Fixture() {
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

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void BM_OcrPageVsTesseractInProcess(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.tesseract.recognize() == 0) { // warm, and a check that the baseline reads the page
        state.SkipWithError("Tesseract read no text");
        return;
    }
    double ours = 0;
    double theirs = 0;
    std::vector<double> ratios;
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
        const double our = double(timer.nsecsElapsed()) / 1e9;
        words = reply.result().value.toList().size();
        timer.start();
        benchmark::DoNotOptimize(f.tesseract.recognize());
        const double their = double(timer.nsecsElapsed()) / 1e9;
        ours += our;
        theirs += their;
        ratios.push_back(our / their);
    }
    state.counters["vs_tesseract"] = ours / theirs;
    state.counters["vs_tesseract_min"] = minimum(ratios);
    state.counters["vs_tesseract_median"] = bench::median(ratios);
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

BENCHMARK(BM_OcrPageVsTesseractInProcess)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_OcrPool)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum);

} // namespace
