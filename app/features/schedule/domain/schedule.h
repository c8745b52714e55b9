#pragma once

// What is due: the week groups of the schedule page and the reminder counts of the banner, the
// shell's badge and the due-date notification. Today is the calendar date of the given time.

#include "features/orders/domain/order.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <map>

namespace tervix {

enum class ScheduleGroup { overdue, thisWeek, nextWeek, later, noDate };

const std::array<ScheduleGroup, 5>& allScheduleGroups();
QString scheduleGroupLabel(ScheduleGroup group);

// The Monday of the week of the date (weeks begin on Monday).
QDate mondayOf(const QDate& date);

// All five groups in declaration order, also the empty ones; only open orders are placed. Each
// group is sorted by due date (none last), then by part name in UTF-16 code-unit order.
std::map<ScheduleGroup, QList<Order>> groupByDueDate(const QList<Order>& orders,
                                                     const QDateTime& now);

struct ReminderSummary {
    int overdue = 0;
    // Open orders due from today up to and including today plus the lead days.
    int dueSoon = 0;

    static ReminderSummary of(const QList<Order>& orders, const QDateTime& now, int leadDays);
    // The German reminder sentence, for example
    // "2 Aufträge sind überfällig, 1 ist in den nächsten 2 Tagen fällig."
    QString describe(int leadDays) const;
    bool isEmpty() const { return overdue == 0 && dueSoon == 0; }

    bool operator==(const ReminderSummary&) const = default;
};

} // namespace tervix
