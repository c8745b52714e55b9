// The encrypted database: how fast a watched query over the order book shows a write, compared
// with running the same SELECT directly through the SQLite C interface; and how long opening
// takes (probe connection plus worker connection), compared with one bare unlocked connection.
//
// Counters: "ratio" = our time / the baseline time measured in the same run.

#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/database/rows.h"
#include "support/in_memory_secret_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <sqlite3.h>

using namespace tervix;
using bench::await;

namespace {

// Names the same filter and order as the clause given to watchRows below; both must change
// together, or the baseline reads other rows than the watched query.
const QString boardQuery = QStringLiteral(
    "SELECT * FROM \"orders\" WHERE \"deleted_at\" IS NULL ORDER BY \"created_at\" DESC");

// The six order statuses as they are stored.
const QString statusNames[] = {QStringLiteral("inquiry"),    QStringLiteral("quote"),
                               QStringLiteral("inProgress"), QStringLiteral("done"),
                               QStringLiteral("delivered"),  QStringLiteral("invoiced")};

// Members are destroyed in reverse order, so dir, declared first, removes the files only after db
// is gone. The destructor closes db, which is why a benchmark that closes it itself assigns a
// reopened one before returning.
struct Fixture {
    QTemporaryDir dir;
    QString file;
    std::shared_ptr<testing::InMemorySecretStore> store =
        std::make_shared<testing::InMemorySecretStore>();
    std::shared_ptr<AppDatabase> db;

    explicit Fixture(int orders) {
        file = dir.filePath(QStringLiteral("daten.db"));
        db = await(openEncryptedDatabase(file, store));
        // One transaction holds every insert, so filling 50,000 orders costs one commit and not
        // one per row.
        await(db->transaction([orders](SqlConnection& c) {
            // The fixed offset of one hour keeps the instants independent of the machine's time
            // zone. Orders lie a minute apart, so no two share a created_at and the descending
            // order has no ties.
            const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::OffsetFromUTC, 3600);
            for (int i = 0; i < orders; ++i) {
                const QDateTime at = start.addSecs(i * 60);
                // Six padded digits: i = 7 gives "order-000007" with quantity 1 + 7 % 30 = 8, the
                // row that the write benchmark updates. That benchmark therefore needs at least
                // eight orders.
                OrdersCompanion o = OrdersCompanion::insert(
                    QStringLiteral("order-%1").arg(i, 6, 10, QLatin1Char('0')), at, at,
                    QStringLiteral("Kunde %1").arg(i % 50), QStringLiteral("Teil %1").arg(i % 400),
                    1 + i % 30, statusNames[i % 6]);
                o.drawingNumber = std::optional<QString>(QStringLiteral("Z-%1").arg(i));
                o.material = std::optional<QString>(QStringLiteral("S235"));
                o.dueDate = std::optional<QString>(QStringLiteral("2025-06-01"));
                ordersTable.insert(c, o);
            }
        }));
    }
    ~Fixture() { await(db->close()); }
};

// The same SELECT on a bare connection: step every row and read every column.
double directSelectSeconds(sqlite3* handle) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = boardQuery.toUtf8();
    sqlite3_prepare_v2(handle, sql.constData(), -1, &statement, nullptr);
    const int columns = sqlite3_column_count(statement);
    qint64 checksum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            // The type is asked before the value is read, because SQLite leaves it undefined after
            // a conversion. The text "S235" adds 4 bytes + 1 = 5 to the checksum; a NULL adds 0.
            if (sqlite3_column_type(statement, i) == SQLITE_INTEGER)
                checksum += sqlite3_column_int64(statement, i);
            else
                checksum += sqlite3_column_bytes(statement, i) +
                            (sqlite3_column_text(statement, i) != nullptr);
        }
    }
    sqlite3_finalize(statement);
    // Uses the checksum, so that the compiler can't drop the column reads.
    benchmark::DoNotOptimize(checksum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round times one write through the program's database until the watched query reports a
// change, then times the direct SELECT on a second connection to the same file.
void BM_WatchedOrdersWriteToEmission(benchmark::State& state) {
    const int orders = int(state.range(0));
    Fixture fixture(orders);
    auto watch = fixture.db->watchRows(
        ordersTable, QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"created_at\" DESC"));
    int emissions = 0;
    QObject::connect(watch.get(), &WatchedQueryBase::changed, [&] { ++emissions; });
    // Waits for the first result, which would otherwise be taken for the answer to the first timed
    // write.
    while (emissions == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);

    sqlite3* raw = nullptr;
    const QByteArray path = fixture.file.toUtf8();
    sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The key comes from the store the fixture opened the database with, so both connections
    // unlock the same file.
    unlockDatabase(raw, hexKey(fixture.store->values.value(QStringLiteral("database-key"))));

    double ours = 0, baseline = 0;
    int round = 0;
    for (auto _ : state) {
        // Read before the write is issued, so that a change reported at any later moment ends the
        // wait.
        const int before = emissions;
        const auto start = std::chrono::steady_clock::now();
        // The quantity runs from 1 to 30 and starts again: round 0 writes 1 over the initial 8,
        // round 29 writes 30, round 30 writes 1. Every write thus alters the row.
        fixture.db->customStatement(
            QStringLiteral("UPDATE \"orders\" SET \"quantity\" = ? WHERE \"id\" = ?"),
            {qint64(round++ % 30 + 1), QStringLiteral("order-000007")});
        // Without a waiting flag processEvents returns when nothing is pending, so this polls and
        // adds no sleep to the measured time.
        while (emissions == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ours += seconds;
        // Runs after the iteration's time is set, so it counts for the baseline alone.
        baseline += directSelectSeconds(raw);
    }
    sqlite3_close_v2(raw);
    // The updates touch only the quantity, so every order must still pass the filter.
    if (watch->value()->size() != orders)
        state.SkipWithError("watched query lost rows");
    state.counters["direct_ms"] = benchmark::Counter(1000 * baseline / double(state.iterations()));
    // A ratio of the two sums, not a mean of ratios: 3 s against 2 s gives 1.5 whatever the number
    // of iterations.
    state.counters["ratio"] = benchmark::Counter(ours / baseline);
}
BENCHMARK(BM_WatchedOrdersWriteToEmission)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OpenDatabase(benchmark::State& state) {
    Fixture fixture(100);
    double ours = 0, baseline = 0;
    const QByteArray hex = hexKey(fixture.store->values.value(QStringLiteral("database-key")));
    const QByteArray path = fixture.file.toUtf8();
    // The fixture's own connections are closed first, so that the timed openings don't run beside
    // them.
    await(fixture.db->close());
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto db = await(openEncryptedDatabase(fixture.file, fixture.store));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ours += seconds;
        // Closed outside our time and awaited, so that the bare connection below doesn't overlap
        // with this one.
        await(db->close());

        start = std::chrono::steady_clock::now();
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        unlockDatabase(raw, hex);
        sqlite3_close_v2(raw);
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Gives the fixture's destructor an open database to close again.
    fixture.db = await(openEncryptedDatabase(fixture.file, fixture.store));
    state.counters["one_connection_ms"] =
        benchmark::Counter(1000 * baseline / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(ours / baseline);
}
BENCHMARK(BM_OpenDatabase)->UseManualTime()->Unit(benchmark::kMillisecond);

// Unlocking an existing file as the program does (the page key derived here and given as a raw
// key) against the library deriving it from the key itself, in turns on the same file; both
// end with the same first read of the schema.
void BM_UnlockExistingFile(benchmark::State& state) {
    Fixture fixture(100);
    const QByteArray hex = hexKey(fixture.store->values.value(QStringLiteral("database-key")));
    const QByteArray path = fixture.file.toUtf8();
    await(fixture.db->close());
    // Opening and closing are the same for both sides and lie inside the time; only the unlock
    // step passed in differs.
    const auto timed = [&path](const std::function<void(sqlite3*)>& unlock) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        unlock(raw);
        sqlite3_close_v2(raw);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const QByteArray libraryKeying = "PRAGMA hexkey = '" + hex + "';";
    double ours = 0, library = 0;
    for (auto _ : state) {
        const double seconds = timed([&hex](sqlite3* raw) { unlockDatabase(raw, hex); });
        state.SetIterationTime(seconds);
        ours += seconds;
        library += timed([&libraryKeying](sqlite3* raw) {
            sqlite3_exec(raw, libraryKeying.constData(), nullptr, nullptr, nullptr);
            // SQLite reads the file lazily; this query makes it read the schema, and so use the
            // key, within the time.
            sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        });
    }
    fixture.db = await(openEncryptedDatabase(fixture.file, fixture.store));
    state.counters["library_ms"] = benchmark::Counter(1000 * library / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(ours / library);
}
// A fixed count: 20 pairs of unlocks, each side once per iteration.
BENCHMARK(BM_UnlockExistingFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

// The application object must exist before the benchmarks run, since they process events while
// waiting, and it outlives them all.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
