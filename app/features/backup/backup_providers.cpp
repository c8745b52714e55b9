/*
 * Wires the backup's services, controller and timers into the scope and offers free functions that
 * act on the scope's current controller. Timer ticks go to runIfDue, while a run asked for by the
 * user goes through runBackupNow, which gives its failures as BackupException. backupBeforeInstall
 * waits for the first load and then takes that same way. Callbacks that can outlast the scope hold
 * it through a QPointer and do nothing once it is gone.
 */
#include "features/backup/backup_providers.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "features/attachments/data/file_vault.h"
#include "features/backup/backup_controller.h"
#include "features/backup/data/app_backup_database.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/data/restore_service.h"
#include "features/backup/domain/backup_errors.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace tervix {

// Both timers start together, so the periodic one does not wait for the first. With the defaults
// the checks come at 30, 900 and 1800 seconds, and so on.
BackupScheduler::BackupScheduler(std::function<void()> check, std::chrono::milliseconds first,
                                 std::chrono::milliseconds every, QObject* parent)
    : QObject(parent), _first(new QTimer(this)), _periodic(new QTimer(this)) {
    _first->setSingleShot(true);
    _first->setInterval(first);
    _periodic->setInterval(every);
    // With this object as context, the connections end when the scheduler is destroyed.
    connect(_first, &QTimer::timeout, this, check);
    connect(_periodic, &QTimer::timeout, this, check);
    _first->start();
    _periodic->start();
}

void BackupScheduler::stop() {
    _first->stop();
    _periodic->stop();
}

const Provider<std::shared_ptr<BackupService>>
    backupServiceProvider(QStringLiteral("backupServiceProvider"), [](Ref& ref) {
        // The dependencies are watched, so a replaced database or folder leads to a new service,
        // and through it to a new controller.
        return std::make_shared<BackupService>(
            std::make_shared<AppBackupDatabase>(ref.watch(databaseProvider)),
            ref.watch(databaseFileProvider), ref.watch(filesDirectoryProvider),
            ref.watch(secretStoreProvider), ref.watch(productInfoProvider),
            ref.watch(clockProvider));
    });

const Provider<std::shared_ptr<RestoreService>>
    restoreServiceProvider(QStringLiteral("restoreServiceProvider"), [](Ref& ref) {
        // The restore gets the path of the database file, not the open database as the backup
        // does.
        return std::make_shared<RestoreService>(ref.watch(databaseFileProvider),
                                                ref.watch(secretStoreProvider),
                                                ref.watch(clockProvider));
    });

const Provider<std::shared_ptr<BackupController>>
    backupControllerProvider(QStringLiteral("backupControllerProvider"), [](Ref& ref) {
        return std::make_shared<BackupController>(ref.watch(backupServiceProvider),
                                                  ref.watch(clockProvider));
    });

const Provider<std::monostate>
    backupSchedulerProvider(QStringLiteral("backupSchedulerProvider"), [](Ref& ref) {
        Scope& scope = ref.scope();
        QPointer<Scope> guard(&scope);
        // What killed runs left in the backup folder goes at the start.
        ref.read(backupControllerProvider)->removeLeftovers();
        // Created without a parent, so the dispose handler below is what frees it.
        auto* scheduler = new BackupScheduler([guard] {
            if (guard)
                guard->read(backupControllerProvider)->runIfDue();
        });
        ref.onDispose([scheduler] {
            // deleteLater takes effect only when the event loop comes round; stopping first keeps
            // a tick from starting a check until then.
            scheduler->stop();
            scheduler->deleteLater();
        });
        // The provider exists for its effects, so its value is empty.
        return std::monostate{};
    });

QString backupSummary(const BackupState* state, const QDateTime& now) {
    if (!state || !state->configured)
        return QStringLiteral("Nicht eingerichtet");
    if (!state->lastSuccess)
        return QStringLiteral("Eingerichtet");
    return QStringLiteral("Letzte Sicherung ") + formatTimestamp(*state->lastSuccess, now);
}

QString currentBackupSummary(Scope& scope) {
    return backupSummary(scope.read(backupControllerProvider)->state().valueOrNull(),
                         scope.read(clockProvider)());
}

void followBackupState(Scope& scope, QObject* context, std::function<void()> changed) {
    // The follower lives as long as the context; its connection moves to each new controller.
    auto* follower = new QObject(context);
    // Shared, because connectController is copied into the listener: the first call and later ones
    // must replace the same connection.
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<Scope> guard(&scope);
    const auto connectController = [guard, follower, connection, changed] {
        if (!guard)
            return;
        // On the first call there is nothing to disconnect. Later it stops an old controller that
        // something else still holds from calling changed.
        QObject::disconnect(*connection);
        *connection = QObject::connect(guard->read(backupControllerProvider).get(),
                                       &BackupController::stateChanged, follower, changed);
    };
    // Connects without calling changed, so the caller has to show the initial state itself.
    connectController();
    scope.listen(backupControllerProvider, follower, [connectController, changed] {
        connectController();
        changed();
    });
}

std::optional<QString> backupFolder(Scope& scope) {
    const BackupState* state = scope.read(backupControllerProvider)->state().valueOrNull();
    if (!state || !state->configured)
        return std::nullopt;
    return state->backupTarget;
}

QFuture<void> runBackupNow(Scope& scope) {
    // A QPromise can only be moved; the shared pointer lets the continuation hold it while its
    // future is returned.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    // Takes the future, not its value, so that it also runs after a failure; waitForFinished then
    // rethrows the error for the handlers. finish() follows on each of these ways, without which
    // the caller would wait forever.
    onUi(scope.read(backupControllerProvider)->runNow()).then([promise](QFuture<void> run) {
        try {
            run.waitForFinished();
        } catch (const BackupException&) {
            promise->setException(std::current_exception());
        } catch (const std::exception& e) {
            promise->setException(std::make_exception_ptr(BackupException(
                QStringLiteral("Die Sicherung ist fehlgeschlagen: ") + errorText(e))));
        } catch (...) {
            promise->setException(std::make_exception_ptr(
                BackupException(QStringLiteral("Die Sicherung ist fehlgeschlagen."))));
        }
        promise->finish();
    });
    return done;
}

QFuture<void> backupBeforeInstall(Scope& scope) {
    const std::shared_ptr<BackupController> controller = scope.read(backupControllerProvider);
    QPointer<Scope> guard(&scope);
    // The captured controller stays alive until its load is done, even if the scope lets go of it
    // meanwhile.
    return onUi(controller->loaded())
        .then([controller, guard]() -> QFuture<void> {
            const AsyncValue<BackupState>& state = controller->state();
            // loaded() succeeds even when loading failed, since reload keeps the error in the
            // state, so it has to be looked for here.
            if (state.hasError())
                throw BackupStateException(state.errorMessage());
            const BackupState* loaded = state.valueOrNull();
            if (!guard || !loaded || !loaded->configured)
                return QtFuture::makeReadyFuture();
            // Reads the controller from the scope again, which may be a newer one by now. A run
            // already going is joined, not doubled.
            return runBackupNow(*guard);
        })
        .unwrap();
}

} // namespace tervix
