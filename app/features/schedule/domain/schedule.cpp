/*
 * Sorts open orders into week groups, counts those that need a reminder and words the counts as a
 * German sentence. Grouping and counting both reduce the given time to its calendar date and skip
 * orders that are not open, so the hour of the call does not matter. The groups follow calendar
 * weeks, while the reminder counts a span of days from today, so an order can be due soon and
 * still stand under next week.
 */
#include "features/schedule/domain/schedule.h"

#include "core/formatting.h"

#include <algorithm>

namespace tervix {

const std::array<ScheduleGroup, 5>& allScheduleGroups() {
    static const std::array<ScheduleGroup, 5> all = {
        ScheduleGroup::overdue, ScheduleGroup::thisWeek, ScheduleGroup::nextWeek,
        ScheduleGroup::later, ScheduleGroup::noDate};
    return all;
}

QString scheduleGroupLabel(ScheduleGroup group) {
    switch (group) {
    case ScheduleGroup::overdue:
        return QStringLiteral("Überfällig");
    case ScheduleGroup::thisWeek:
        return QStringLiteral("Diese Woche");
    case ScheduleGroup::nextWeek:
        return QStringLiteral("Nächste Woche");
    case ScheduleGroup::later:
        return QStringLiteral("Später");
    case ScheduleGroup::noDate:
        break;
    }
    // Reached by noDate, which leaves the switch through its break.
    return QStringLiteral("Ohne Termin");
}

QDate mondayOf(const QDate& date) {
    // Qt numbers Monday 1 to Sunday 7: a Thursday goes back 3 days, a Sunday 6, a Monday none.
    return date.addDays(-(date.dayOfWeek() - 1));
}

std::map<ScheduleGroup, QList<Order>> groupByDueDate(const QList<Order>& orders,
                                                     const QDateTime& now) {
    std::map<ScheduleGroup, QList<Order>> groups;
    // Indexing creates the empty list, so a group without orders still has its entry in the
    // result.
    for (ScheduleGroup group : allScheduleGroups())
        groups[group];
    const QDate today = now.date();
    const QDate monday = mondayOf(today);
    // Exclusive upper bounds: if today is Wednesday the 15th, this week ends before Monday the
    // 20th and next week before the 27th.
    const QDate next = monday.addDays(7);
    const QDate after = monday.addDays(14);
    for (const Order& order : orders) {
        if (!order.isOpen())
            continue;
        // The order of the tests matters. The missing date comes first because the later branches
        // dereference it, and overdue comes before this week because Monday the 13th also lies
        // before the 20th.
        if (!order.dueDate)
            groups[ScheduleGroup::noDate].append(order);
        else if (daysBetween(today, *order.dueDate) < 0)
            groups[ScheduleGroup::overdue].append(order);
        else if (*order.dueDate < next)
            groups[ScheduleGroup::thisWeek].append(order);
        else if (*order.dueDate < after)
            groups[ScheduleGroup::nextWeek].append(order);
        else
            groups[ScheduleGroup::later].append(order);
    }
    // Stands in for a missing date in the comparison; within the noDate group all dates are then
    // equal and the part name decides.
    const QDate noDate(9999, 1, 1);
    for (auto& [group, list] : groups) {
        // Stable, so orders with the same date and part name keep their input order.
        std::stable_sort(list.begin(), list.end(), [&](const Order& a, const Order& b) {
            const QDate da = a.dueDate.value_or(noDate);
            const QDate db = b.dueDate.value_or(noDate);
            if (da != db)
                return da < db;
            return QStringView(a.partName).compare(QStringView(b.partName), Qt::CaseSensitive) < 0;
        });
    }
    return groups;
}

ReminderSummary ReminderSummary::of(const QList<Order>& orders, const QDateTime& now,
                                    int leadDays) {
    ReminderSummary summary;
    const QDate today = now.date();
    for (const Order& order : orders) {
        if (!order.isOpen() || !order.dueDate)
            continue;
        // Negative for a date before today. With 2 lead days, -1 is overdue, 0 to 2 are due soon
        // and 3 is not counted.
        const qint64 d = daysBetween(today, *order.dueDate);
        if (d < 0)
            ++summary.overdue;
        else if (d <= leadDays)
            ++summary.dueSoon;
    }
    return summary;
}

// Expects at least one count above zero; with both at zero the result is a lone full stop.
QString ReminderSummary::describe(int leadDays) const {
    const QString window = leadDays == 1 ? QStringLiteral("bis morgen")
                                         : QStringLiteral("in den nächsten %1 Tagen").arg(leadDays);
    QStringList parts;
    if (overdue > 0) {
        parts.append((overdue == 1 ? QStringLiteral("1 Auftrag ist")
                                   : QStringLiteral("%1 Aufträge sind").arg(overdue)) +
                     QStringLiteral(" überfällig"));
    }
    if (dueSoon > 0) {
        QString subject;
        // The noun is left out when the overdue part has already named it. One order due with 1
        // lead day and none overdue gives "1 Auftrag ist bis morgen fällig."
        if (overdue == 0)
            subject = dueSoon == 1 ? QStringLiteral("1 Auftrag ist")
                                   : QStringLiteral("%1 Aufträge sind").arg(dueSoon);
        else
            subject =
                dueSoon == 1 ? QStringLiteral("1 ist") : QStringLiteral("%1 sind").arg(dueSoon);
        parts.append(subject + u' ' + window + QStringLiteral(" fällig"));
    }
    return parts.join(QStringLiteral(", ")) + u'.';
}

} // namespace tervix
