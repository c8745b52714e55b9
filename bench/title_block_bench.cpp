// Reading the title block of a text-layer A3 drawing: open the PDF, take the words of its page
// with their boxes, join them and find drawing number, part name and material. Compared with
// poppler's `pdftotext -bbox-layout` on the same page, which only writes the words with their
// boxes. Each iteration runs both, one after the other; "vs_pdftotext" is our time over
// pdftotext's over all iterations of a repetition.

#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"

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

namespace {

using namespace tervix;

// An A3 landscape drawing as a CAD export has it: a frame, 24 part views with dimensions and
// notes (about 400 words) and a title block with its labels and values.
QByteArray a3Drawing() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF());
    writer.setPageSize(QPageSize(QPageSize::A3));
    writer.setPageOrientation(QPageLayout::Landscape);
    QPainter p(&writer);
    p.setPen(QPen(Qt::black, 1.2));
    p.drawRect(QRectF(20, 20, 1150, 801));
    const QRectF block(800, 700, 370, 121);
    p.drawRect(block);
    p.setFont(QFont(QStringLiteral("Noto Sans"), 7));
    const QStringList labels{QStringLiteral("Benennung"),  QStringLiteral("Zeichnungsnummer"),
                             QStringLiteral("Werkstoff"),  QStringLiteral("Maßstab"),
                             QStringLiteral("Gezeichnet"), QStringLiteral("Blatt")};
    const QStringList values{QStringLiteral("Lagerflansch"),
                             QStringLiteral("MM-4711-02"),
                             QStringLiteral("1.4301"),
                             QStringLiteral("1:2"),
                             QStringLiteral("12.03.2024 K. Berger"),
                             QStringLiteral("1 von 1")};
    for (int i = 0; i < labels.size(); ++i) {
        p.drawLine(QLineF(block.left(), block.top() + i * 20, block.right(), block.top() + i * 20));
        p.drawText(QPointF(block.left() + 6, block.top() + 14 + i * 20), labels[i]);
        p.drawText(QPointF(block.left() + 130, block.top() + 14 + i * 20), values[i]);
    }
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 6; ++col) {
            const QPointF c(110 + col * 120, 110 + row * 150);
            p.setPen(QPen(Qt::black, 0.7));
            p.drawEllipse(c, 45, 45);
            p.drawEllipse(c, 15, 15);
            p.setPen(QPen(Qt::black, 0.3));
            p.drawText(c + QPointF(-20, 62), QStringLiteral("Ø90 H7"));
            p.drawText(c + QPointF(-30, -52), QStringLiteral("6x M8 Tiefe 12"));
            p.drawText(c + QPointF(20, 30), QStringLiteral("R 4,5 ±0,1"));
            p.drawText(c + QPointF(-50, 75),
                       QStringLiteral("Ansicht %1: Kanten gebrochen 0,5 x 45°").arg(row * 6 + col));
        }
    }
    p.end();
    return bytes;
}

// pdftotext with word boxes on page 1, the time of one run.
double pdftotextSeconds(const QString& pdf, const QString& out) {
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-bbox-layout"), QStringLiteral("-f"), QStringLiteral("1"),
                   QStringLiteral("-l"), QStringLiteral("1"), pdf, out});
    process.waitForFinished(60000);
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_TitleBlockVsPdftotext(benchmark::State& state) {
    const QByteArray pdf = a3Drawing();
    QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/a3.pdf");
    QFile written(file);
    written.open(QIODevice::WriteOnly);
    written.write(pdf);
    written.close();
    const QString html = folder.path() + QStringLiteral("/a3.html");
    PdfDrawingReader reader(PdfEngine::instance());
    // Both warm: the library loaded, the program's files in the page cache.
    for (QFuture<QList<DrawingPage>> warm = reader.read(pdf); !warm.isFinished();)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    pdftotextSeconds(file, html);

    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QFuture<QList<DrawingPage>> reading = reader.read(pdf);
        // The read continues on the UI thread between its worker steps.
        while (!reading.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ours += double(timer.nsecsElapsed()) / 1e9;
        const QList<DrawingPage> pages = reading.result();
        if (pages.size() != 1 || pages[0].drawingNumber != QStringLiteral("MM-4711-02")) {
            state.SkipWithError("the title block was not read");
            return;
        }
        theirs += pdftotextSeconds(file, html);
    }
    state.counters["vs_pdftotext"] = ours / theirs;
    state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
    state.counters["pdftotext_ms"] = theirs * 1000 / double(state.iterations());
}

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_TitleBlockVsPdftotext)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum);

} // namespace
