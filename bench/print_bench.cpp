// Rasterising printed pages: the order sheet at 300 dpi and one A3 drawing page at 240 dpi.
// The drawing page is compared with poppler's pdftoppm rendering the same page at the same
// resolution in the same run (counter "vs_pdftoppm": our time / pdftoppm's time).
//
// Peak memory: "raster_MB" is the page raster itself; "peak_rss_MB" the process's peak resident
// size after the benchmark.

#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"
#include "features/orders/print/order_sheet.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <sys/resource.h>

namespace {

using namespace tervix;

// The kernel keeps this value as a high-water mark that never falls within a process, so a later
// benchmark also reports the peak of an earlier one. RUSAGE_SELF leaves out child processes such
// as pdftoppm.
double peakRssMb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    // Linux gives ru_maxrss in KiB, so one division yields MiB.
    return double(usage.ru_maxrss) / 1024.0;
}

// An A3 landscape drawing: a frame, a title block, a grid of part outlines with holes,
// dimension lines and text, as a CAD export would have it.
QByteArray a3Drawing() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dpi one painter unit is one PDF point, and A3 landscape is about 1191 x 842 of them;
    // all coordinates below rely on that. Resolution and page layout have to be set before the
    // painter begins the first page.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF());
    writer.setPageSize(QPageSize(QPageSize::A3));
    writer.setPageOrientation(QPageLayout::Landscape);
    QPainter p(&writer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.2));
    p.drawRect(QRectF(20, 20, 1150, 801));
    p.drawRect(QRectF(800, 700, 370, 121));
    for (int i = 0; i < 6; ++i)
        p.drawLine(QLineF(800, 700 + i * 20, 1170, 700 + i * 20));
    p.setFont(QFont(QStringLiteral("Noto Sans"), 8));
    p.drawText(QPointF(810, 715), QStringLiteral("Zeichnungsnummer MM-4711-02"));
    p.drawText(QPointF(810, 735), QStringLiteral("Benennung Lagerflansch"));
    p.drawText(QPointF(810, 755), QStringLiteral("Werkstoff 1.4301"));
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 6; ++col) {
            // Centres run from 110 to 710 across and from 110 to 560 down. The rightmost centre
            // line therefore ends at 765, clear of the title block that starts at 800.
            const QPointF c(110 + col * 120, 110 + row * 150);
            p.setPen(QPen(Qt::black, 0.7));
            p.drawEllipse(c, 45, 45);
            p.drawEllipse(c, 15, 15);
            for (int h = 0; h < 6; ++h) {
                // Six holes 60 degrees apart on a radius of 32: with their own radius of 4 they
                // lie between 28 and 36, inside the outline (45) and outside the bore (15).
                const double a = h * M_PI / 3;
                p.drawEllipse(c + QPointF(32 * std::cos(a), 32 * std::sin(a)), 4, 4);
            }
            p.setPen(QPen(Qt::black, 0.3, Qt::DashDotLine));
            p.drawLine(c - QPointF(55, 0), c + QPointF(55, 0));
            p.drawLine(c - QPointF(0, 55), c + QPointF(0, 55));
            p.setPen(QPen(Qt::black, 0.3));
            p.drawText(c + QPointF(-20, 62), QStringLiteral("Ø90 H7"));
        }
    }
    // Ending the painter completes the PDF in the buffer, so it has to come before the bytes are
    // returned.
    p.end();
    return bytes;
}

// All values, dates included, are fixed, so each run lays out the same content.
OrderSheet sampleSheet() {
    OrderSheet sheet;
    sheet.order.id = QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    sheet.order.customer = QStringLiteral("Müller Maschinenbau GmbH");
    sheet.order.partName = QStringLiteral("Lagerflansch");
    sheet.order.drawingNumber = QStringLiteral("MM-4711-02");
    sheet.order.quantity = 24;
    sheet.order.material = QStringLiteral("1.4301");
    sheet.order.dueDate = QDate(2026, 6, 3);
    sheet.order.createdAt = QDateTime(QDate(2026, 5, 12), QTime(9, 30));
    sheet.order.notes = QStringLiteral("Kanten brechen\nPrüfprotokoll beilegen");
    sheet.productName = QStringLiteral("Tervix");
    sheet.printedAt = QDateTime(QDate(2026, 5, 20), QTime(7, 45));
    sheet.partNotes = QStringLiteral("Gratfrei, Kanten 0,5 × 45°");
    sheet.ncPaths = {QStringLiteral("NC/Lagerflansch_OP1.nc"),
                     QStringLiteral("NC/Lagerflansch_OP2.nc")};
    return sheet;
}

void BM_OrderSheetAt300Dpi(benchmark::State& state) {
    // The sheet is painted once outside the loop, so the timing covers rasterising alone.
    const auto pages = paintOrderSheet(sampleSheet(), true);
    qint64 bytes = 0;
    for (auto _ : state) {
        const RasterImage raster = renderSheetPageNow(*pages.first(), 300);
        bytes = raster.pixels.size();
        benchmark::DoNotOptimize(raster.pixels.constData());
    }
    state.counters["raster_MB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = peakRssMb(RUSAGE_SELF);
}

// pdftoppm on the same page at the same resolution, the mean of a few runs, measured once.
double pdftoppmSeconds(const QString& pdf) {
    // The library may call a benchmark function several times while it looks for an iteration
    // count; the static keeps the baseline from being measured again. The first path passed
    // decides the value for the whole process.
    static double seconds = -1;
    if (seconds < 0) {
        QTemporaryDir out;
        const int runs = 5;
        QElapsedTimer timer;
        // The clock spans whole processes: start, reading the PDF, rendering and writing the
        // image. Five runs taking 2 s in total give 0.4 s.
        timer.start();
        for (int i = 0; i < runs; ++i) {
            QProcess process;
            process.start(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-r"), QStringLiteral("240"), QStringLiteral("-f"),
                           QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                           QStringLiteral("-singlefile"), pdf,
                           out.path() + QStringLiteral("/seite")});
            process.waitForFinished(120000);
        }
        seconds = double(timer.nsecsElapsed()) / 1e9 / runs;
    }
    return seconds;
}

void BM_A3DrawingPageAt240Dpi(benchmark::State& state) {
    const QByteArray pdf = a3Drawing();
    QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/a3.pdf");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(pdf);
    // Closing flushes the file before pdftoppm opens it; our reader gets the same bytes from
    // memory.
    out.close();
    PdfDrawingReader reader(PdfEngine::instance());
    const double baseline = pdftoppmSeconds(file);

    qint64 bytes = 0;
    QElapsedTimer timer;
    qint64 total = 0;
    for (auto _ : state) {
        timer.start();
        // The rendering is asynchronous, so the timer runs until the future has finished.
        QFuture<std::optional<RasterImage>> rendering = reader.renderPage(pdf, 0, 240);
        rendering.waitForFinished();
        total += timer.nsecsElapsed();
        const std::optional<RasterImage> raster = rendering.result();
        if (!raster) {
            state.SkipWithError("rendering failed");
            // Returning here leaves the counters unset, so no ratio is reported for a failed
            // rendering.
            return;
        }
        bytes = raster->pixels.size();
    }
    const double ours = double(total) / 1e9 / double(state.iterations());
    // Below 1 means faster than pdftoppm: 20 iterations in 2 s are 0.1 s each, which against a
    // baseline of 0.4 s gives 0.25.
    state.counters["vs_pdftoppm"] = ours / baseline;
    state.counters["pdftoppm_ms"] = baseline * 1000;
    state.counters["raster_MB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = peakRssMb(RUSAGE_SELF);
}

BENCHMARK(BM_OrderSheetAt300Dpi)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_A3DrawingPageAt240Dpi)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
