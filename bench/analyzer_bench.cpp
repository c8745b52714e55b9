// One recognition run of the mail analyzer over 200 stored mails with 400 text-layer drawings
// against the local recognition service on loopback: read every drawing out of the file vault,
// send every mail and store every answer. Compared with the same work done directly (the vault
// reads, the drawing reader and the service calls, one after the other, without the database
// steps of the pipeline). Each iteration runs both, the direct work first; "vs_direct" is the
// analyzer's time over the direct time, "ms_per_mail" the analyzer's time per mail, and
// "peak_rss_mb" the process's peak resident memory after the runs.

#include "bench_support.h"
#include "core/clock.h"
#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/database/rows.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/drawings/data/pdf_drawing_reader.h"
#include "features/drawings/data/pdf_engine.h"
#include "features/drawings/drawing_fixtures.h"
#include "features/orders/data/order_repository.h"
#include "features/recognition/data/mail_analyzer.h"
#include "features/recognition/recognition_test_server.h"

#include <QApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace tervix;

// With two drawings per mail this makes the 400 drawings.
constexpr int kMails = 200;

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Reads the VmHWM line of Linux's process status, given in kB: "VmHWM: 204800 kB" loses its
// six-character label and yields 200. The mark never falls by itself, so it also covers the
// seeding and any earlier repetition. Without such a line the result is 0.
double peakRssMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

QDateTime systemTime() {
    return QDateTime::currentDateTimeUtc();
}

void BM_AnalyzerRun(benchmark::State& state) {
    QTemporaryDir dir;
    // Every call starts with an empty database under a fresh random key. The directory is declared
    // first, so it is removed after the objects that use it.
    auto database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("daten.db")),
                                                  hexKey(randomKey()));
    auto vault = std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(database),
                                             dir.filePath(QStringLiteral("dateien")), &systemTime);
    auto reader = std::make_shared<PdfDrawingReader>(PdfEngine::instance());
    MailAnalyzer analyzer(database, vault,
                          std::make_shared<SqlOrderRepository>(database, &systemTime), &systemTime,
                          reader);
    tervix::testing::RecognitionTestServer server;
    auto http = std::make_shared<QNetworkAccessManager>();
    const ServerRecognizer recognizer(http, serverUri(server.address()), QStringLiteral("token"));

    // What the direct run needs to read a drawing back from the vault; the bytes themselves are
    // not kept, so both runs have to fetch them.
    struct Stored {
        QString id;
        QString fileName;
    };
    QList<Stored> drawings;
    QList<OutgoingMail> outgoing;
    const QDateTime at = systemTime();
    for (int m = 0; m < kMails; ++m) {
        const QString mailId = QStringLiteral("mail-%1").arg(m);
        const QString subject = QStringLiteral("Bestellung %1").arg(m);
        const QString body = QStringLiteral("Guten Tag,\nbitte liefern Sie je 4 Stück nach den "
                                            "beiliegenden Zeichnungen bis Ende des Monats.\n"
                                            "Mit freundlichen Grüßen\nEinkauf");
        // Each mail gets its own second and its own closing number, m + 1, so no two rows are
        // alike in these.
        bench::awaitAsleep(database->insert(
            mailsTable,
            MailsCompanion::insert(mailId, at, at, QStringLiteral("a@b.de"), subject, at.addSecs(m),
                                   body, QStringLiteral("open"), 1, m + 1)));
        // Prepared here, outside the measured time, so the direct run pays only for the service
        // call. Quoted replies are removed before the limit applies, so they use up none of it.
        outgoing.append({subject, limitOutgoingText(withoutQuotedReplies(body))});
        for (int d = 0; d < 2; ++d) {
            const QString id = QStringLiteral("att-%1-%2").arg(m).arg(d);
            const QString fileName = QStringLiteral("Zeichnung %1-%2.pdf").arg(m).arg(d);
            // The drawing number differs for every file, for example 4711-7-1 for the second
            // drawing of mail 7, so no two PDFs have the same content.
            const QByteArray pdf = tervix::testing::textDrawing(
                {QStringLiteral("4711-%1-%2").arg(m).arg(d), QStringLiteral("Flansch %1").arg(d),
                 QStringLiteral("1.4301")});
            bench::awaitAsleep(database->insert(
                mailAttachmentsTable,
                MailAttachmentsCompanion::insert(id, at, at, mailId, fileName,
                                                 QStringLiteral("application/pdf"), pdf.size(),
                                                 QStringLiteral("x"))));
            // The file is stored under the id of its attachment row, which ties the two together.
            bench::awaitAsleep(vault->storeBlob(id, pdf));
            drawings.append({id, fileName});
        }
    }

    double direct = 0;
    double pipeline = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Puts every mail back to pending and clears the pages read from the drawings, so the
        // analyzer has the full work before it in each iteration. The timer is paused meanwhile.
        bench::awaitAsleep(database->customStatement(
            QStringLiteral("UPDATE mails SET analysis_state = 'pending', analysis = NULL")));
        bench::awaitAsleep(database->customStatement(
            QStringLiteral("UPDATE mail_attachments SET drawing_pages = NULL")));
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        // Strictly one after the other: each drawing is read from the vault and parsed before the
        // next begins, and the mails follow once all drawings are done.
        for (const Stored& drawing : drawings)
            benchmark::DoNotOptimize(bench::awaitAsleep(
                reader->read(bench::awaitAsleep(vault->readBlob(drawing.id, drawing.fileName)))));
        for (const OutgoingMail& mail : outgoing)
            benchmark::DoNotOptimize(bench::awaitAsleep(recognizer.recognize(mail, systemTime())));
        direct += seconds(start);

        start = std::chrono::steady_clock::now();
        const int evaluated = bench::awaitAsleep(analyzer.analyzePending(recognizer));
        pipeline += seconds(start);
        // A run that left mails out would look faster than it is, so its figures are given up for
        // an error.
        if (evaluated != kMails) {
            state.SkipWithError("not every mail was evaluated");
            return;
        }
    }
    state.counters["vs_direct"] = pipeline / direct;
    state.counters["ms_per_mail"] = pipeline * 1000 / double(state.iterations()) / kMails;
    state.counters["peak_rss_mb"] = peakRssMiB();
    // Waits for the close, since the temporary directory with the database file is deleted when
    // this function ends.
    bench::awaitAsleep(database->close());
}

// Needs at least one value; the five repetitions below supply them. The library applies it to the
// times and to each counter separately, so the smallest ratio and the smallest time may come from
// different repetitions.
double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// One iteration already covers all the mails. Each repetition calls the function anew and so seeds
// its own database, vault and server.
BENCHMARK(BM_AnalyzerRun)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum);

} // namespace
