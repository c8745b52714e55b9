/*
 * Decides from the flags and times of the state, and a now given by the caller, whether a backup
 * is due and whether to warn, without changing the state.
 */
#include "features/backup/domain/backup_state.h"

namespace tervix {

namespace {

// Exact to the millisecond (the finest a time here carries).
qint64 millisBetween(const QDateTime& from, const QDateTime& to) {
    return from.msecsTo(to);
}

} // namespace

bool BackupState::isDue(const QDateTime& now) const {
    if (!configured || running)
        return false;
    // Only a failure causes this wait: after one at 10:00 nothing is due before 11:00, however old
    // the last success is.
    if (lastError && lastAttempt && millisBetween(*lastAttempt, now) < retryAfterSeconds * 1000)
        return false;
    return !lastSuccess || millisBetween(*lastSuccess, now) >= dueAfterSeconds * 1000;
}

BackupHealth BackupState::health(const QDateTime& now) const {
    if (!configured)
        return BackupHealth::notConfigured;
    // Before the first success only a recorded error leads to a warning, not the mere lack of a
    // backup.
    if (!lastSuccess)
        return lastError ? BackupHealth::overdue : BackupHealth::ok;
    return millisBetween(*lastSuccess, now) < overdueAfterSeconds * 1000 ? BackupHealth::ok
                                                                         : BackupHealth::overdue;
}

} // namespace tervix
