/*
 * Takes an update from the check to the handover to the installer, with one UpdateStatus as the
 * shared state that the steps read and replace through setStatus(). UpdateScheduler's timers call
 * check(). A find at start may run straight on into download(), and install() later uses the
 * downloaded file or fetches it first. Continuations are bound to the controller, while the final
 * copy-and-install action carries its own values because it outlives the controller. The phase is
 * the lock between these steps: each public step looks at it before starting work, so it has to be
 * set before anything asynchronous begins. The providers at the end wire this to the scope's
 * lifetime.
 */
#include "features/updates/update_controller.h"

#include "core/object_continuation.h"
#include "core/preferences.h"
#include "features/updates/data/update_client.h"
#include "features/updates/data/update_platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace tervix {

namespace {

const QString kCopyFailed =
    QStringLiteral("Die Datenbank ließ sich vor dem Update nicht kopieren. Das Update wurde nicht "
                   "installiert.");

// Only the exact name "ask" selects asking. An absent value is an empty optional, which compares
// unequal to the string and so gives automatic.
UpdateMode modeNamed(const std::optional<QString>& name) {
    return name == QLatin1String("ask") ? UpdateMode::ask : UpdateMode::automatic;
}

QString modeName(UpdateMode mode) {
    return mode == UpdateMode::ask ? QStringLiteral("ask") : QStringLiteral("automatic");
}

QFuture<void> readyVoid() {
    return QtFuture::makeReadyFuture();
}

// Copies the closed database file to "vor-update.db" beside it: written to a partial file,
// synced, renamed over an earlier copy, folder synced. Throws UpdateException.
void copyDatabase(const QString& databaseFile) {
    // The partial file lies in the same folder as the target, so the rename stays within one file
    // system and replaces an earlier copy in one step. Until then the earlier copy is untouched.
    const QString folder = QFileInfo(databaseFile).absolutePath();
    const QString target = folder + QLatin1Char('/') + UpdateController::kBackupCopyName;
    const QString partial = target + QStringLiteral(".partial");
    QFile source(databaseFile);
    QFile copy(partial);
    // The copy is as private as the database itself.
    bool ok = source.open(QIODevice::ReadOnly) &&
              copy.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Copies in pieces of at most 1 MiB, so memory use does not grow with the database: a file of
    // 2.5 MiB takes three rounds. An empty piece before the end means a read error, and a short
    // write counts as a failure too. Either ends the loop through ok.
    while (ok && !source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        ok = !chunk.isEmpty() && copy.write(chunk) == chunk.size();
    }
    // flush() hands Qt's buffer to the kernel and fsync() then forces it to disk. Both must
    // precede the rename, or a power loss could leave the final name on incomplete data.
    ok = ok && copy.flush() && ::fsync(copy.handle()) == 0;
    copy.close();
    ok = ok && ::rename(QFile::encodeName(partial).constData(),
                        QFile::encodeName(target).constData()) == 0;
    // The exception also keeps the installer from starting, since that is a continuation of this
    // copy in install().
    if (!ok) {
        QFile::remove(partial);
        throw UpdateException(kCopyFailed);
    }
    // Syncing the folder makes the rename itself durable. A failure here is not reported, because
    // the complete copy already stands under its final name.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool updatesConfigured(const ProductInfo& product) {
    return product.updateUrl && !product.updateUrl->isEmpty() && product.updatePublicKey &&
           !product.updatePublicKey->isEmpty();
}

UpdateSettings::UpdateSettings(std::shared_ptr<Preferences> preferences)
    : _preferences(std::move(preferences)), _mode(modeNamed(_preferences->getString(kModeKey))),
      _onMetered(_preferences->getBool(kOnMeteredKey).value_or(false)) {}

// The new value is set before the signal, so listeners that call mode() from changed() already see
// it.
void UpdateSettings::setMode(UpdateMode mode) {
    _mode = mode;
    Q_EMIT changed();
    _preferences->setString(kModeKey, modeName(mode));
}

void UpdateSettings::setOnMetered(bool value) {
    _onMetered = value;
    Q_EMIT changed();
    _preferences->setBool(kOnMeteredKey, value);
}

UpdateController::UpdateController(Dependencies dependencies) : _d(std::move(dependencies)) {}

bool UpdateController::enabled() const {
    return updatesConfigured(_d.product);
}

// Emits even when the new status equals the old one. Listeners have to cope with repeats, as the
// banner does with its key.
void UpdateController::setStatus(UpdateStatus status) {
    _status = std::move(status);
    Q_EMIT statusChanged();
}

// Ends a step as failed, with the progress back at zero and the countdown off. With keepManifest
// the found version stays, so install() can be called again from the failed phase. Without it, the
// failure belongs to the check itself: the manifest goes and the attempt counts as a completed
// check with its own time.
void UpdateController::fail(const QString& message, bool keepManifest) {
    UpdateStatus failed = _status.copyWith(UpdatePhase::failed, 0.0, message, false);
    if (!keepManifest) {
        failed.manifest.reset();
        failed.checkedAt = _d.clock();
    }
    setStatus(std::move(failed));
}

QFuture<void> UpdateController::check(bool atStart) {
    if (!enabled())
        return readyVoid();
    // From idle, upToDate and failed a new check may start. Leaving early in ready also protects
    // the downloaded installer, because a check at start empties the download folder.
    switch (_status.phase) {
    case UpdatePhase::checking:
    case UpdatePhase::downloading:
    case UpdatePhase::installing:
    case UpdatePhase::available:
    case UpdatePhase::ready:
        return readyVoid(); // a found version is not looked for again
    default:
        break;
    }
    const QDateTime started = _d.clock();
    setStatus(_status.copyWith(UpdatePhase::checking, std::nullopt, std::nullopt));
    if (atStart)
        _d.client->cleanDownloads(); // what stays there is harmless and goes next time

    // QPromise can only be moved, so the continuations share it through a pointer. The returned
    // future ends through done(), which comes after a download if one follows and not already when
    // the manifest arrives.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto done = [promise] { promise->finish(); };
    onUi(_d.client->check())
        .then(this,
              [this, atStart, started, done](const std::optional<UpdateManifest>& found) {
                  // Starts from an empty status and not from copyWith(), so no manifest, error,
                  // progress or countdown of an earlier round survives.
                  UpdateStatus next;
                  next.checkedAt = _d.clock();
                  next.phase = found ? UpdatePhase::available : UpdatePhase::upToDate;
                  next.manifest = found;
                  setStatus(next);
                  if (!found || !atStart || _d.settings->mode() != UpdateMode::automatic)
                      return done();
                  // A copy, because the fetch may run after the metered query has answered, when
                  // the reference found is no longer valid.
                  const UpdateManifest manifest = *found;
                  const auto fetch = [this, manifest, started, done] {
                      onUi(download(manifest))
                          .then(this, [this, started, done](const std::optional<QString>& file) {
                              // The time is measured from the start of the check, so a slow
                              // download does not surprise the user with a countdown. Begun at
                              // 10:00:00 and finished at 10:01:59 gives 119 s and starts it;
                              // finished at 10:02:00 gives 120 s and leaves the update ready for a
                              // manual start.
                              if (file)
                                  setStatus(_status.copyWith(
                                      std::nullopt, std::nullopt, std::nullopt,
                                      started.secsTo(_d.clock()) < kAutoInstallWithin.count()));
                              done();
                          });
                  };
                  // With metered use allowed, the connection is not queried at all.
                  if (_d.settings->onMetered())
                      return fetch();
                  onUi(_d.platform->isMetered()).then(this, [fetch, done](bool metered) {
                      if (metered)
                          return done(); // asked first on a metered connection
                      fetch();
                  });
              })
        .onFailed(this,
                  [this, done](const UpdateException& e) {
                      fail(e.message(), false);
                      done();
                  })
        .onFailed(this, [this, done] {
            fail(kUpdateServerUnreachable, false);
            done();
        });
    return promise->future();
}

// Moves the status to downloading and then to ready or failed. Both kinds of failure are turned
// into an empty result, so callers test the optional instead of handling exceptions. Callers pass
// their own copy of the manifest, not a reference into _status, which setStatus() replaces here.
QFuture<std::optional<QString>> UpdateController::download(const UpdateManifest& manifest) {
    setStatus(_status.copyWith(UpdatePhase::downloading, 0.0, std::nullopt));
    auto lastPercent = std::make_shared<int>(0);
    // The progress callback is held by the client and not bound to this object, so it has to
    // notice by itself when the controller is gone.
    QPointer<UpdateController> self(this);
    // Progress changes the status at most once per whole percent.
    const auto onProgress = [self, lastPercent](double fraction) {
        // A fraction of 0.429 gives 42, and further calls up to just below 0.43 are dropped. The
        // start value 0 matches the progress already set above.
        const int percent = int(std::floor(fraction * 100));
        if (!self || percent == *lastPercent)
            return;
        *lastPercent = percent;
        self->setStatus(self->_status.copyWith(std::nullopt, fraction, std::nullopt));
    };
    return onUi(_d.client->download(manifest, onProgress))
        .then(this,
              [this](const QString& file) -> std::optional<QString> {
                  _installer = file;
                  setStatus(_status.copyWith(UpdatePhase::ready, 1.0, std::nullopt));
                  return file;
              })
        .onFailed(this,
                  [this](const UpdateException& e) -> std::optional<QString> {
                      fail(e.message(), true);
                      return std::nullopt;
                  })
        .onFailed(this, [this]() -> std::optional<QString> {
            fail(kUpdateInterrupted, true);
            return std::nullopt;
        });
}

// Runs download, backup and handover in that order. Without a manifest, or while another step is
// running, it does nothing. From available or failed it goes through download() first; only in
// ready is the stored installer path used.
QFuture<void> UpdateController::install() {
    if (!_status.manifest || _status.phase == UpdatePhase::checking ||
        _status.phase == UpdatePhase::downloading || _status.phase == UpdatePhase::installing)
        return readyVoid();
    const UpdateManifest manifest = *_status.manifest;
    QFuture<std::optional<QString>> installer =
        _status.phase == UpdatePhase::ready && _installer
            ? QtFuture::makeReadyFuture(std::optional<QString>(_installer))
            : download(manifest);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    onUi(installer).then(this, [this, manifest, promise](const std::optional<QString>& file) {
        // download() has already put the failure into the status, so only the future is left to
        // end.
        if (!file) {
            promise->finish();
            return;
        }
        // Set before the backup begins: from here a second install() returns at once, and the
        // countdown flag is cleared.
        setStatus(_status.copyWith(UpdatePhase::installing, std::nullopt, std::nullopt, false));
        QFuture<void> backup = readyVoid();
        try {
            if (_d.backupFirst)
                backup = _d.backupFirst();
        } catch (...) {
            // A backup that cannot start does not stop the installation.
        }
        // A failed backup run does not stop the installation; a backup whose need could not
        // be told (an UpdateException) does.
        onUi(backup).then(this, [this, manifest, file = *file, promise](QFuture<void> backedUp) {
            // The continuation takes the future itself, so it also runs when the backup failed,
            // and waitForFinished() rethrows the stored exception here. The manifest is kept on a
            // stop so that the user can try again.
            try {
                backedUp.waitForFinished();
            } catch (const UpdateException& e) {
                fail(e.message(), true);
                promise->finish();
                return;
            } catch (...) {
                // The run's error is in the backup state and its banner.
            }
            // Only the values taken here: the restart hook ends this controller before it
            // runs the action.
            const QString databaseFile = _d.databaseFile;
            const std::shared_ptr<const UpdatePlatform> platform = _d.platform;
            // The copy runs on a worker thread, and the installer starts only after it has
            // succeeded. If copyDatabase() throws, the continuation with installAndQuit() is
            // skipped.
            const DataAction action = [databaseFile, platform, file, manifest] {
                return onUi(QtConcurrent::run([databaseFile] { copyDatabase(databaseFile); }))
                    .then([platform, file, manifest] { platform->installAndQuit(file, manifest); });
            };
            _d.replaceData(action,
                           QStringLiteral("Version ") + manifest.version +
                               QStringLiteral(" wird installiert – das Programm startet gleich "
                                              "von selbst neu …"),
                           std::nullopt);
            promise->finish();
        });
    });
    return promise->future();
}

// Only the flag changes. Phase, manifest and downloaded installer stay, so the update can still be
// installed by hand.
void UpdateController::later() {
    setStatus(_status.copyWith(std::nullopt, std::nullopt, std::nullopt, false));
}

UpdateScheduler::UpdateScheduler(std::function<void(bool atStart)> check,
                                 std::chrono::milliseconds first, std::chrono::milliseconds every,
                                 QObject* parent)
    : QObject(parent), _first(new QTimer(this)), _periodic(new QTimer(this)) {
    // The first timer fires once and passes true, which permits cleaning and an automatic
    // download. The periodic one passes false, so its finds stop at available.
    _first->setSingleShot(true);
    connect(_first, &QTimer::timeout, this, [check] { check(true); });
    connect(_periodic, &QTimer::timeout, this, [check] { check(false); });
    _first->start(first);
    _periodic->start(every);
}

const Provider<UpdateBackupHook> updateBackupProvider(QStringLiteral("updateBackupProvider"),
                                                      [](Ref&) { return UpdateBackupHook(); });

const Provider<std::shared_ptr<UpdateSettings>>
    updateSettingsProvider(QStringLiteral("updateSettingsProvider"), [](Ref& ref) {
        std::shared_ptr<UpdateSettings> settings(new UpdateSettings(ref.watch(preferencesProvider)),
                                                 [](UpdateSettings* s) { s->deleteLater(); });
        return settings;
    });

const Provider<std::shared_ptr<UpdateController>>
    updateControllerProvider(QStringLiteral("updateControllerProvider"), [](Ref& ref) {
        Scope* scope = &ref.scope();
        // The hook is called with the scope only when a backup is due. An empty hook must become
        // an empty backupFirst: wrapped in a lambda it would look set, and calling it would throw
        // std::bad_function_call.
        const UpdateBackupHook hook = ref.read(updateBackupProvider);
        UpdateController::Dependencies d{
            ref.watch(updateClientProvider),
            ref.watch(productInfoProvider),
            ref.watch(clockProvider),
            ref.watch(updateSettingsProvider),
            ref.watch(updatePlatformProvider),
            hook ? UpdateBackupFirst([scope, hook] { return hook(*scope); }) : UpdateBackupFirst(),
            ref.watch(replaceDataProvider),
            ref.watch(databaseFileProvider),
        };
        // deleteLater: the last holder may let go inside one of its own continuations.
        return std::shared_ptr<UpdateController>(new UpdateController(std::move(d)),
                                                 [](UpdateController* c) { c->deleteLater(); });
    });

const Provider<UpdateScheduleTimes>
    updateScheduleTimesProvider(QStringLiteral("updateScheduleTimesProvider"),
                                [](Ref&) { return UpdateScheduleTimes{}; });

const Provider<std::monostate>
    updateSchedulerProvider(QStringLiteral("updateSchedulerProvider"), [](Ref& ref) {
        if (!updatesConfigured(ref.watch(productInfoProvider)))
            return std::monostate();
        // The timer callback holds the controller weakly, so a tick after its end does nothing and
        // the scheduler does not prolong its life.
        const std::weak_ptr<UpdateController> weak = ref.watch(updateControllerProvider);
        const UpdateScheduleTimes times = ref.read(updateScheduleTimesProvider);
        auto* scheduler = new UpdateScheduler(
            [weak](bool atStart) {
                if (const auto controller = weak.lock())
                    controller->check(atStart);
            },
            times.first, times.every);
        // The scheduler has no parent, so the scope's disposal deletes it, and its child timers
        // with it. The guard turns null if it is already gone, and deleting null has no effect.
        QPointer<UpdateScheduler> guard(scheduler);
        ref.onDispose([guard] { delete guard.data(); });
        return std::monostate();
    });

} // namespace tervix
