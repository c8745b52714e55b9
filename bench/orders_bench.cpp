// The order book on a real encrypted database:
//  - resolve of one new order against 5,000 customers with 200 parts each, beside the bare
//    reads that every resolve must make: the live customers, then the live parts of the one
//    customer (the schema has no index, so that is a scan of all parts). BM_BareResolveReads is
//    the baseline; BM_BareCustomerRead shows the customer part of it;
//  - linkUnlinkedOrders over 2,000 and 20,000 unlinked orders (compare the two times: n log n
//    growth would be about 13 times);
//  - one watchAll emission after a write with 10,000 orders, beside the bare query of the same
//    rows (BM_BareOrderQuery is the baseline).
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/uuid_v7.h"
#include "features/archive/data/archive_linker.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>

using namespace tervix;
using bench::await;

namespace {

// Thrown out of a transaction callback to make the transaction roll back, then caught just outside
// it, so the surrounding run() still ends normally. It carries no data because only its type
// matters to the catch.
struct Rollback {};

// Serves as the clock for the linker and the repository, so every iteration works with the same
// time and writes the same timestamps.
QDateTime fixedNow() {
    return QDateTime(QDate(2025, 3, 14), QTime(8, 0));
}

// The database file lies inside dir, so dir must outlive the returned pointer. Two calls with the
// same dir would name the same file.
std::shared_ptr<AppDatabase> openDatabase(QTemporaryDir& dir) {
    return std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("bench.db")),
                                         QByteArray(64, 'a'));
}

// 5,000 customers with 200 parts each.
struct Archive {
    // Declared before db because db's initializer uses it. Members are destroyed in reverse order,
    // so this reference to the database goes before the folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db = openDatabase(dir);
    Archive() {
        // One transaction holds all 1,005,000 inserts (5,000 customers and 5,000 × 200 parts).
        // Separate commits would make the setup far slower.
        await(db->transaction([](SqlConnection& c) {
            const QString now = QStringLiteral("2025-03-14T08:00:00.000 +01:00");
            for (int customer = 0; customer < 5000; ++customer) {
                // Kept in a variable because the 200 parts below refer to their customer by it.
                const QString id = newUuidV7();
                c.execute(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, "
                                         "name) VALUES (?, ?, ?, ?)"),
                          {id, now, now, QStringLiteral("Kunde %1 GmbH").arg(customer)});
                for (int part = 0; part < 200; ++part)
                    c.execute(QStringLiteral("INSERT INTO parts (id, created_at, updated_at, "
                                             "customer_id, name, drawing_number) VALUES "
                                             "(?, ?, ?, ?, ?, ?)"),
                              {newUuidV7(), now, now, id, QStringLiteral("Teil %1").arg(part),
                               QStringLiteral("Z-%1-%2").arg(customer).arg(part)});
            }
        }));
    }
    // Built on the first call and kept, since the benchmark library may enter a benchmark function
    // several times while it settles the iteration count. The benchmarks sharing it must leave its
    // rows unchanged.
    static Archive& shared() {
        static Archive archive;
        return archive;
    }
};

void BM_BareCustomerRead(benchmark::State& state) {
    auto db = Archive::shared().db;
    for (auto _ : state) {
        auto rows = await(db->run([](SqlConnection& c) {
            return c.select(
                QStringLiteral("SELECT id, name FROM customers WHERE deleted_at IS NULL"));
        }));
        benchmark::DoNotOptimize(rows);
    }
}

void BM_BareResolveReads(benchmark::State& state) {
    auto db = Archive::shared().db;
    for (auto _ : state) {
        auto rows = await(db->run([](SqlConnection& c) {
            auto customers =
                c.select(QStringLiteral("SELECT id, name FROM customers WHERE deleted_at IS NULL"));
            // The id comes from column 0 of the last customer row, matching the column order of
            // the first SELECT. back() needs at least one customer, which the filled archive
            // guarantees.
            return c.select(QStringLiteral("SELECT id, name, drawing_number, material FROM parts "
                                           "WHERE customer_id = ? AND deleted_at IS NULL"),
                            {customers.back().value(0)});
        }));
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ResolveNewOrder(benchmark::State& state) {
    auto db = Archive::shared().db;
    for (auto _ : state) {
        // A new part of an existing customer (the last in storage order); rolled back.
        await(db->run([](SqlConnection& c) {
            // The catch sits inside the run() callback, so the exception ends here and does not
            // travel on to await.
            try {
                c.transaction([](SqlConnection& t) {
                    // The name differs from the stored "Kunde 4999 GmbH" in case and leading
                    // spaces, so the lookup has to match it in spite of both. "NEU-1" fits none of
                    // the stored "Z-customer-part" numbers, so the part is new.
                    ArchiveLinker(t, fixedNow)
                        .resolve(QStringLiteral("  kunde 4999 gmbh"), QStringLiteral("NEU-1"),
                                 QStringLiteral("S355"), QStringLiteral("Neues Teil"));
                    // Without the rollback the first iteration would leave the part behind, and
                    // later ones would find it instead of creating it.
                    throw Rollback{};
                });
            } catch (const Rollback&) {
            }
        }));
    }
}

// A database of n unlinked orders of n / 10 customers, each with up to 5 parts.
std::shared_ptr<AppDatabase> unlinkedOrders(QTemporaryDir& dir, int n) {
    auto db = openDatabase(dir);
    await(db->transaction([n](SqlConnection& c) {
        const QDateTime start = fixedNow();
        for (int i = 0; i < n; ++i) {
            // Each order is one second older than the one before: i = 1 gives 07:59:59.000. The
            // creation times are therefore distinct and run backwards against insertion order.
            const QString created =
                QStringLiteral("%1 +01:00")
                    .arg(start.addSecs(-i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
            // n must be at least 10, or the divisor is zero. With n = 2000 there are 200
            // customers, so i = 3 and i = 203 both give "Kunde 3" and "Teil 3", and each customer
            // gets 10 orders.
            const int customer = i % (n / 10);
            c.execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, "
                                     "part_name, drawing_number, quantity, material, status) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 1, 'S355', 'inquiry')"),
                      {newUuidV7(), created, created, QStringLiteral("Kunde %1").arg(customer),
                       QStringLiteral("Teil %1").arg(i % 5),
                       QStringLiteral("Z-%1-%2").arg(customer).arg(i % 5)});
        }
    }));
    return db;
}

void BM_LinkUnlinkedOrders(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = unlinkedOrders(dir, int(state.range(0)));
    for (auto _ : state) {
        await(db->run([](SqlConnection& c) {
            try {
                c.transaction([](SqlConnection& t) {
                    // Rolling back after this call leaves the orders unlinked, so each iteration
                    // links the full n again.
                    orderSql::linkUnlinkedOrders(t, fixedNow);
                    throw Rollback{};
                });
            } catch (const Rollback&) {
            }
        }));
    }
    state.SetComplexityN(state.range(0));
    // Waits for the close while the folder still exists; dir removes it when the function returns.
    await(db->close());
}

// 10,000 live orders.
struct Book {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db = openDatabase(dir);
    // Declared after db because it is constructed from it.
    SqlOrderRepository repository{db, fixedNow};
    Book() {
        await(db->transaction([](SqlConnection& c) {
            for (int i = 0; i < 10000; ++i) {
                Order order;
                order.id = newUuidV7();
                order.customer = QStringLiteral("Kunde %1").arg(i % 300);
                order.partName = QStringLiteral("Teil %1").arg(i);
                order.drawingNumber = QStringLiteral("Z-%1").arg(i);
                order.quantity = 1 + i % 50;
                order.material = QStringLiteral("1.4301");
                // The due dates repeat every 90 orders, from 1 March to 29 May 2025.
                order.dueDate = QDate(2025, 3, 1).addDays(i % 90);
                order.status = OrderStatus(i % 6);
                order.createdAt = fixedNow();
                order.updatedAt = fixedNow();
                orderSql::insert(c, order);
            }
        }));
    }
    static Book& shared() {
        static Book book;
        return book;
    }
};

void BM_BareOrderQuery(benchmark::State& state) {
    auto db = Book::shared().db;
    for (auto _ : state) {
        auto rows =
            await(db->select(QStringLiteral("SELECT * FROM orders WHERE deleted_at IS NULL")));
        benchmark::DoNotOptimize(rows);
    }
}

void BM_WatchAllEmission(benchmark::State& state) {
    Book& book = Book::shared();
    auto stream = book.repository.watchAll();
    // Counts the emissions; the loops below compare it to learn that a new list has arrived.
    int emissions = 0;
    QObject::connect(stream.get(), &OrderListStream::changed, [&] { ++emissions; });
    // The first emission is waited for before timing starts, so it cannot be mistaken for the
    // answer to the first write.
    while (emissions == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    int quantity = 0;
    for (auto _ : state) {
        // Read before the write, so that its emission cannot slip in unnoticed.
        const int before = emissions;
        // The rising quantity makes every write a real change to one row, while the number of
        // orders stays at 10,000. The measured time runs from here until the emission arrives
        // through the event loop.
        book.db->execute(QStringLiteral("UPDATE orders SET quantity = ? WHERE rowid = 1"),
                         {++quantity});
        while (emissions == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

BENCHMARK(BM_BareCustomerRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareResolveReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveNewOrder)->Unit(benchmark::kMillisecond);
// Ten times the orders under n log n growth gives 10 × ln 20000 / ln 2000 ≈ 13.0. The iteration
// count is fixed at three for both sizes.
BENCHMARK(BM_LinkUnlinkedOrders)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BareOrderQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchAllEmission)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // As the program runs: the zone named once, so local times do not re-read the zone file.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Must exist before the benchmarks run, because they wait for results by processing its
    // events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
