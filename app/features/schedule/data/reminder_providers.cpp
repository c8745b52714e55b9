/*
 * Derives the reminder's live state from the clock, the stored preferences and the order list. A
 * timer drives refreshToday(), which sets a new date; the dismissal flag and the summary watch
 * that date and are built again from it. Lead days and dismissal are read from the preferences
 * when built, and their setters change the live value first and the stored one second.
 */
#include "features/schedule/data/reminder_providers.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "features/orders/data/order_repository.h"

#include <QPointer>
#include <QTimer>

namespace tervix {

namespace {

constexpr int kDayCheckIntervalMs = 30 * 1000;

int validLeadDays(std::optional<qint64> stored) {
    // A stored 4 is not a choice either and gives 2, just like 0 or a missing value.
    if (stored && (*stored == 1 || *stored == 2 || *stored == 3 || *stored == 5))
        return static_cast<int>(*stored);
    return 2;
}

} // namespace

const Provider<QDate> todayProvider(QStringLiteral("todayProvider"), [](Ref& ref) -> QDate {
    const Clock clock = ref.read(clockProvider);
    Scope* scope = &ref.scope();
    auto* timer = new QTimer();
    timer->setInterval(kDayCheckIntervalMs);
    // With the scope as context object, Qt drops the connection when the scope is destroyed, so
    // the captured pointer is not used after that.
    QObject::connect(timer, &QTimer::timeout, scope, [scope] { refreshToday(*scope); });
    timer->start();
    // Turns null if the timer is deleted elsewhere, which makes the delete on disposal harmless.
    QPointer<QTimer> guard(timer);
    ref.onDispose([guard] { delete guard.data(); });
    return clock().date();
});

void refreshToday(Scope& scope) {
    const QDate now = scope.read(clockProvider)().date();
    // Sets the date on a difference alone, so the other ticks of a day leave the watching values
    // untouched.
    if (scope.read(todayProvider) != now)
        scope.set(todayProvider, now);
}

const Provider<int>
reminderLeadDaysProvider(QStringLiteral("reminderLeadDaysProvider"), [](Ref& ref) -> int {
    const auto& preferences = ref.read(preferencesProvider);
    return validLeadDays(preferences->getInt(kReminderLeadDaysKey));
});

void ReminderLeadDays::set(Scope& scope, int days) {
    scope.set(reminderLeadDaysProvider, days);
    scope.read(preferencesProvider)->setInt(kReminderLeadDaysKey, days);
}

const Provider<bool> reminderDismissedTodayProvider(
    QStringLiteral("reminderDismissedTodayProvider"), [](Ref& ref) -> bool {
        // Watching the date lets a dismissal expire by itself: a stored date of the 14th no longer
        // matches on the 15th, and nothing has to be erased.
        const QDate today = ref.watch(todayProvider);
        const auto stored = ref.read(preferencesProvider)->getString(kReminderDismissedOnKey);
        return stored && *stored == isoDate(today);
    });

void ReminderDismissed::dismissForToday(Scope& scope) {
    const QDate today = scope.read(todayProvider);
    // The flag's provider reads the preferences without watching them, so the live value is set
    // here as well.
    scope.set(reminderDismissedTodayProvider, true);
    scope.read(preferencesProvider)->setString(kReminderDismissedOnKey, isoDate(today));
}

const Provider<std::optional<ReminderSummary>> reminderSummaryProvider(
    QStringLiteral("reminderSummaryProvider"), [](Ref& ref) -> std::optional<ReminderSummary> {
        const AsyncValue<QList<Order>>& orders = ref.watch(ordersProvider);
        const QDate today = ref.watch(todayProvider);
        const int leadDays = ref.watch(reminderLeadDaysProvider);
        if (!orders.hasData())
            return std::nullopt;
        // Counted against the watched day, so that the counts move on at midnight.
        return ReminderSummary::of(orders.value(), today.startOfDay(), leadDays);
    });

} // namespace tervix
