/*
 * Runs the recognition of waiting mails one run at a time and publishes its state through a status
 * and a change signal. build() reads the stored switch and creates the status; work requested
 * before that waits in a queue. analyze() leads to run(), which obtains the token, starts the
 * analysis and writes its outcome into the status. Requests during a run are merged into a single
 * further run. The continuations run on this object's thread and no field is locked, so callers
 * have to use that thread as well.
 */
#include "features/recognition/data/recognition_controller.h"

#include "core/database/app_database.h"
#include "core/object_continuation.h"
#include "core/secrets/secret_store.h"

#include <QPromise>
#include <QRandomGenerator>
#include <utility>

namespace tervix {

namespace {

QFuture<void> done() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

QString failedRunMessage(const QString& reason) {
    return QStringLiteral("Die Auftragserkennung ist fehlgeschlagen: ") + reason;
}

} // namespace

// No error given means the earlier one is kept; clearError wins over an error passed along with
// it.
RecognitionStatus RecognitionStatus::copyWith(bool running, std::optional<QString> error,
                                              bool clearError) const {
    RecognitionStatus copy = *this;
    copy.running = running;
    if (clearError)
        copy.error.reset();
    else if (error)
        copy.error = std::move(error);
    return copy;
}

RecognitionController::RecognitionController(std::shared_ptr<AppDatabase> database,
                                             std::optional<QString> serverUrl,
                                             std::shared_ptr<SecretStore> secrets,
                                             std::shared_ptr<PendingMails> mails,
                                             RecognizerFactory recognizer, QObject* parent)
    : QObject(parent), _database(std::move(database)), _serverUrl(std::move(serverUrl)),
      _secrets(std::move(secrets)), _mails(std::move(mails)), _recognizer(std::move(recognizer)) {
    // A blank address becomes none, so build() can judge availability by presence alone.
    if (_serverUrl && _serverUrl->trimmed().isEmpty())
        _serverUrl.reset();
    build();
}

// While a rebuild is under way the old status still exists, so the callback runs at once against
// it. Work that needs the new status has to go into _waiting directly.
void RecognitionController::whenBuilt(std::function<void()> then) {
    if (_status)
        then();
    else
        _waiting.push_back(std::move(then));
}

void RecognitionController::build() {
    onUi(_database->getMeta(QString::fromLatin1(kSwitchedOffKey)))
        .then(this, [this](QFuture<std::optional<QString>> read) {
            // Starting from a fresh status drops the error of an earlier run.
            RecognitionStatus status;
            status.available = _serverUrl.has_value();
            try {
                // Only the presence of the entry counts, not its value; setSwitchedOff() deletes
                // it to switch on.
                status.switchedOff = read.result().has_value();
            } catch (const std::exception& e) {
                // The switch cannot be read: no run starts, and the status says why.
                status.switchedOff = true;
                status.error = failedRunMessage(QString::fromUtf8(e.what()));
            }
            // A run that is still going keeps the status running, so no second one starts
            // beside it.
            status.running = _status && _status->running;
            setStatus(status);
            // The queue is emptied before the callbacks run, so one that queues more work adds it
            // for the next build and does not disturb this loop.
            for (const std::function<void()>& then : std::exchange(_waiting, {}))
                then();
        });
}

void RecognitionController::setStatus(std::optional<RecognitionStatus> status) {
    // An equal status emits no signal, so listeners hear of real changes only.
    if (status == _status)
        return;
    _status = std::move(status);
    Q_EMIT statusChanged();
}

void RecognitionController::update(
    const std::function<RecognitionStatus(const RecognitionStatus&)>& change) {
    if (_status && _status->active())
        setStatus(change(*_status));
}

// The future reports the end and no failure; errors of a run appear in the status. If a run is
// already going, it finishes at once, without waiting for the rerun.
QFuture<void> RecognitionController::analyze() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    whenBuilt([this, promise] {
        onUi(run()).then(this, [promise](QFuture<void>) { promise->finish(); });
    });
    return future;
}

QFuture<void> RecognitionController::run() {
    if (!_status || !_status->active())
        return done();
    if (_status->running) {
        // A flag and not a counter: three requests during one run lead to one rerun.
        _pendingRerun = true;
        return done();
    }
    // Set before the work starts, so that a call made from a statusChanged handler already finds a
    // run in progress.
    setStatus(_status->copyWith(true));

    QFuture<int> analysis;
    // Reading the token or creating the recognizer may throw before any future exists. As a failed
    // future, that error takes the same path as others and clears the running flag, which would
    // otherwise block every later run.
    try {
        analysis = _mails->analyzePending(_recognizer(*_serverUrl, token()));
    } catch (...) {
        QPromise<int> failed;
        failed.start();
        failed.setException(std::current_exception());
        failed.finish();
        analysis = failed.future();
    }
    return onUi(analysis)
        .then(this,
              [this](QFuture<int> finished) {
                  const auto stop = [this](std::optional<QString> error) {
                      // The status may have changed meanwhile (switched off): then only
                      // the running flag goes.
                      if (_status && !_status->active()) {
                          // update() skips an inactive status, so the flag is cleared by hand.
                          // Left set, build() would carry it over and no run could start after
                          // switching on again.
                          RecognitionStatus status = *_status;
                          status.running = false;
                          setStatus(status);
                          return;
                      }
                      // Success passes no error and so clears the old one; a failure replaces it.
                      update([&error](const RecognitionStatus& status) {
                          return status.copyWith(false, error, !error);
                      });
                  };
                  try {
                      // The future is already finished, so this does not block; it rethrows a
                      // stored exception. RecognitionException has to be caught before
                      // std::exception, its base, to show its message without the prefix.
                      finished.waitForFinished();
                      stop(std::nullopt);
                  } catch (const RecognitionException& e) {
                      stop(e.message());
                  } catch (const SecretStoreException& e) {
                      stop(failedRunMessage(e.message()));
                  } catch (const std::exception& e) {
                      stop(failedRunMessage(QString::fromUtf8(e.what())));
                  } catch (...) {
                      stop(failedRunMessage(QStringLiteral("unbekannter Fehler")));
                  }
                  if (!_pendingRerun)
                      return done();
                  // Cleared before the next run, or the reruns would not end. It happens after a
                  // failed run too, and unwrap() makes the first caller's future cover the reruns.
                  _pendingRerun = false;
                  return run();
              })
        .unwrap();
}

QFuture<void> RecognitionController::analyzeAgain(const QString& mailId) {
    return onUi(_mails->analyzeAgain(mailId))
        .then(this,
              [this](QFuture<void> reset) {
                  reset.waitForFinished(); // a failure passes to the caller
                  return analyze();
              })
        .unwrap();
}

// The switch is stored first and the status follows, so a failed write leaves the status as it was
// and reaches the caller. A run in progress is not cancelled.
QFuture<void> RecognitionController::setSwitchedOff(bool off) {
    const QString key = QString::fromLatin1(kSwitchedOffKey);
    QFuture<void> written =
        off ? _database->setMeta(key, QStringLiteral("1")) : _database->deleteMeta(key);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    onUi(written).then(this, [this, off, promise](QFuture<void> stored) {
        try {
            stored.waitForFinished();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        // The status is built anew; switched on, a run starts without being waited
        // for.
        _waiting.push_back([this, off, promise] {
            if (!off)
                analyze();
            promise->finish();
        });
        build();
    });
    return future;
}

// An empty stored value counts as missing. An exception from the store ends the run that asked for
// the token.
QString RecognitionController::token() {
    const QString name = QString::fromLatin1(kTokenCredential);
    const std::optional<QByteArray> stored = _secrets->read(name);
    if (stored && !stored->isEmpty())
        return QString::fromUtf8(*stored);
    // An installation without a token gets a random one, kept for every later run: it
    // identifies this installation to the service and nothing else.
    QByteArray random(32, Qt::Uninitialized);
    // Fills whole 32-bit words, here 32 / 4 = 8; a size not divisible by 4 would leave
    // uninitialized bytes at the end.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                          random.size() / 4);
    // 32 bytes give 43 characters without padding, all ASCII, so they fit a header and the Latin-1
    // conversion loses nothing.
    const QByteArray token =
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    random.fill('\0');
    // Stored before it is returned, so a token that could not be kept is not used for a request.
    _secrets->write(name, token);
    return QString::fromLatin1(token);
}

} // namespace tervix
