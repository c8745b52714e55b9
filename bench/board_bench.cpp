// One keystroke in the orders page's search: the summary line, the filter over every order and
// the re-layout of the six columns (only the cards in view get widgets), with 1,000 and 10,000
// orders. Compare the two cases with each other, measured in the same run.
//
// BM_ClearSearch: the whole orders page in the program's look on a real database with 10,000
// orders, a search typed, then cleared: the time from clearing the search field until the page
// has painted, over one 60 Hz frame (16 ms) as "ratio_min" / "ratio_median".

#include "bench_support.h"
#include "core/clock.h"
#include "core/database/app_database.h"
#include "core/platform/method_channel.h"
#include "core/preferences.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "design/theme_runtime.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/print/printer_platform.h"
#include "features/orders/widgets/board_model.h"
#include "features/orders/widgets/order_board.h"
#include "features/orders/widgets/orders_page.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

using namespace tervix;
using tervix::bench::kCustomers;
using tervix::bench::kMaterials;
using tervix::bench::kParts;

namespace {

QList<Order> makeOrders(int n) {
    QList<Order> orders;
    orders.reserve(n);
    const QDate start(2026, 11, 1);
    for (int i = 0; i < n; ++i) {
        Order o;
        o.id = QStringLiteral("order-%1").arg(i);
        o.customer = kCustomers[i % kCustomers.size()];
        o.partName = kParts[(i * 7) % kParts.size()] + QStringLiteral(" %1").arg(i % 97);
        if (i % 3 != 0)
            o.drawingNumber = QStringLiteral("ZN-%1").arg(1000 + i);
        o.quantity = 1 + i % 50;
        if (i % 4 != 0)
            o.material = kMaterials[i % kMaterials.size()];
        if (i % 5 != 0)
            o.dueDate = start.addDays(i % 120);
        o.status = allOrderStatuses()[std::size_t(i % kStatusCount)];
        orders.append(o);
    }
    return orders;
}

void keystroke(benchmark::State& state) {
    const int n = int(state.range(0));
    const QList<Order> orders = makeOrders(n);
    auto data = std::make_shared<const BoardData>(orders);
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
    CardActions actions;
    OrderBoard board(&actions);
    board.resize(1400, 760);
    board.show();
    board.setColumns(filterBoard(data, QString()), now);
    QApplication::processEvents();
    // A user typing and correcting a search, one text per keystroke.
    const QStringList typed = {
        QStringLiteral("f"),   QStringLiteral("fl"), QStringLiteral("fla"), QStringLiteral("flan"),
        QStringLiteral("fla"), QStringLiteral("fl"), QStringLiteral("f"),   QString()};
    int k = 0;
    for (auto _ : state) {
        const QString& search = typed[k++ % typed.size()];
        benchmark::DoNotOptimize(orderSummaryLine(&orders, now));
        board.setColumns(filterBoard(data, search), now);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(keystroke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

using Steady = std::chrono::steady_clock;

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

void BM_ClearSearch(benchmark::State& state) {
    const int n = int(state.range(0));
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("bench.db")),
                                            QByteArray(64, 'a'));
    const QList<Order> orders = makeOrders(n);
    auto seeded = db->transaction([&orders, now](SqlConnection& c) {
        for (Order order : orders) {
            order.createdAt = now;
            order.updatedAt = now;
            orderSql::insert(c, order);
        }
    });
    while (!seeded.isFinished())
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    MethodChannel printerChannel{QStringLiteral("app/printer")};
    Scope scope{{Override::value(databaseProvider, db),
                 Override::value(clockProvider, Clock([now] { return now; })),
                 Override::value(productInfoProvider, ProductInfo{}),
                 Override::value(preferencesProvider,
                                 Preferences::open(dir.filePath(QStringLiteral("prefs.json")))),
                 Override::value(databaseFileProvider, dir.filePath(QStringLiteral("bench.db"))),
                 Override::value(printerPlatformProvider,
                                 std::shared_ptr<const PrinterPlatform>(
                                     std::make_shared<PrinterPlatform>(&printerChannel)))}};
    // The page as the program shows it: its style (scroll bars, buttons), font and palette.
    installAppLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new OrdersPage(scope, &window);
    layout->addWidget(page);
    window.resize(1400, 900);
    window.show();
    while (!scope.read(ordersProvider).hasData())
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    settle();
    std::vector<double> ratios;
    for (auto _ : state) {
        page->setSearchText(QStringLiteral("flansch"));
        settle();
        const auto start = Steady::now();
        page->setSearchText(QString());
        // Delivers the layout and update requests: the page is painted once, as in a frame.
        QApplication::processEvents();
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        state.SetIterationTime(seconds);
        ratios.push_back(seconds / 0.016);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["rounds"] = double(ratios.size());
}
BENCHMARK(BM_ClearSearch)
    ->Arg(10000)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
