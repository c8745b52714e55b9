/*
 * Runs the reminder providers in a real scope and checks the stored lead days, the dismissal for
 * one day and the counts of overdue and soon due orders. The fixture keeps its clock in a shared
 * pointer and its preferences in a file, so a test can move time under a running scope, or call
 * build() again to act out a restart. After the clock is moved, refreshToday() has to be called
 * before the providers are read.
 */
#include "core/clock.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "features/orders/data/order_repository.h"
#include "features/schedule/data/reminder_providers.h"
#include "schedule_orders.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

Order due(const QDate& date) {
    return order(date.toString(Qt::ISODate), date);
}

// A scope with a movable clock, real preferences on a file, and the orders set directly.
class ReminderScopeTest : public ::testing::Test {
protected:
    TemporaryFolder dir;
    QString prefsFile = dir.filePath(QStringLiteral("einstellungen.json"));
    // Shared with the clock's lambda: writing through this pointer changes the time an existing
    // scope sees.
    std::shared_ptr<QDateTime> now =
        std::make_shared<QDateTime>(QDate(2025, 3, 29), QTime(23, 58)); // before the spring change
    std::unique_ptr<Scope> scope;

    // Opens the preferences from the file again, so only what was stored there survives a second
    // call.
    void build() {
        auto time = now;
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(preferencesProvider, Preferences::open(prefsFile)),
            Override::value(clockProvider, Clock([time] { return *time; })),
            Override::value(
                ordersProvider,
                AsyncValue<QList<Order>>::data({due(QDate(2025, 3, 29)), due(QDate(2025, 3, 31))})),
        });
    }
};

TEST_F(ReminderScopeTest, LeadDaysReadOnlyTheFourValidValues) {
    // Pairs of stored and expected days: 4, 0, -1 and a missing entry all fall back to 2.
    for (const auto& [stored, expected] : std::vector<std::pair<std::optional<qint64>, int>>{
             {std::nullopt, 2}, {1, 1}, {2, 2}, {3, 3}, {5, 5}, {4, 2}, {0, 2}, {-1, 2}}) {
        // Has to be written before build(), which reads the value back from the file.
        auto prefs = Preferences::open(prefsFile);
        if (stored)
            prefs->setInt(kReminderLeadDaysKey, *stored);
        else
            prefs->remove(kReminderLeadDaysKey);
        build();
        EXPECT_EQ(scope->read(reminderLeadDaysProvider), expected) << stored.value_or(-99);
    }
    ReminderLeadDays::set(*scope, 5);
    EXPECT_EQ(scope->read(reminderLeadDaysProvider), 5);
    EXPECT_EQ(Preferences::open(prefsFile)->getInt(kReminderLeadDaysKey), 5);
}

TEST_F(ReminderScopeTest, DismissalAndCountsMoveOnAtMidnight) {
    build();
    // Overdue first, then soon: the 29th is today and the 31st is exactly 2 days away, so both lie
    // within the default lead.
    EXPECT_EQ(scope->read(reminderSummaryProvider), (ReminderSummary{0, 2}));
    EXPECT_FALSE(scope->read(reminderDismissedTodayProvider));
    ReminderDismissed::dismissForToday(*scope);
    EXPECT_TRUE(scope->read(reminderDismissedTodayProvider));
    EXPECT_EQ(Preferences::open(prefsFile)->getString(kReminderDismissedOnKey),
              QStringLiteral("2025-03-29"));

    // A restart on the same day keeps the banner hidden.
    build();
    EXPECT_TRUE(scope->read(reminderDismissedTodayProvider));
    EXPECT_EQ(scope->read(reminderSummaryProvider), (ReminderSummary{0, 2}));

    // The clock passes midnight (into the night of the daylight-saving change) while running.
    int rebuilt = 0;
    QObject context;
    scope->listen(reminderSummaryProvider, &context, [&] { ++rebuilt; });
    *now = QDateTime(QDate(2025, 3, 30), QTime(3, 5));
    refreshToday(*scope);
    EXPECT_EQ(scope->read(todayProvider), QDate(2025, 3, 30));
    EXPECT_FALSE(scope->read(reminderDismissedTodayProvider));
    // Seen from the 30th, the order of the 29th is overdue and the one of the 31st is still ahead.
    EXPECT_EQ(scope->read(reminderSummaryProvider), (ReminderSummary{1, 1}));
    // The number of notifications is left open; only their absence would be an error.
    EXPECT_GE(rebuilt, 1);

    // Nothing changes while the day stays the same.
    rebuilt = 0;
    *now = now->addSecs(3600);
    refreshToday(*scope);
    EXPECT_EQ(rebuilt, 0);
}

TEST_F(ReminderScopeTest, NoSummaryWhileOrdersLoad) {
    auto time = now;
    Scope loading({Override::value(preferencesProvider, Preferences::open(prefsFile)),
                   Override::value(clockProvider, Clock([time] { return *time; })),
                   Override::value(ordersProvider, AsyncValue<QList<Order>>::loading())});
    // Loading gives no summary at all, which differs from a summary of {0, 0}.
    EXPECT_EQ(loading.read(reminderSummaryProvider), std::nullopt);
}

} // namespace
