/*
 * Checks the pure date logic of the schedule, with no scope or widgets: sorting orders into groups
 * by week, the order within a group, and the counts and sentences of the reminder. Each test
 * passes its own fixed time, so results do not depend on the day of the run. Weeks run from Monday
 * to Sunday, and delivered or invoiced orders are left out of groups and counts.
 */
#include "features/schedule/domain/schedule.h"
#include "schedule_orders.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

TEST(ScheduleTest, GroupsByWeekFromAWednesday) {
    const QDateTime now(QDate(2025, 7, 9), QTime(8, 0)); // Wednesday
    const QDate today = now.date();
    // The week is 7 to 13 July. Adding 4 days gives Sunday the 13th, 5 gives Monday the 14th, 11
    // gives Sunday the 20th and 12 gives Monday the 21st, so both sides of each week boundary are
    // covered.
    const QList<Order> orders = {
        order(QStringLiteral("sonntag"), today.addDays(4)),
        order(QStringLiteral("montag"), today.addDays(5)),
        order(QStringLiteral("übernächster-sonntag"), today.addDays(11)),
        order(QStringLiteral("später"), today.addDays(12)),
        order(QStringLiteral("gestern"), today.addDays(-1)),
        order(QStringLiteral("ohne"), std::nullopt),
        order(QStringLiteral("geliefert"), today.addDays(-3), OrderStatus::delivered),
        order(QStringLiteral("berechnet"), today, OrderStatus::invoiced),
    };
    const auto groups = groupByDueDate(orders, now);
    // Eight orders go in, but the delivered and the invoiced one open no group of their own and
    // appear in none of the five.
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(partNames(groups.at(ScheduleGroup::overdue)), QStringList{QStringLiteral("gestern")});
    EXPECT_EQ(partNames(groups.at(ScheduleGroup::thisWeek)),
              QStringList{QStringLiteral("sonntag")});
    EXPECT_EQ(partNames(groups.at(ScheduleGroup::nextWeek)),
              (QStringList{QStringLiteral("montag"), QStringLiteral("übernächster-sonntag")}));
    EXPECT_EQ(partNames(groups.at(ScheduleGroup::later)), QStringList{QStringLiteral("später")});
    EXPECT_EQ(partNames(groups.at(ScheduleGroup::noDate)), QStringList{QStringLiteral("ohne")});
}

TEST(ScheduleTest, SortsByDateThenPartNameCaseSensitive) {
    const QDateTime now(QDate(2025, 7, 7), QTime(8, 0));
    const QDate due = QDate(2025, 7, 10);
    // "b" stands before "B" in the input, so a sort that ignored case and kept ties in place would
    // fail. Capitals come first because their character codes are lower.
    const QList<Order> orders = {order(QStringLiteral("b"), due), order(QStringLiteral("B"), due),
                                 order(QStringLiteral("a"), due.addDays(-1)),
                                 order(QStringLiteral("z"), std::nullopt),
                                 order(QStringLiteral("Y"), std::nullopt)};
    const auto groups = groupByDueDate(orders, now);
    EXPECT_EQ(partNames(groups.at(ScheduleGroup::thisWeek)),
              (QStringList{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("b")}));
    EXPECT_EQ(partNames(groups.at(ScheduleGroup::noDate)),
              (QStringList{QStringLiteral("Y"), QStringLiteral("z")}));
}

TEST(ScheduleTest, WeekBoundariesAcrossDaylightSavingAndYearEnd) {
    // Sunday of the spring change, Monday after the autumn change, New Year's Eve.
    const std::vector<std::tuple<QDateTime, QDate>> table = {
        {QDateTime(QDate(2025, 3, 30), QTime(3, 30)), QDate(2025, 3, 24)},
        {QDateTime(QDate(2025, 10, 27), QTime(0, 0)), QDate(2025, 10, 27)},
        {QDateTime(QDate(2025, 10, 26), QTime(2, 30)), QDate(2025, 10, 20)},
        {QDateTime(QDate(2025, 12, 31), QTime(23, 59)), QDate(2025, 12, 29)},
    };
    // Sunday is the last day of the current week and the Monday after it the first of the next.
    // For 31 December 2025 these are 4 and 5 January 2026, so the week runs on over the year end.
    for (const auto& [now, monday] : table) {
        EXPECT_EQ(mondayOf(now.date()), monday);
        const auto groups = groupByDueDate({order(QStringLiteral("so"), monday.addDays(6)),
                                            order(QStringLiteral("mo"), monday.addDays(7))},
                                           now);
        EXPECT_EQ(partNames(groups.at(ScheduleGroup::thisWeek)), QStringList{QStringLiteral("so")});
        EXPECT_EQ(partNames(groups.at(ScheduleGroup::nextWeek)), QStringList{QStringLiteral("mo")});
    }
}

TEST(ReminderSummaryTest, CountsOpenOrdersWithinLeadDays) {
    const QDateTime now(QDate(2025, 2, 27), QTime(23, 59));
    const QDate today = now.date();
    // With a lead of 2 days b, c and d are soon; with 1 only b and c; with 5 also e. The order a
    // is overdue in each case, while f has no date and g and h are closed.
    const QList<Order> orders = {
        order(QStringLiteral("a"), today.addDays(-2)),
        order(QStringLiteral("b"), today),
        order(QStringLiteral("c"), today.addDays(1)),
        order(QStringLiteral("d"), today.addDays(2)), // 1 March
        order(QStringLiteral("e"), today.addDays(3)),
        order(QStringLiteral("f"), std::nullopt),
        order(QStringLiteral("g"), today.addDays(-5), OrderStatus::delivered),
        order(QStringLiteral("h"), today, OrderStatus::invoiced),
    };
    EXPECT_EQ(ReminderSummary::of(orders, now, 2), (ReminderSummary{1, 3}));
    EXPECT_EQ(ReminderSummary::of(orders, now, 1), (ReminderSummary{1, 2}));
    EXPECT_EQ(ReminderSummary::of(orders, now, 5), (ReminderSummary{1, 4}));
    // Two minutes later it is the next day, and the order due on the 27th is overdue.
    EXPECT_EQ(ReminderSummary::of(orders, now.addSecs(120), 2), (ReminderSummary{2, 3}));
}

TEST(ReminderSummaryTest, DescribeSentences) {
    // Columns are overdue, soon, lead days and the sentence. A count of zero drops its half of the
    // sentence, one takes the singular, and a lead of 1 reads "bis morgen" instead of a number of
    // days.
    const std::vector<std::tuple<int, int, int, QString>> table = {
        {2, 1, 2,
         QStringLiteral("2 Aufträge sind überfällig, 1 ist in den nächsten 2 Tagen fällig.")},
        {0, 3, 1, QStringLiteral("3 Aufträge sind bis morgen fällig.")},
        {1, 0, 2, QStringLiteral("1 Auftrag ist überfällig.")},
        {0, 1, 5, QStringLiteral("1 Auftrag ist in den nächsten 5 Tagen fällig.")},
        {3, 4, 3,
         QStringLiteral("3 Aufträge sind überfällig, 4 sind in den nächsten 3 Tagen fällig.")},
    };
    for (const auto& [overdue, soon, lead, text] : table)
        EXPECT_EQ((ReminderSummary{overdue, soon}).describe(lead), text);
}

} // namespace
