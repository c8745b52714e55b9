// One change of the orders while the page "Termine" is shown, with 300 and 1,000 open orders, in
// the program's look. The rounds take turns between three kinds of change:
// - an edit: one order's status, so every order keeps its place and only its row is made anew;
// - a move: one order's due date into another group, so the page's groups are built anew around
//   the rows of the unchanged orders;
// - a new day: every row is made anew, as every change did before rows were kept (the baseline
//   of the same run).
// Each is timed from the change until the page has painted: "ratio_min" / "ratio_median" are the
// edit over one 60 Hz frame (16 ms); "edit_speedup" and "move_speedup" are the new day over the
// edit and over the move (medians).

#include "bench_support.h"
#include "core/clock.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "design/theme_runtime.h"
#include "features/orders/data/order_repository.h"
#include "features/schedule/data/reminder_providers.h"
#include "features/schedule/widgets/schedule_page.h"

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
using tervix::bench::median;

namespace {

using Steady = std::chrono::steady_clock;

// Open orders due from two weeks ago to ten weeks ahead, every tenth without a date.
QList<Order> openOrders(int n, const QDate& today) {
    QList<Order> orders;
    orders.reserve(n);
    for (int i = 0; i < n; ++i) {
        Order o;
        o.id = QStringLiteral("order-%1").arg(i);
        o.customer = kCustomers[i % kCustomers.size()];
        o.partName = kParts[(i * 7) % kParts.size()] + QStringLiteral(" %1").arg(i);
        o.quantity = 1 + i % 50;
        o.material = kMaterials[i % kMaterials.size()];
        o.drawingNumber = QStringLiteral("ZN-%1").arg(1000 + i);
        if (i % 10 != 0)
            o.dueDate = today.addDays(-14 + i % 84);
        o.status = i % 2 == 0 ? OrderStatus::inProgress : OrderStatus::quote;
        orders.append(o);
    }
    return orders;
}

// Delivers the rebuild, the old widgets' deletion, the new widgets' showing, their layout and
// the paint: each step posts the next, so one pass is not enough (eight leave nothing behind).
void settle() {
    for (int i = 0; i < 8; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void BM_ScheduleChange(benchmark::State& state) {
    const int n = int(state.range(0));
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
    QTemporaryDir dir;
    QList<Order> orders = openOrders(n, now.date());
    Scope scope{{Override::value(clockProvider, Clock([now] { return now; })),
                 Override::value(preferencesProvider,
                                 Preferences::open(dir.filePath(QStringLiteral("prefs.json")))),
                 Override::value(ordersProvider, AsyncValue<QList<Order>>::data(orders)),
                 Override::value(orderRepositoryProvider, std::shared_ptr<OrderRepository>())}};
    installAppLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SchedulePage(scope, &window));
    window.resize(1200, 900);
    window.show();
    settle();

    // The order in the middle of the list: its status flips, or its date moves a year ahead
    // ("Später") and back; the day goes one on and back.
    const qsizetype edited = n / 2 + 1;
    const QDate due = *orders[edited].dueDate;
    std::vector<double> edits;
    std::vector<double> moves;
    std::vector<double> days;
    std::vector<double> ratios;
    int round = 0;
    for (auto _ : state) {
        Order& order = orders[edited];
        const int kind = round++ % 3;
        const auto start = Steady::now();
        if (kind == 0) {
            order.status =
                order.status == OrderStatus::done ? OrderStatus::inProgress : OrderStatus::done;
            scope.set(ordersProvider, AsyncValue<QList<Order>>::data(orders));
        } else if (kind == 1) {
            order.dueDate = *order.dueDate == due ? due.addYears(1) : due;
            scope.set(ordersProvider, AsyncValue<QList<Order>>::data(orders));
        } else {
            const QDate today = scope.read(todayProvider);
            scope.set(todayProvider, today == now.date() ? today.addDays(1) : now.date());
        }
        settle();
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        state.SetIterationTime(seconds);
        (kind == 0 ? edits : kind == 1 ? moves : days).push_back(seconds);
        if (kind == 0)
            ratios.push_back(seconds / 0.016);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["edit_ms"] = median(edits) * 1e3;
    state.counters["move_ms"] = median(moves) * 1e3;
    state.counters["new_day_ms"] = median(days) * 1e3;
    state.counters["edit_speedup"] = median(days) / median(edits);
    state.counters["move_speedup"] = median(days) / median(moves);
}
BENCHMARK(BM_ScheduleChange)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(27)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
