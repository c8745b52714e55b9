// The hand-over record as the board sees it: the time from recording one hand-over (its
// encrypted write included) to the new map of the latest hand-over per order, compared with
// running the record's SELECT directly through the SQLite C interface on the same file; the two
// are measured in turn, one after the other in every iteration.
//
// Counters: "ratio" = our time / the baseline time measured in the same run.

#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/database/rows.h"
#include "features/accounting/data/accounting_service.h"
#include "support/in_memory_secret_store.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sqlite3.h>

using namespace tervix;
using bench::await;

namespace {

// Pads the number to six digits, so 7 gives "order-000007". The fixture and the measured loop both
// build their ids here, which is how a new hand-over meets a seeded order.
QString orderId(int i) {
    return QStringLiteral("order-%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Every order handed over once; the record holds one row per order.
struct Fixture {
    // Declared before the database, so it is destroyed after it: the directory goes only once the
    // database object held here has been released.
    QTemporaryDir dir;
    QString file;
    std::shared_ptr<testing::InMemorySecretStore> store =
        std::make_shared<testing::InMemorySecretStore>();
    std::shared_ptr<AppDatabase> db;

    explicit Fixture(int orders) {
        file = dir.filePath(QStringLiteral("daten.db"));
        db = await(openEncryptedDatabase(file, store));
        // All rows go in within one transaction, two inserts per order, instead of one commit per
        // row.
        await(db->transaction([orders](SqlConnection& c) {
            const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::OffsetFromUTC, 3600);
            for (int i = 0; i < orders; ++i) {
                // One minute apart, so order 1 is stamped 08:01 and no two seeded exports share a
                // creation time.
                const QDateTime at = start.addSecs(i * 60);
                ordersTable.insert(
                    c, OrdersCompanion::insert(
                           orderId(i), at, at, QStringLiteral("Kunde %1").arg(i % 50),
                           QStringLiteral("Teil %1").arg(i), 2, QStringLiteral("invoiced")));
                invoiceExportsTable.insert(
                    c, InvoiceExportsCompanion::insert(QStringLiteral("export-%1").arg(i), at, at,
                                                       orderId(i), QStringLiteral("sevdesk")));
            }
        }));
    }
    ~Fixture() { await(db->close()); }
};

const QByteArray recordQuery = "SELECT * FROM \"invoice_exports\" WHERE \"deleted_at\" IS NULL "
                               "ORDER BY \"created_at\" ASC";

// Times the whole life of the statement, from preparing to finalizing, so the baseline also pays
// for compiling the SQL.
double directSelectSeconds(sqlite3* handle) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, recordQuery.constData(), -1, &statement, nullptr);
    const int columns = sqlite3_column_count(statement);
    qint64 checksum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Asking for the text and length of every column makes SQLite produce each value; a NULL
        // column adds 0. The sum only keeps this work from being optimized away.
        for (int i = 0; i < columns; ++i)
            checksum +=
                sqlite3_column_bytes(statement, i) + (sqlite3_column_text(statement, i) != nullptr);
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(checksum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HandOverToExportMap(benchmark::State& state) {
    const int orders = int(state.range(0));
    Fixture fixture(orders);
    // The service's clock reads this variable by reference, so moving it on in the loop moves the
    // service's time. It must outlive the service and is therefore declared first.
    QDateTime now(QDate(2025, 6, 1), QTime(9, 0));
    auto service = std::make_shared<AccountingService>(fixture.db, fixture.store,
                                                       std::make_shared<QNetworkAccessManager>(),
                                                       [&now] { return now; });
    const auto stream = service->watchExports();
    int emissions = stream->current() ? 1 : 0;
    QObject::connect(stream.get(), &InvoiceExportStream::changed, [&] { ++emissions; });
    // The loop below dereferences the current map, so a first one must have arrived, either
    // already present or signalled.
    while (emissions == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);

    sqlite3* raw = nullptr;
    const QByteArray path = fixture.file.toUtf8();
    sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // This second connection needs the same key as the fixture's database, taken from the store,
    // before it can read the encrypted file.
    unlockDatabase(raw, hexKey(fixture.store->values.value(QStringLiteral("database-key"))));

    double ours = 0, baseline = 0;
    int round = 0;
    for (auto _ : state) {
        // Goes round the orders: with 10000 of them, iteration 10000 is back at order 0.
        const QString id = orderId(round++ % orders);
        const InvoiceDraft draft(QStringLiteral("Kunde"), now.date(), now.date(),
                                 {{QStringLiteral("Teil"), QString(), 1, 100}}, TaxMode::standard,
                                 {id});
        now = now.addSecs(60);
        const int before = emissions;
        const auto start = std::chrono::steady_clock::now();
        service->recordExport(draft, AccountingTarget::other);
        // Both conditions are needed. A new map might not hold this hand-over yet, and from the
        // second round on the order's target is already "other", so only the count shows that a
        // new map came.
        while (emissions == before ||
               stream->current()->value(id).target != AccountingTarget::other)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Reports only the hand-over as the iteration's time; the direct SELECT runs afterwards
        // and enters just the counters.
        state.SetIterationTime(seconds);
        ours += seconds;
        baseline += directSelectSeconds(raw);
    }
    sqlite3_close_v2(raw);
    // Each recording concerns an order that is already in the map, so its size must stay at the
    // seeded number.
    if (stream->current()->size() != orders)
        state.SkipWithError("the map lost orders");
    // Mean per iteration: 0.5 s of baseline over 10 iterations gives 50 ms. The ratio divides the
    // two totals instead, so slow iterations weigh more.
    state.counters["direct_ms"] = benchmark::Counter(1000 * baseline / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(ours / baseline);
}
BENCHMARK(BM_HandOverToExportMap)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The waits run the Qt event loop, which needs an application object before the first
    // benchmark starts.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
