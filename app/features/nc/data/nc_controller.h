#pragma once

// The running NC feature: the watched folder, the state of the last scan and its error for the
// screens, and scans one at a time. Requests that arrive while a scan runs collapse into one
// follow-up scan.

#include "core/clock.h"
#include "core/scope.h"
#include "features/nc/data/nc_library.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <memory>
#include <optional>

namespace tervix {

struct NcStatus {
    std::optional<QString> folder;
    // When the last scan completed (the stored time at start, then the end of each successful
    // scan of this run).
    std::optional<QDateTime> lastScan;
    std::optional<NcScanResult> lastResult;
    std::optional<QString> error;
    bool scanning = false;

    bool operator==(const NcStatus&) const = default;
};

class NcController : public QObject {
    Q_OBJECT
public:
    // Starts reading the folder and the last scan time; the status is loading until then.
    NcController(std::shared_ptr<NcFolderScanner> library, Clock clock, QObject* parent = nullptr);

    const AsyncValue<NcStatus>& status() const { return _status; }
    // Completes when the status is read (or failed to be read).
    QFuture<void> built() const { return _built; }

    // Runs one scan of the folder, or, while one runs, asks for one more after it. Completes
    // when the scan that covers this request has ended; never fails (the error goes into the
    // status).
    QFuture<void> scan();
    // Stores the folder, starts over with a status of only this folder, and scans.
    QFuture<void> setFolder(const QString& folder);

    static QString failureMessage(const QString& reason);

Q_SIGNALS:
    void statusChanged();

private:
    void setStatus(NcStatus status);
    void scanFinished(const QString& folder, QFuture<NcScanResult> done);

    std::shared_ptr<NcFolderScanner> _library;
    Clock _clock;
    AsyncValue<NcStatus> _status;
    QFuture<void> _built;
    bool _running = false;
    bool _rescan = false;
    // Completes when the follow-up scan has ended.
    std::shared_ptr<QPromise<void>> _followUp;
    std::shared_ptr<QPromise<void>> _current;
};

} // namespace tervix
