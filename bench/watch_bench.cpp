// The watched order list on a real encrypted database, at 10,000 and 50,000 live orders:
//  - BM_WatchAllEmission: a new watchAll() until its first list, against the bare read of the
//    same rows through the SQLite C interface into plain structs on a second connection with
//    the same page-cache setting. The two alternate round by round in one run.
//  - BM_WatchAllEdit: one edit of one order until watchAll() shows it; the aim is one 60 Hz
//    frame at 10,000 orders.
//
// Counters: "ratio_min" / "ratio_median" over the rounds; for the edit the ratio is the time
// over one frame (16 ms).

#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/uuid_v7.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace tervix;

namespace {

using Clock = std::chrono::steady_clock;

template <typename T> T await(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QDateTime fixedNow() {
    return QDateTime(QDate(2025, 3, 14), QTime(8, 0));
}

const QByteArray benchKey(64, 'a');

struct Book {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("bench.db"));
    std::shared_ptr<AppDatabase> db = std::make_shared<AppDatabase>(file, benchKey);
    SqlOrderRepository repository{db, fixedNow};
    QStringList ids;

    explicit Book(int orders) {
        ids = await(db->transaction([orders](SqlConnection& c) {
            QStringList made;
            for (int i = 0; i < orders; ++i) {
                Order order;
                order.id = newUuidV7();
                order.customer = QStringLiteral("Kunde %1 GmbH").arg(i % 300);
                order.partName = QStringLiteral("Flansch %1").arg(i);
                order.drawingNumber = QStringLiteral("Z-%1").arg(i);
                order.quantity = 1 + i % 50;
                order.material = QStringLiteral("1.4301");
                order.dueDate = QDate(2025, 3, 1).addDays(i % 90);
                order.status = OrderStatus(i % 6);
                order.createdAt = fixedNow().addSecs(i);
                order.updatedAt = fixedNow().addSecs(i);
                order.notes = QStringLiteral("Entgraten, Kanten brechen");
                orderSql::insert(c, order);
                made.append(order.id);
            }
            return made;
        }));
    }
};

// One order as plain data: what the bare read fills.
struct PlainOrder {
    std::string id, createdAt, updatedAt, deletedAt, customer, partName, drawingNumber;
    std::int64_t quantity = 0;
    std::string material, dueDate, status, customerId, partId;
    std::int64_t unitPriceCents = 0;
    std::string sourceMailId, notes;
};

struct BareConnection {
    sqlite3* handle = nullptr;
    explicit BareConnection(const QString& file) {
        const QByteArray path = file.toUtf8();
        sqlite3_open_v2(path.constData(), &handle, SQLITE_OPEN_READWRITE, nullptr);
        unlockDatabase(handle, benchKey);
        sqlite3_exec(handle, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    }
    ~BareConnection() { sqlite3_close_v2(handle); }

    std::vector<PlainOrder> read() const {
        std::vector<PlainOrder> orders;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "SELECT * FROM orders WHERE deleted_at IS NULL", -1, &statement,
                           nullptr);
        // Column positions by name, found once.
        const int count = sqlite3_column_count(statement);
        const auto at = [&](const char* name) {
            for (int i = 0; i < count; ++i)
                if (std::string(sqlite3_column_name(statement, i)) == name)
                    return i;
            return -1;
        };
        const int id = at("id"), createdAt = at("created_at"), updatedAt = at("updated_at"),
                  deletedAt = at("deleted_at"), customer = at("customer"),
                  partName = at("part_name"), drawingNumber = at("drawing_number"),
                  quantity = at("quantity"), material = at("material"), dueDate = at("due_date"),
                  status = at("status"), customerId = at("customer_id"), partId = at("part_id"),
                  unitPriceCents = at("unit_price_cents"), sourceMailId = at("source_mail_id"),
                  notes = at("notes");
        const auto text = [&](int i) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            return data ? std::string(data, size_t(sqlite3_column_bytes(statement, i)))
                        : std::string();
        };
        while (sqlite3_step(statement) == SQLITE_ROW) {
            PlainOrder o;
            o.id = text(id);
            o.createdAt = text(createdAt);
            o.updatedAt = text(updatedAt);
            o.deletedAt = text(deletedAt);
            o.customer = text(customer);
            o.partName = text(partName);
            o.drawingNumber = text(drawingNumber);
            o.quantity = sqlite3_column_int64(statement, quantity);
            o.material = text(material);
            o.dueDate = text(dueDate);
            o.status = text(status);
            o.customerId = text(customerId);
            o.partId = text(partId);
            o.unitPriceCents = sqlite3_column_int64(statement, unitPriceCents);
            o.sourceMailId = text(sourceMailId);
            o.notes = text(notes);
            orders.push_back(std::move(o));
        }
        sqlite3_finalize(statement);
        return orders;
    }
};

void setRatios(benchmark::State& state, std::vector<double> ratios) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["rounds"] = double(ratios.size());
}

void BM_WatchAllEmission(benchmark::State& state) {
    Book book(int(state.range(0)));
    const BareConnection bare(book.file);
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = Clock::now();
        auto stream = book.repository.watchAll();
        while (!stream->current())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ours = secondsSince(start);
        state.SetIterationTime(ours);
        if (stream->current()->size() != book.ids.size())
            state.SkipWithError("the watched list lost orders");

        start = Clock::now();
        const auto plain = bare.read();
        const double baseline = secondsSince(start);
        if (plain.size() != size_t(book.ids.size()))
            state.SkipWithError("the bare read lost orders");
        ratios.push_back(ours / baseline);
    }
    setRatios(state, ratios);
}
BENCHMARK(BM_WatchAllEmission)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_WatchAllEdit(benchmark::State& state) {
    Book book(int(state.range(0)));
    auto stream = book.repository.watchAll();
    int emissions = 0;
    QObject::connect(stream.get(), &OrderListStream::changed, [&] { ++emissions; });
    while (emissions == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const QString edited = book.ids.at(book.ids.size() / 2);
    int status = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const int before = emissions;
        const auto start = Clock::now();
        book.repository.setStatus(edited, OrderStatus(++status % 6));
        while (emissions == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        ratios.push_back(seconds / 0.016);
    }
    const auto it = std::find_if(stream->current()->cbegin(), stream->current()->cend(),
                                 [&](const Order& o) { return o.id == edited; });
    if (it == stream->current()->cend() || it->status != OrderStatus(status % 6))
        state.SkipWithError("the edit did not reach the list");
    setRatios(state, ratios);
}
BENCHMARK(BM_WatchAllEdit)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // As the program runs: the zone named once, so local times do not re-read the zone file.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
