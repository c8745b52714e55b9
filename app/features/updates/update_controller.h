#pragma once

// The update flow: looks for a newer version, downloads it on its own at start when the user
// allows it (not over a metered connection unless allowed), and installs it on request or after
// the banner's countdown: first a backup when backups are set up, then, with the database closed
// by the restart hook, a copy of the database as "vor-update.db", then the installer while the
// program ends. The whole flow is off unless the product names an update address and key.

#include "core/clock.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "features/updates/domain/update_status.h"

#include <QFuture>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tervix {

class Preferences;
class UpdateClient;
class UpdatePlatform;

// Whether the product configuration names both an update address and an update key.
bool updatesConfigured(const ProductInfo& product);

// "updates.mode" and "updates.onMetered" in the preferences store.
class UpdateSettings : public QObject {
    Q_OBJECT
public:
    static inline const QString kModeKey = QStringLiteral("updates.mode");
    static inline const QString kOnMeteredKey = QStringLiteral("updates.onMetered");

    explicit UpdateSettings(std::shared_ptr<Preferences> preferences);

    UpdateMode mode() const { return _mode; }
    bool onMetered() const { return _onMetered; }
    void setMode(UpdateMode mode);
    void setOnMetered(bool value);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<Preferences> _preferences;
    UpdateMode _mode;
    bool _onMetered;
};

// Makes a backup before an installation when backups are set up. The installation goes on
// whatever its future ends with, except an UpdateException: then it stops with that message.
using UpdateBackupFirst = std::function<QFuture<void>()>;

class UpdateController : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<const UpdateClient> client;
        ProductInfo product;
        Clock clock;
        std::shared_ptr<UpdateSettings> settings;
        std::shared_ptr<const UpdatePlatform> platform;
        UpdateBackupFirst backupFirst; // empty: no backups in this program
        ReplaceData replaceData;
        QString databaseFile;
    };

    // Downloads that end within this time after the check began start the countdown.
    static constexpr std::chrono::seconds kAutoInstallWithin{120};
    // The copy of the database made before the installer starts, beside the database file.
    static inline const QString kBackupCopyName = QStringLiteral("vor-update.db");

    explicit UpdateController(Dependencies dependencies);

    const UpdateStatus& status() const { return _status; }
    bool enabled() const;

    // One check; atStart only for the scheduler's first one (it empties the download folder and
    // may download at once). The future ends when the check (and such a download) is over.
    QFuture<void> check(bool atStart = false);
    // Downloads if needed, backs up, and hands over to the installer through the restart hook.
    QFuture<void> install();
    // Stops the countdown.
    void later();
    // Replaces the status (the flow's own steps; screens' tests set a state directly).
    void setStatus(UpdateStatus status);

Q_SIGNALS:
    void statusChanged();

private:
    // The installer's path, or none when the download failed (the failure is in the status).
    QFuture<std::optional<QString>> download(const UpdateManifest& manifest);
    void fail(const QString& message, bool keepManifest);

    Dependencies _d;
    UpdateStatus _status;
    std::optional<QString> _installer;
};

// Checks 2 s after it is made and then every 4 hours; the timers end with it.
class UpdateScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kFirstCheck{2};
    static constexpr std::chrono::hours kInterval{4};

    UpdateScheduler(std::function<void(bool atStart)> check,
                    std::chrono::milliseconds first = kFirstCheck,
                    std::chrono::milliseconds every = kInterval, QObject* parent = nullptr);

    const QTimer& firstTimer() const { return *_first; }
    const QTimer& periodicTimer() const { return *_periodic; }

private:
    QTimer* _first;
    QTimer* _periodic;
};

// The times of the scheduler; tests shorten them.
struct UpdateScheduleTimes {
    std::chrono::milliseconds first = UpdateScheduler::kFirstCheck;
    std::chrono::milliseconds every = UpdateScheduler::kInterval;
};

// Filled by the composition root from the backup feature; its own value makes no backup. Its
// future fails with UpdateException when the installation must not go on.
using UpdateBackupHook = std::function<QFuture<void>(Scope&)>;
extern const Provider<UpdateBackupHook> updateBackupProvider;

extern const Provider<std::shared_ptr<UpdateSettings>> updateSettingsProvider;
extern const Provider<std::shared_ptr<UpdateController>> updateControllerProvider;
extern const Provider<UpdateScheduleTimes> updateScheduleTimesProvider;
// Reading it starts the checks when updates are configured; the scope's end stops them.
extern const Provider<std::monostate> updateSchedulerProvider;

} // namespace tervix
