#include "features/schedule/widgets/reminder_banner.h"

#include "core/scope.h"
#include "design/icons.h"
#include "design/layout.h"
#include "design/widgets/app_button.h"
#include "design/widgets/notice.h"
#include "features/schedule/data/reminder_providers.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tervix {

ReminderBanner::ReminderBanner(Scope& scope, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), _scope(scope), _onOpen(std::move(onOpen)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _inner = new QWidget(this);
    auto* layout = new QVBoxLayout(_inner);
    layout->setContentsMargins(0, 0, 0, 0);
    _animation = new QPropertyAnimation(this, "maximumHeight", this);
    _animation->setDuration(200);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    setMaximumHeight(0);
    for (const ProviderBase* provider : std::initializer_list<const ProviderBase*>{
             &reminderSummaryProvider, &reminderDismissedTodayProvider, &reminderLeadDaysProvider})
        _scope.listen(*provider, this, [this] { refresh(); });
    refresh();
}

int ReminderBanner::targetHeight() const {
    if (!_showing)
        return 0;
    const QMargins padding = bannerPadding(this);
    const int width = qMax(0, this->width() - padding.left() - padding.right());
    return _inner->layout()->hasHeightForWidth()
               ? _inner->layout()->heightForWidth(width) + padding.top() + padding.bottom()
               : _inner->sizeHint().height() + padding.top() + padding.bottom();
}

void ReminderBanner::refresh() {
    const std::optional<ReminderSummary> summary = _scope.read(reminderSummaryProvider);
    const bool dismissed = _scope.read(reminderDismissedTodayProvider);
    const int leadDays = _scope.read(reminderLeadDaysProvider);
    _showing = summary && !summary->isEmpty() && !dismissed;

    if (_showing) {
        const QString text = QStringLiteral("Erinnerung: ") + summary->describe(leadDays);
        const AppColorRole color =
            summary->overdue >= 1 ? AppColorRole::danger : AppColorRole::warning;
        if (_notice) {
            _inner->layout()->removeWidget(_notice);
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
        _notice = new Notice(color, icons::notifications, text, {hide, open}, _inner);
        _inner->layout()->addWidget(_notice);
    }

    const int target = targetHeight();
    _animation->stop();
    if (_first) {
        _first = false;
        setMaximumHeight(target);
        setFixedHeight(target);
        return;
    }
    setMinimumHeight(0);
    _animation->setStartValue(height());
    _animation->setEndValue(target);
    connect(
        _animation, &QPropertyAnimation::finished, this, [this] { setFixedHeight(targetHeight()); },
        Qt::SingleShotConnection);
    _animation->start();
}

void ReminderBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QMargins padding = bannerPadding(this);
    _inner->setGeometry(padding.left(), padding.top(),
                        qMax(0, width() - padding.left() - padding.right()),
                        qMax(0, targetHeight() - padding.top() - padding.bottom()));
    if (_animation->state() != QAbstractAnimation::Running && event->oldSize().width() != width() &&
        height() != targetHeight())
        setFixedHeight(targetHeight());
}

} // namespace tervix
