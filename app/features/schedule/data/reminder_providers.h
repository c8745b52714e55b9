#pragma once

// The reminder's state in the dependency scope: today's date (refreshed when the day changes
// while the program runs), the lead days, whether the banner is hidden for today, and the
// reminder counts over the live orders.

#include "core/scope.h"
#include "features/schedule/domain/schedule.h"

#include <QDate>
#include <optional>

namespace tervix {

// Preference keys.
inline const QString kReminderLeadDaysKey = QStringLiteral("reminder.leadDays");
inline const QString kReminderDismissedOnKey = QStringLiteral("reminder.dismissedOn");

// Today's local calendar date from clockProvider. A timer looks at the clock twice a minute and
// sets a new date after midnight, so every value that depends on today is built again.
extern const Provider<QDate> todayProvider;
// Checks the clock now and moves todayProvider on when the day changed (the timer calls it).
void refreshToday(Scope& scope);

// The lead days: 1, 2, 3 or 5; any other or a missing stored value reads as 2.
extern const Provider<int> reminderLeadDaysProvider;

class ReminderLeadDays {
public:
    // Makes the days the value at once, then stores them (any integer).
    static void set(Scope& scope, int days);
};

// True when the banner was hidden on today's date.
extern const Provider<bool> reminderDismissedTodayProvider;

class ReminderDismissed {
public:
    // Hides the banner for today and stores today's date.
    static void dismissForToday(Scope& scope);
};

// The reminder counts, or none while the orders are loading (or failed to load).
extern const Provider<std::optional<ReminderSummary>> reminderSummaryProvider;

} // namespace tervix
