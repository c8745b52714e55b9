/*
 * Reads the stored folder and last scan time once, then turns scan requests and folder changes
 * into one status that listeners reread on statusChanged. scan() waits for that first read, starts
 * the library's scan and leaves its end to scanFinished, which writes the outcome into the status
 * and starts the follow-up if one was asked for. _running, _rescan and the two promises carry the
 * state between these methods without a lock, so the continuations take the controller as their
 * context.
 */
#include "features/nc/data/nc_controller.h"

#include "core/object_continuation.h"

#include <QPromise>

namespace tervix {

namespace {

QString messageOf(const std::exception& error) {
    if (const auto* nc = dynamic_cast<const NcException*>(&error))
        return nc->message();
    return QString::fromUtf8(error.what());
}

} // namespace

NcController::NcController(std::shared_ptr<NcFolderScanner> library, Clock clock, QObject* parent)
    : QObject(parent), _library(std::move(library)), _clock(std::move(clock)) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _built = promise->future();
    onUi(_library->folder())
        .then(this,
              [this](const std::optional<QString>& folder) {
                  return onUi(_library->lastScan())
                      .then(this, [folder](const std::optional<QDateTime>& lastScan) {
                          NcStatus status;
                          status.folder = folder;
                          status.lastScan = lastScan;
                          return status;
                      });
              })
        .unwrap()
        .then(this, [this, promise](QFuture<NcStatus> done) {
            // Taking the future instead of its value lets a failure of either read arrive here and
            // become an error status, so _built itself does not fail.
            try {
                _status = AsyncValue<NcStatus>::data(done.result());
            } catch (const std::exception& error) {
                _status = AsyncValue<NcStatus>::error(messageOf(error));
            } catch (...) {
                _status = AsyncValue<NcStatus>::error(
                    QStringLiteral("Der NC-Ordner konnte nicht gelesen werden."));
            }
            // Finished only after _status is set: a scan() waiting on _built would otherwise find
            // it loading and wait again.
            promise->finish();
            Q_EMIT statusChanged();
        });
}

QString NcController::failureMessage(const QString& reason) {
    return QStringLiteral("Der NC-Ordner konnte nicht geprüft werden: ") + reason;
}

void NcController::setStatus(NcStatus status) {
    _status = AsyncValue<NcStatus>::data(std::move(status));
    Q_EMIT statusChanged();
}

QFuture<void> NcController::scan() {
    if (_status.isLoading())
        return onUi(_built).then(this, [this] { return scan(); }).unwrap();
    const NcStatus* status = _status.valueOrNull();
    if (!status || !status->folder)
        return QtFuture::makeReadyFuture();
    if (_running) {
        // The running scan may already have passed a file that changed since, so its future would
        // not cover this request. Three requests during one scan share _followUp and lead to one
        // more scan.
        _rescan = true;
        if (!_followUp) {
            _followUp = std::make_shared<QPromise<void>>();
            _followUp->start();
        }
        return _followUp->future();
    }
    // Set before setStatus emits, so a listener that calls scan() from statusChanged joins the
    // follow-up instead of starting a second scan.
    _running = true;
    _current = std::make_shared<QPromise<void>>();
    _current->start();
    QFuture<void> result = _current->future();
    NcStatus next = *status;
    next.scanning = true;
    setStatus(next);
    const QString folder = *status->folder;
    onUi(_library->scan(folder)).then(this, [this, folder](QFuture<NcScanResult> done) {
        scanFinished(folder, done);
    });
    return result;
}

void NcController::scanFinished(const QString& folder, QFuture<NcScanResult> done) {
    NcStatus next = _status.hasData() ? _status.value() : NcStatus{};
    next.scanning = false;
    // A scan of a folder that was replaced meanwhile reports nothing about the new one.
    if (next.folder == folder) {
        // result() rethrows a failed scan before lastResult and lastScan are touched, so both keep
        // their earlier values beside the new error.
        try {
            next.lastResult = done.result();
            next.lastScan = _clock();
            next.error.reset();
        } catch (const NcException& error) {
            next.error = error.message();
        } catch (const std::exception& error) {
            next.error = failureMessage(QString::fromUtf8(error.what()));
        } catch (...) {
            next.error = failureMessage(QStringLiteral("unbekannter Fehler"));
        }
    }
    _running = false;
    // Moved out before the status is emitted, since a listener may call scan() and put a new
    // promise into _current.
    const std::shared_ptr<QPromise<void>> finished = std::move(_current);
    setStatus(next);
    finished->finish();
    if (_rescan) {
        // With flag and promise cleared first, requests made during the follow-up scan get a
        // follow-up of their own.
        _rescan = false;
        const std::shared_ptr<QPromise<void>> followUp = std::move(_followUp);
        onUi(scan()).then(this, [followUp] { followUp->finish(); });
    }
}

QFuture<void> NcController::setFolder(const QString& folder) {
    return onUi(_library->setFolder(folder))
        .then(this,
              [this, folder] {
                  NcStatus next;
                  next.folder = folder;
                  // A scan of the earlier folder may still run: it stays the
                  // one scan, and the new folder is scanned right after it.
                  next.scanning = _running;
                  setStatus(next);
                  return scan();
              })
        .unwrap();
}

} // namespace tervix
