#include "features/backup/widgets/backup_banner.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/scope.h"
#include "design/layout.h"
#include "design/widgets/app_button.h"
#include "design/widgets/notice.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_providers.h"
#include "features/backup/widgets/backup_icons.h"
#include "features/backup/widgets/backup_now.h"
#include "features/backup/widgets/backup_setup_dialog.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tervix {

BackupBanner::BackupBanner(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(&scope), _inner(new QWidget(this)),
      _animation(new QPropertyAnimation(this, "maximumHeight", this)), _clock(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(_inner);
    layout->setContentsMargins(0, 0, 0, 0);
    _animation->setDuration(200);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    setMaximumHeight(0);
    // The health changes with the time as well as with the state.
    _clock->setInterval(60'000);
    connect(_clock, &QTimer::timeout, this, &BackupBanner::refresh);
    _clock->start();
    scope.listen(backupControllerProvider, this, [this] { follow(); });
    follow();
}

void BackupBanner::follow() {
    if (!_scope)
        return;
    disconnect(_state);
    _state = connect(_scope->read(backupControllerProvider).get(), &BackupController::stateChanged,
                     this, &BackupBanner::refresh);
    refresh();
}

int BackupBanner::targetHeight() const {
    if (!_showing)
        return 0;
    const QMargins padding = bannerPadding(this);
    const int width = qMax(0, this->width() - padding.left() - padding.right());
    return _inner->layout()->hasHeightForWidth()
               ? _inner->layout()->heightForWidth(width) + padding.top() + padding.bottom()
               : _inner->sizeHint().height() + padding.top() + padding.bottom();
}

void BackupBanner::refresh() {
    if (!_scope)
        return;
    const auto controller = _scope->read(backupControllerProvider);
    const BackupState* state = controller->state().valueOrNull();
    const QDateTime now = _scope->read(clockProvider)();
    const BackupHealth health = state ? state->health(now) : BackupHealth::ok;
    _showing = state && !state->running && health != BackupHealth::ok;
    QString shown;
    if (_showing && health == BackupHealth::notConfigured) {
        shown = QStringLiteral("setup");
    } else if (_showing) {
        shown = (state->lastSuccess ? formatTimestamp(*state->lastSuccess, now) : QString()) +
                QLatin1Char('|') + state->lastError.value_or(QString());
    }
    if (!_first && shown == _shown)
        return;
    _shown = shown;

    if (_notice) {
        _inner->layout()->removeWidget(_notice);
        _notice->deleteLater();
        _notice = nullptr;
    }
    if (_showing && health == BackupHealth::notConfigured) {
        auto* setUp = new AppButton(QStringLiteral("Jetzt einrichten"), ButtonVariant::filled);
        connect(setUp, &QPushButton::clicked, this, [this] {
            if (_scope)
                BackupSetupDialog::show(this, *_scope, std::nullopt);
        });
        _notice = new Notice(AppColorRole::warning, backup_icons::shield,
                             QStringLiteral("Noch keine Datensicherung eingerichtet – alle Daten "
                                            "liegen nur auf diesem Rechner."),
                             {setUp}, _inner);
    } else if (_showing) {
        QString text = state->lastSuccess
                           ? QStringLiteral("Letzte erfolgreiche Datensicherung: ") +
                                 formatTimestamp(*state->lastSuccess, now) + QLatin1Char('.')
                           : QStringLiteral("Es gibt noch keine erfolgreiche Datensicherung.");
        if (state->lastError)
            text += QLatin1Char(' ') + *state->lastError;
        auto* run = new AppButton(QStringLiteral("Jetzt sichern"), ButtonVariant::filled);
        connect(run, &QPushButton::clicked, this, [this] {
            if (_scope)
                backupNow(this, *_scope);
        });
        _notice = new Notice(AppColorRole::danger, icons::errorOutline, text, {run}, _inner);
    }
    if (_notice)
        _inner->layout()->addWidget(_notice);

    const int target = targetHeight();
    _animation->stop();
    if (_first) {
        _first = false;
        setMaximumHeight(target);
        setFixedHeight(target);
        return;
    }
    if (target == height())
        return;
    setMinimumHeight(0);
    _animation->setStartValue(height());
    _animation->setEndValue(target);
    connect(
        _animation, &QPropertyAnimation::finished, this, [this] { setFixedHeight(targetHeight()); },
        Qt::SingleShotConnection);
    _animation->start();
}

void BackupBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QMargins padding = bannerPadding(this);
    // The notice decides at its new width whether its button stands beside or below the text,
    // which changes its height: lay out twice.
    for (int pass = 0; pass < 2; ++pass) {
        _inner->layout()->invalidate();
        _inner->setGeometry(padding.left(), padding.top(),
                            qMax(0, width() - padding.left() - padding.right()),
                            qMax(0, targetHeight() - padding.top() - padding.bottom()));
        if (_animation->state() != QAbstractAnimation::Running && height() != targetHeight())
            setFixedHeight(targetHeight());
    }
}

} // namespace tervix
