/*
 * Keeps one observable backup state and refreshes it around the calls into the service. A run, a
 * setup and a change of target each end in reload, so what the screens see comes from the service
 * and not from guesses made here. The continuations hold a QPointer and test it, because the
 * controller can be gone by the time a future ends. runIfDue and removeLeftovers first wait for
 * the initial load kept in _loaded; runNow does not wait and does nothing until a state is there.
 */
#include "features/backup/backup_controller.h"

#include "core/object_continuation.h"
#include "features/attachments/data/worker.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/domain/backup_errors.h"

#include <QPointer>

namespace tervix {

BackupController::BackupController(std::shared_ptr<BackupService> service, Clock clock,
                                   QObject* parent)
    : QObject(parent), _service(std::move(service)), _clock(std::move(clock)) {
    // Only this first load is kept: later reloads do not replace _loaded.
    _loaded = reload();
}

void BackupController::publish(AsyncValue<BackupState> state) {
    // Stored before the signal, so a slot that calls state() already gets the new value.
    _state = std::move(state);
    Q_EMIT stateChanged();
}

QFuture<void> BackupController::reload() {
    QPointer<BackupController> self(this);
    // Taking the future instead of its value makes this run after a failed load too: result()
    // rethrows inside the try, the failure becomes an error state, and the returned future still
    // succeeds.
    return onUi(_service->loadState()).then(this, [self](QFuture<BackupState> loaded) {
        if (!self)
            return;
        try {
            self->publish(AsyncValue<BackupState>::data(loaded.result()));
        } catch (...) {
            self->publish(
                AsyncValue<BackupState>::error(backup_io::failureText(std::current_exception())));
        }
    });
}

QFuture<void> BackupController::runNow() {
    // A finished run stays in _run, so being set is not enough to mean that a run is going.
    if (_run && !_run->isFinished())
        return *_run;
    // Points into _state and is good only until the next publish; the running copy is made from it
    // before that.
    const BackupState* current = _state.valueOrNull();
    if (!current || current->running) {
        QPromise<void> done;
        done.start();
        done.finish();
        return done.future();
    }
    // Published before the first wait: a second call, a tick or a button finds it running.
    publish(AsyncValue<BackupState>::data(current->copyWithRunning()));
    QPointer<BackupController> self(this);
    QFuture<void> run = onUi(_service->runBackup())
                            .then(this,
                                  [self](QFuture<QString> finished) -> QFuture<void> {
                                      // The run's failure is held back until the reload has
                                      // replaced the running state, then thrown again for the
                                      // caller.
                                      std::exception_ptr failure;
                                      try {
                                          // The future has already ended; this call is here to
                                          // rethrow its exception.
                                          finished.waitForFinished();
                                      } catch (...) {
                                          failure = std::current_exception();
                                      }
                                      if (!self)
                                          return failure ? failedFuture<void>(failure)
                                                         : QtFuture::makeReadyFuture();
                                      return onUi(self->reload()).then([failure] {
                                          if (failure)
                                              std::rethrow_exception(failure);
                                      });
                                  })
                            .unwrap();
    // A slot of stateChanged that calls runNow before this line is turned away by the running
    // flag, not by _run.
    _run = run;
    return run;
}

QFuture<void> BackupController::runIfDue() {
    QPointer<BackupController> self(this);
    return onUi(_loaded)
        .then(this,
              [self]() -> QFuture<void> {
                  if (!self)
                      return QtFuture::makeReadyFuture();
                  const BackupState* state = self->_state.valueOrNull();
                  if (!state || !state->isDue(self->_clock()))
                      return QtFuture::makeReadyFuture();
                  // Other exception types still fail the returned future.
                  return onUi(self->runNow()).onFailed([](const BackupException&) {});
              })
        .unwrap();
}

QFuture<void> BackupController::removeLeftovers() {
    QPointer<BackupController> self(this);
    return onUi(_loaded)
        .then(this,
              [self]() -> QFuture<void> {
                  if (!self)
                      return QtFuture::makeReadyFuture();
                  const BackupState* state = self->_state.valueOrNull();
                  // The flag tells of a run in the loaded state, _run of one started here. The
                  // target is tested because it is dereferenced below.
                  if (!state || !state->configured || !state->backupTarget || state->running ||
                      (self->_run && !self->_run->isFinished()))
                      return QtFuture::makeReadyFuture();
                  return self->_service->removeLeftovers(*state->backupTarget);
              })
        .unwrap()
        .onFailed([] {});
}

QFuture<void> BackupController::configure(const QString& password, const QString& recoveryCode,
                                          const QString& target) {
    QPointer<BackupController> self(this);
    // When configure fails, this continuation is skipped: the state stays as it was and the caller
    // gets the error.
    return onUi(_service->configure(password, recoveryCode, target))
        .then(this, [self] { return self ? self->reload() : QtFuture::makeReadyFuture(); })
        .unwrap();
}

QFuture<void> BackupController::changeTarget(const QString& target) {
    QPointer<BackupController> self(this);
    return onUi(_service->changeTarget(target))
        .then(this, [self] { return self ? self->reload() : QtFuture::makeReadyFuture(); })
        .unwrap();
}

} // namespace tervix
