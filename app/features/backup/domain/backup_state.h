#pragma once

// The picture of the backup settings and history, and the two rules on it: when a backup is due
// and whether the user must be warned.

#include <QDateTime>
#include <QString>
#include <optional>

namespace tervix {

enum class BackupHealth { notConfigured, ok, overdue };

struct BackupState {
    // A failed run is retried at most once an hour; a backup is due 20 hours after the last
    // success; 72 hours without one is overdue.
    static constexpr qint64 retryAfterSeconds = 3'600;
    static constexpr qint64 dueAfterSeconds = 72'000;
    static constexpr qint64 overdueAfterSeconds = 259'200;

    bool configured = false;
    std::optional<QString> backupTarget;
    std::optional<QDateTime> lastSuccess;
    std::optional<QDateTime> lastAttempt;
    std::optional<QString> lastError;
    // A run started by the controller is in progress; never stored.
    bool running = false;

    BackupState copyWithRunning() const {
        BackupState copy = *this;
        copy.running = true;
        return copy;
    }

    bool isDue(const QDateTime& now) const;
    BackupHealth health(const QDateTime& now) const;

    bool operator==(const BackupState&) const = default;
};

} // namespace tervix
