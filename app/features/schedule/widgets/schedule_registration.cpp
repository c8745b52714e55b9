// Puts the schedule page, the reminder banner and the schedule's badge into the shell, once when
// the library is loaded (the shell reads its registry when it is built).

#include "features/schedule/data/reminder_providers.h"
#include "features/schedule/widgets/reminder_banner.h"
#include "features/schedule/widgets/schedule_page.h"
#include "features/shell/shell_registry.h"

namespace tervix {

namespace {

const bool registered = [] {
    ShellRegistry& shell = ShellRegistry::global();
    shell.setPage(Destination::schedule,
                  [](const ShellContext& c) { return new SchedulePage(c.scope); });
    shell.setBanner(ShellBanner::reminder, [](const ShellContext& c) {
        return new ReminderBanner(c.scope, [select = c.select] { select(Destination::schedule); });
    });
    shell.setBadge(Destination::schedule,
                   {[](Scope& scope) -> std::optional<ShellBadge> {
                        const std::optional<ReminderSummary> summary =
                            scope.read(reminderSummaryProvider);
                        if (!summary)
                            return std::nullopt;
                        return scheduleBadge(summary->overdue, summary->dueSoon);
                    },
                    [](Scope& scope, QObject* context, std::function<void()> changed) {
                        scope.listen(reminderSummaryProvider, context, changed);
                    }});
    return true;
}();

} // namespace

} // namespace tervix
