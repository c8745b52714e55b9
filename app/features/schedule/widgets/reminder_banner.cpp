/*
 * Keeps a banner in step with three providers: the reminder summary, the dismissal for today and
 * the lead days. A change to one of them runs refresh, which settles whether the banner shows,
 * builds a new notice if it does and leaves the movement to the base class. Neither button touches
 * the banner itself: one calls dismissForToday, the other the callback given to the constructor.
 */
#include "features/schedule/widgets/reminder_banner.h"

#include "core/scope.h"
#include "design/icons.h"
#include "design/widgets/app_button.h"
#include "design/widgets/notice.h"
#include "features/schedule/data/reminder_providers.h"

#include <QLayout>

namespace tervix {

ReminderBanner::ReminderBanner(Scope& scope, std::function<void()> onOpen, QWidget* parent)
    : SlidingBanner(parent), _scope(scope), _onOpen(std::move(onOpen)) {
    for (const ProviderBase* provider : std::initializer_list<const ProviderBase*>{
             &reminderSummaryProvider, &reminderDismissedTodayProvider, &reminderLeadDaysProvider})
        _scope.listen(*provider, this, [this] { refresh(); });
    refresh();
}

void ReminderBanner::refresh() {
    const std::optional<ReminderSummary> summary = _scope.read(reminderSummaryProvider);
    const bool dismissed = _scope.read(reminderDismissedTodayProvider);
    const int leadDays = _scope.read(reminderLeadDaysProvider);
    // Has to come before the block below, which dereferences summary without a further check. If
    // the banner goes away, the block is skipped and the last notice stays in place for
    // slideToContent.
    setShowing(summary && !summary->isEmpty() && !dismissed);

    if (isShowing()) {
        const QString text = QStringLiteral("Erinnerung: ") + summary->describe(leadDays);
        const AppColorRole color =
            summary->overdue >= 1 ? AppColorRole::danger : AppColorRole::warning;
        // The old notice leaves the layout at once but is deleted later, since a click on one of
        // its own buttons may still be running.
        if (_notice) {
            inner()->layout()->removeWidget(_notice);
            _notice->deleteLater();
        }
        auto* hide = new AppButton(QStringLiteral("Heute ausblenden"), ButtonVariant::text);
        auto* open = new AppButton(QStringLiteral("Termine ansehen"), ButtonVariant::filled);
        connect(hide, &QPushButton::clicked, this,
                [this] { ReminderDismissed::dismissForToday(_scope); });
        connect(open, &QPushButton::clicked, this, [this] {
            if (_onOpen)
                _onOpen();
        });
        _notice = new Notice(color, icons::notifications, text, {hide, open}, inner());
        inner()->layout()->addWidget(_notice);
    }
    slideToContent();
}

} // namespace tervix
