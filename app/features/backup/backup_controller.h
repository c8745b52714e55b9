#pragma once

// The one way to show and trigger backups: holds the current BackupState, runs backups one at a
// time and reloads the state after every change. Everything here runs on the UI thread.

#include "core/clock.h"
#include "core/scope.h"
#include "features/backup/domain/backup_state.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tervix {

class BackupService;

class BackupController : public QObject {
    Q_OBJECT
public:
    // Starts loading the state at once.
    BackupController(std::shared_ptr<BackupService> service, Clock clock,
                     QObject* parent = nullptr);

    const AsyncValue<BackupState>& state() const { return _state; }
    // Completes after the first load (at once when it is done).
    QFuture<void> loaded() const { return _loaded; }

    // Runs one backup; completes when the run and the reload are done and fails with the run's
    // error. While a run is going, gives that run instead of starting a second one. Does
    // nothing while no state is loaded.
    QFuture<void> runNow();
    // Runs a backup only if the state says it is due; a BackupException of the run is swallowed
    // (it is in the state already).
    QFuture<void> runIfDue();
    // Once the state is loaded: removes what killed runs left in the backup folder, unless a
    // run is going (a run removes them itself before it writes). Never fails.
    QFuture<void> removeLeftovers();
    QFuture<void> configure(const QString& password, const QString& recoveryCode,
                            const QString& target);
    QFuture<void> changeTarget(const QString& target);

Q_SIGNALS:
    void stateChanged();

private:
    QFuture<void> reload();
    void publish(AsyncValue<BackupState> state);

    std::shared_ptr<BackupService> _service;
    Clock _clock;
    AsyncValue<BackupState> _state;
    QFuture<void> _loaded;
    std::optional<QFuture<void>> _run;
};

} // namespace tervix
