#pragma once

// The providers of the backup: the services, the controller and the scheduler the shell keeps
// alive from its first display.

#include "core/scope.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QTimer;

namespace tervix {

class BackupController;
class BackupService;
class RestoreService;
struct BackupState;

// Asks whether a backup is due 30 seconds after it starts and then every 15 minutes.
class BackupScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds firstCheck{30};
    static constexpr std::chrono::seconds interval{900};

    explicit BackupScheduler(std::function<void()> check,
                             std::chrono::milliseconds first = firstCheck,
                             std::chrono::milliseconds every = interval, QObject* parent = nullptr);

    const QTimer& firstTimer() const { return *_first; }
    const QTimer& periodicTimer() const { return *_periodic; }
    void stop();

private:
    QTimer* _first;
    QTimer* _periodic;
};

extern const Provider<std::shared_ptr<BackupService>> backupServiceProvider;
extern const Provider<std::shared_ptr<RestoreService>> restoreServiceProvider;
// Rebuilt with the service, and so after every restart of the data.
extern const Provider<std::shared_ptr<BackupController>> backupControllerProvider;
// Reading it starts the timers, and has the leftovers of killed runs removed from the backup
// folder once the state is loaded; the scope's end stops the timers. The controller is read
// afresh at every check.
extern const Provider<std::monostate> backupSchedulerProvider;

// The subtitle of the backup's row on the settings page: "Nicht eingerichtet" (no state loaded
// yet, or not set up), "Eingerichtet" (set up, no success yet) or "Letzte Sicherung " and the
// time of the last success.
QString backupSummary(const BackupState* state, const QDateTime& now);
// The same for the controller's state now.
QString currentBackupSummary(Scope& scope);
// Calls changed whenever the backup state may have changed (a new state, a new controller after
// a restart), while context lives.
void followBackupState(Scope& scope, QObject* context, std::function<void()> changed);
// The backup folder while backups are set up; none when they are not or no state is loaded.
std::optional<QString> backupFolder(Scope& scope);
// Runs a backup now. Fails with the German message of a BackupException, or with "Die Sicherung
// ist fehlgeschlagen: " and the text of any other failure.
QFuture<void> runBackupNow(Scope& scope);
// The backup before an update is installed: waits until the backup state is loaded, then runs a
// backup when backups are set up, failing as runBackupNow does. A state that failed to load
// fails with BackupStateException: it is not read as "not set up".
QFuture<void> backupBeforeInstall(Scope& scope);

} // namespace tervix
