// The page "Kunden & Teile" of a large shop: 2,000 customers (two contacts each), 40,000 parts
// and 100,000 orders in the encrypted database.
//
// Per iteration, in this order:
//   reads  – the bare reads of the four tables (customers, contacts, parts, orders) into their
//            rows on the database worker, as the watched lists read them;
//   build  – buildArchive over the four lists with the search keys made, as the archive
//            provider does it on a worker;
//   frame  – what the UI thread does when the new archive arrives and the user types one more
//            letter: the archive set into the scope, the page refreshed with the present search,
//            then one keystroke of the search.
// Counters: "build_per_reads" = build time / reads time (aim ≤ 3); "frame_ms" and
// "frame_max_ms" = mean and longest frame in milliseconds (aim: inside a 60 Hz frame, 16 ms);
// "frame_per_16ms" = mean frame / 16.7 ms; "frame_cpu_ms" and "frame_cpu_max_ms" = the same in
// processor time of the UI thread, which a loaded machine does not stretch.

#include "core/database/app_database.h"
#include "core/database/rows.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "features/archive/archive_providers.h"
#include "features/archive/widgets/archive_page.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/orders/data/order_repository.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

using namespace tervix;

namespace {

constexpr int kCustomers = 2000;
constexpr int kParts = 40000;
constexpr int kOrders = 100000;

template <typename T> T wait(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The processor time this thread has used, in seconds: on a loaded machine the wall time of a
// frame also holds the time other processes had the core.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The rows, made by SQLite itself, one statement per table ($N: the numbers 0 … count-1, $AT:
// the creation time, $C and $P: the numbers of customers and parts).
void seed(AppDatabase& db) {
    const auto run = [&db](QString sql, int count) {
        sql.replace(QStringLiteral("$N"),
                    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                   "WHERE i < %1) ")
                        .arg(count - 1));
        sql.replace(QStringLiteral("$AT"), QStringLiteral("'2025-01-01T00:00:00.000Z'"));
        sql.replace(QStringLiteral("$C"), QString::number(kCustomers));
        sql.replace(QStringLiteral("$P"), QString::number(kParts));
        wait(db.customStatement(sql));
    };
    run(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name, customer_number, "
                       "city) $N SELECT printf('c%05d', i), $AT, $AT, printf('Kunde %d %s', i, "
                       "substr('MaschinenbauFeinwerktechnikHydraulik', 1 + i % 20, 12)), "
                       "printf('K-%05d', i), substr('MünchenAugsburgUlmStuttgart', 1 + i % 9, 6) "
                       "FROM n"),
        kCustomers);
    run(QStringLiteral("INSERT INTO customer_contacts (id, created_at, updated_at, customer_id, "
                       "name, email) $N SELECT printf('k%05d', i), $AT, $AT, printf('c%05d', i / "
                       "2), printf('Ansprechpartner %d', i), printf('p%d@beispiel.de', i) FROM n"),
        2 * kCustomers);
    run(QStringLiteral("INSERT INTO parts (id, created_at, updated_at, customer_id, name, "
                       "drawing_number, material) $N SELECT printf('p%06d', i), $AT, $AT, "
                       "printf('c%05d', i % $C), printf('Flansch DN%d', 10 + i % 90), "
                       "printf('Z-%06d', i), '1.4404' FROM n"),
        kParts);
    run(QStringLiteral(
            "INSERT INTO orders (id, created_at, updated_at, customer, part_name, drawing_number, "
            "quantity, status, customer_id, part_id) $N SELECT printf('o%06d', i), "
            "strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', printf('+%d minutes', i)), $AT, 'Kunde', "
            "'Teil', printf('Z-%06d', i % $P), 1 + i % 40, CASE i % 6 WHEN 0 THEN 'inquiry' WHEN 1 "
            "THEN 'quote' WHEN 2 THEN 'inProgress' WHEN 3 THEN 'done' WHEN 4 THEN 'delivered' ELSE "
            "'invoiced' END, printf('c%05d', (i % $P) % $C), printf('p%06d', i % $P) FROM n"),
        kOrders);
}

class NoDesktop : public AttachmentPlatform {
public:
    QFuture<void> openFile(const QString&) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> openLink(const QUrl&) override { return QtFuture::makeReadyFuture(); }
};

void ArchiveKeystroke(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("daten.db"));
    auto db = std::make_shared<AppDatabase>(file, QByteArray(64, 'a'));
    seed(*db);
    ProductInfo info;
    info.name = QStringLiteral("Quenlor Tervix");
    info.executableName = QStringLiteral("tervix-bench");
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
    Scope scope(std::vector<Override>{
        Override::value(databaseProvider, db), Override::value(databaseFileProvider, file),
        Override::value(clockProvider, Clock([now] { return now; })),
        Override::value(productInfoProvider, info),
        Override::value(attachmentPlatformProvider, std::static_pointer_cast<AttachmentPlatform>(
                                                        std::make_shared<NoDesktop>()))});
    ArchivePage page(scope);
    page.resize(1280, 800);
    page.show();
    while (!scope.read(archiveProvider).hasData())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (scope.read(archiveProvider).value().size() != kCustomers) {
        state.SkipWithError("archive not built");
        return;
    }
    const QList<Customer> customers = scope.read(customersProvider).value();
    const QList<Part> parts = scope.read(partsProvider).value();
    const QList<Order> orders = scope.read(ordersProvider).value();
    const QList<CustomerContact> contacts = scope.read(contactsProvider).value();
    QApplication::processEvents();

    // A user typing and correcting a search, one text per keystroke.
    const QStringList typed = {
        QStringLiteral("m"),   QStringLiteral("mü"),   QStringLiteral("mün"), QStringLiteral("mü"),
        QStringLiteral("z-0"), QStringLiteral("z-00"), QStringLiteral("z-0"), QString()};
    int k = 0;
    double reads = 0;
    double build = 0;
    double frames = 0;
    double longest = 0;
    double frameCpu = 0;
    double longestCpu = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const qsizetype read = wait(db->run([](SqlConnection& c) {
            return customersTable.select(c, QStringLiteral("WHERE deleted_at IS NULL")).size() +
                   customerContactsTable.select(c, QStringLiteral("WHERE deleted_at IS NULL"))
                       .size() +
                   partsTable.select(c, QStringLiteral("WHERE deleted_at IS NULL")).size() +
                   ordersTable.select(c, QStringLiteral("WHERE deleted_at IS NULL")).size();
        }));
        benchmark::DoNotOptimize(read);
        reads += seconds(start);

        start = std::chrono::steady_clock::now();
        QList<CustomerOverview> archive = buildArchive(contacts, customers, orders, parts);
        for (const CustomerOverview& customer : std::as_const(archive))
            customer.prepareSearch();
        build += seconds(start);

        start = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        scope.set(archiveProvider, AsyncValue<QList<CustomerOverview>>::data(std::move(archive)));
        page.setSearchText(typed[k++ % typed.size()]);
        const double frame = seconds(start);
        const double cpu = threadSeconds() - cpuStart;
        frames += frame;
        longest = std::max(longest, frame);
        frameCpu += cpu;
        longestCpu = std::max(longestCpu, cpu);
        state.SetIterationTime(frame);
        QApplication::processEvents();
    }
    const double n = double(state.iterations());
    state.counters["build_per_reads"] = build / reads;
    state.counters["frame_ms"] = frames / n * 1000;
    state.counters["frame_max_ms"] = longest * 1000;
    state.counters["frame_per_16ms"] = frames / n / (1.0 / 60);
    state.counters["frame_cpu_ms"] = frameCpu / n * 1000;
    state.counters["frame_cpu_max_ms"] = longestCpu * 1000;
    wait(db->close());
}

BENCHMARK(ArchiveKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(24);

} // namespace
