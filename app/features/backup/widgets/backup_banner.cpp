/*
 * Shows a notice that slides in when the loaded backup state is unhealthy and no run is going, and
 * slides away otherwise. A new controller, a change of its state and a one-minute timer all lead
 * to refresh(), which works out the health, sums up the wanted notice as a string and rebuilds the
 * widget when that string differs from the last one. The buttons open the setup dialog or start a
 * run; the banner itself learns of the result through stateChanged.
 */
#include "features/backup/widgets/backup_banner.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/scope.h"
#include "design/widgets/app_button.h"
#include "design/widgets/notice.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_providers.h"
#include "features/backup/widgets/backup_icons.h"
#include "features/backup/widgets/backup_now.h"
#include "features/backup/widgets/backup_setup_dialog.h"

#include <QLayout>
#include <QTimer>

namespace tervix {

BackupBanner::BackupBanner(Scope& scope, QWidget* parent)
    : SlidingBanner(parent), _scope(&scope), _clock(new QTimer(this)) {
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
    // The old connection goes first, so a replaced controller can no longer trigger a refresh and
    // a repeated call does not connect twice; on the first call the handle is still empty and
    // nothing happens.
    disconnect(_state);
    _state = connect(_scope->read(backupControllerProvider).get(), &BackupController::stateChanged,
                     this, &BackupBanner::refresh);
    refresh();
}

void BackupBanner::refresh() {
    if (!_scope)
        return;
    const auto controller = _scope->read(backupControllerProvider);
    const BackupState* state = controller->state().valueOrNull();
    const QDateTime now = _scope->read(clockProvider)();
    const BackupHealth health = state ? state->health(now) : BackupHealth::ok;
    setShowing(state && !state->running && health != BackupHealth::ok);
    // Without a last success and with the error "X" the key is "|X"; a hidden banner has the empty
    // key. The separator keeps the two parts apart.
    QString shown;
    if (isShowing() && health == BackupHealth::notConfigured) {
        shown = QStringLiteral("setup");
    } else if (isShowing()) {
        shown = (state->lastSuccess ? formatTimestamp(*state->lastSuccess, now) : QString()) +
                QLatin1Char('|') + state->lastError.value_or(QString());
    }
    if (_shown && shown == *_shown)
        return;
    _shown = shown;

    if (_notice) {
        inner()->layout()->removeWidget(_notice);
        // A click on a button in this notice may lead here, so the deletion waits for the event
        // loop.
        _notice->deleteLater();
        _notice = nullptr;
    }
    if (isShowing() && health == BackupHealth::notConfigured) {
        auto* setUp = new AppButton(QStringLiteral("Jetzt einrichten"), ButtonVariant::filled);
        connect(setUp, &QPushButton::clicked, this, [this] {
            if (_scope)
                BackupSetupDialog::show(this, *_scope, std::nullopt);
        });
        _notice = new Notice(AppColorRole::warning, backup_icons::shield,
                             QStringLiteral("Noch keine Datensicherung eingerichtet – alle Daten "
                                            "liegen nur auf diesem Rechner."),
                             {setUp}, inner());
    } else if (isShowing()) {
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
        _notice = new Notice(AppColorRole::danger, icons::errorOutline, text, {run}, inner());
    }
    if (_notice)
        inner()->layout()->addWidget(_notice);

    slideToContent();
}

} // namespace tervix
