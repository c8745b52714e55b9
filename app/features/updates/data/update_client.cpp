/*
 * Finds out whether a newer signed version exists and brings its installer to disk, both as
 * asynchronous GETs whose outcome arrives through a QFuture. check() reads a bounded manifest and
 * has it verified before it compares versions; download() hands its reply to a DownloadJob, which
 * writes, hashes and finally renames the file. The timers, size limits and redirect checks record
 * their reason before they abort a reply, and the finished handler turns that record into the
 * message the caller gets. fileMatches() repeats the size and hash test on a file already on disk.
 */
#include "features/updates/data/update_client.h"

#include "core/http_client_provider.h"
#include "core/root_providers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace tervix {

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;
// A download host or a versioned path is one or two redirects away; more is a loop.
constexpr int kMaxRedirects = 5;

// https only; plain http only to this computer (a local test server).
bool allowedAddress(const QUrl& url) {
    // A host name other than localhost gives a null QHostAddress, which is not loopback, so plain
    // http to it is refused without a name lookup.
    const QString host = url.host();
    const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    return url.isValid() && !host.isEmpty() &&
           (url.scheme() == QLatin1String("https") ||
            (url.scheme() == QLatin1String("http") && loopback));
}

// Both requests follow redirects the same way: only to allowed addresses, at most
// kMaxRedirects times. A refused redirect ends the reply after refused() ran.
QNetworkReply* sendGet(QNetworkAccessManager& http, const QUrl& url,
                       std::function<void()> refused) {
    QNetworkRequest request(url);
    // Under this policy Qt holds a redirect until redirectAllowed() is emitted, which lets the
    // handler below judge the target first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QNetworkReply* reply = http.get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, refused = std::move(refused)](const QUrl& target) {
                         if (allowedAddress(target)) {
                             // Not inside the reply's own signal.
                             QMetaObject::invokeMethod(
                                 reply, [reply] { Q_EMIT reply->redirectAllowed(); },
                                 Qt::QueuedConnection);
                             return;
                         }
                         // This must come before abort(), which emits finished(): the finished
                         // handlers look at what refused() recorded.
                         refused();
                         reply->abort();
                     });
    return reply;
}

// A redirect that is being followed: its own status is not the answer.
bool isRedirect(QNetworkReply* reply, int status) {
    // Without a Location header there is nothing to follow, so such a status counts as the final
    // answer.
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           reply->hasRawHeader("Location");
}

// Finishing after the exception is set is what wakes the futures and their continuations; the
// promise must already be started.
template <typename T> void fail(QPromise<T>& promise, const QString& message) {
    promise.setException(std::make_exception_ptr(UpdateException(message)));
    promise.finish();
}

// Gives 0 as long as no HTTP answer has arrived, for instance after a failed connection.
int statusOf(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// A rename changes the folder's entry and not the file's data, so the folder needs its own fsync
// for the new name to survive a power loss.
bool syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// One installer download: streams the body into the partial file and hashes it on the way.
class DownloadJob : public QObject {
public:
    // Members are initialised in declaration order, so _target can use the already moved _folder
    // and _manifest, and _partial can use _target: setup.run is first written as
    // setup.run.partial. The job has no parent and deletes itself at the end of finish().
    DownloadJob(QNetworkReply* reply, UpdateManifest manifest, QString folder,
                std::function<void(double)> onProgress, std::chrono::milliseconds stall)
        : _reply(reply), _manifest(std::move(manifest)), _folder(std::move(folder)),
          _target(_folder + QLatin1Char('/') + _manifest.file),
          _partial(_target + QStringLiteral(".partial")), _onProgress(std::move(onProgress)),
          _hash(QCryptographicHash::Sha256) {
        _promise.start();
        // Caps Qt's own buffer at 256 KiB, so a fast server does not pile the installer up in
        // memory while the disk is slow.
        _reply->setReadBufferSize(4 * kChunkBytes);
        _stall.setSingleShot(true);
        _stall.setInterval(stall);
        connect(&_stall, &QTimer::timeout, this, [this] {
            _stalled = true;
            _reply->abort();
        });
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { checkStatus(); });
        connect(_reply, &QNetworkReply::readyRead, this, [this] { readChunks(); });
        connect(_reply, &QNetworkReply::finished, this, [this] { finish(); });
        _stall.start();
    }

    QFuture<QString> future() { return _promise.future(); }

    // A redirect to an address that is not allowed: the transfer ends with this message.
    void refuse() {
        // The first reason is kept; errors that follow an abort are only its consequences.
        if (!_failure)
            _failure = kUpdateAddressNotSecure;
    }

    // False (and the job ends) when the partial file cannot be opened.
    bool openPartial() {
        _file.setFileName(_partial);
        // Truncating drops what an earlier attempt left, because the hash starts from nothing and
        // must cover the whole file. Downloads are not resumed.
        return _file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

private:
    // Stops the transfer with this message; finish() reports it.
    void stop(const QString& message) {
        if (!_failure)
            _failure = message;
        // Not inside the reply's own signal: it would report its end twice.
        QMetaObject::invokeMethod(_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    // Called from both metaDataChanged and readyRead, whichever comes first. After a bad status a
    // later call would give true, which is why readChunks() tests _failure before it calls this.
    bool checkStatus() {
        if (_statusChecked)
            return true;
        const int status = statusOf(_reply);
        // While a redirect is being followed the reply still shows the 3xx status, so the decision
        // waits. On a finished reply the same status is final and counts as an error.
        if (status == 0 || (isRedirect(_reply, status) && !_reply->isFinished()))
            return false;
        _statusChecked = true;
        _stall.start();
        if (status != 200) {
            stop(QStringLiteral("Die neue Version ließ sich nicht herunterladen (Fehler %1).")
                     .arg(status));
            return false;
        }
        return true;
    }

    void readChunks() {
        if (_failure || !checkStatus())
            return;
        // New data restarts the timer, so it limits silence and not the length of the whole
        // download.
        _stall.start();
        while (_reply->bytesAvailable() > 0) {
            const QByteArray chunk = _reply->read(kChunkBytes);
            if (chunk.isEmpty())
                break;
            // With a signed size of 100000, chunks of 65536 and 34464 bytes bring the progress to
            // about 0.655 and then 1.0; one more byte makes 100001 and stops the transfer before
            // that byte is hashed or written.
            _received += chunk.size();
            if (_received > _manifest.size) // longer than signed: damaged, read no further
                return stop(kUpdateDamaged);
            _hash.addData(chunk);
            // QFile buffers, so a full disk may show here or only at the flush in complete().
            if (_file.write(chunk) != chunk.size())
                return stop(kUpdateInterrupted);
            if (_onProgress)
                _onProgress(_manifest.size > 0 ? double(_received) / double(_manifest.size) : 1.0);
            if (_failure) // the progress callback may have let go of the transfer
                return;
        }
    }

    // Runs when the reply has ended, by itself or through abort(), and settles the promise:
    // complete() delivers the path, or the failure branch below delivers the message.
    void finish() {
        _stall.stop();
        if (!_failure) {
            // This can set _failure as well, hence the second test after it.
            if (_reply->error() == QNetworkReply::NoError)
                readChunks(); // what is left in the buffer
            if (!_failure) {
                // The stall comes first because its abort also leaves a network error, perhaps
                // beside a status of 200. A 200 with a network error and no stall is a body that
                // broke off.
                if (_stalled)
                    _failure = kUpdateInterrupted;
                else if (const int status = statusOf(_reply); status != 0 && status != 200)
                    _failure = QStringLiteral(
                                   "Die neue Version ließ sich nicht herunterladen (Fehler %1).")
                                   .arg(status);
                else if (_reply->error() != QNetworkReply::NoError || status == 0)
                    _failure = kUpdateInterrupted;
            }
        }
        if (!_failure)
            complete();
        // Tested anew because complete() reports its own failures through the same field.
        if (_failure) {
            _file.close();
            QFile::remove(_partial);
            fail(_promise, *_failure);
        }
        // Deletion is deferred because this code still runs inside the reply's finished signal.
        _reply->deleteLater();
        deleteLater();
    }

    void complete() {
        // The data is forced to disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (!_file.flush() || ::fsync(_file.handle()) != 0) {
            _failure = kUpdateInterrupted;
            return;
        }
        _file.close();
        const QString digest = QString::fromLatin1(_hash.result().toHex());
        // A body that ended short fails here; one that ran long already failed in readChunks().
        // toHex() gives lower case, so the signed digest is lowered to match.
        if (_received != _manifest.size || digest != _manifest.sha256.toLower()) {
            _failure = kUpdateDamaged;
            return;
        }
        // rename() replaces an earlier installer of the same name in one step.
        if (::rename(QFile::encodeName(_partial).constData(),
                     QFile::encodeName(_target).constData()) != 0) {
            _failure = kUpdateInterrupted;
            return;
        }
        syncFolder(_folder);
        _promise.addResult(_target);
        _promise.finish();
    }

    QNetworkReply* _reply;
    UpdateManifest _manifest;
    QString _folder;
    QString _target;
    QString _partial;
    std::function<void(double)> _onProgress;
    QCryptographicHash _hash;
    QFile _file;
    QTimer _stall;
    QPromise<QString> _promise;
    qint64 _received = 0;
    bool _statusChecked = false;
    bool _stalled = false;
    // Empty while all is well. Once set, readChunks() takes nothing more and finish() removes the
    // partial file.
    std::optional<QString> _failure;
};

} // namespace

UpdateClient::UpdateClient(std::shared_ptr<QNetworkAccessManager> http, ProductInfo product,
                           QString downloadFolder, UpdateTimeouts timeouts)
    : _http(std::move(http)), _product(std::move(product)),
      _downloadFolder(std::move(downloadFolder)), _timeouts(timeouts) {}

// A relative path counts from the working directory: data/app.db seen from /srv gives
// /srv/data/updates.
QString UpdateClient::downloadFolderFor(const QString& databaseFile) {
    return QFileInfo(databaseFile).absolutePath() + QStringLiteral("/updates");
}

// The reference replaces the last path segment of the update address: a path of /app/ gives
// /app/latest.json, but /app gives /latest.json. Without an update address the result has no host
// and is refused.
QUrl UpdateClient::resolve(const QString& reference) const {
    const QUrl base(_product.updateUrl.value_or(QString()));
    const QUrl url = base.resolved(QUrl(reference));
    if (!allowedAddress(url))
        throw UpdateException(kUpdateAddressNotSecure);
    return url;
}

QFuture<std::optional<UpdateManifest>> UpdateClient::check() const {
    auto promise = std::make_shared<QPromise<std::optional<UpdateManifest>>>();
    promise->start();
    QFuture<std::optional<UpdateManifest>> future = promise->future();
    QUrl url;
    try {
        url = resolve(kManifestName);
    } catch (const UpdateException& e) {
        fail(*promise, e.message());
        return future;
    }

    // These are shared because the handlers use them after check() has returned.
    auto body = std::make_shared<QByteArray>();
    auto timedOut = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    auto refused = std::make_shared<bool>(false);
    QNetworkReply* reply = sendGet(*_http, url, [refused] { *refused = true; });
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // The timer is not restarted by arriving data, so redirects and body share one limit.
    limit->start(_timeouts.check);
    // The answer is read only up to its bound.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        // One byte beyond the bound is enough to tell too long from just fitting: with a bound of
        // 1000 and 990 bytes held, at most 11 are read, and 1001 is too large.
        body->append(reply->read(kManifestMaxBytes + 1 - body->size()));
        if (body->size() > kManifestMaxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    // Copied so that the finished handler needs no member of this client, which may be gone by
    // then.
    const ProductInfo product = _product;
    QObject::connect(reply, &QNetworkReply::finished, reply, [=] {
        reply->deleteLater();
        limit->stop();
        const int status = statusOf(reply);
        // The recorded reasons go before the status, since an aborted reply can still carry a 200
        // or a 3xx.
        if (*tooLarge)
            return fail(*promise, kUpdateUnreadable);
        if (*refused)
            return fail(*promise, kUpdateAddressNotSecure);
        if (*timedOut || status == 0)
            return fail(*promise, kUpdateServerUnreachable);
        // Qt also reports a 404 as a network error, so it is picked out before error() is asked.
        if (status == 404) {
            promise->addResult(std::optional<UpdateManifest>());
            promise->finish();
            return;
        }
        if (status != 200)
            return fail(*promise,
                        QStringLiteral("Der Update-Server antwortet nicht richtig (Fehler %1).")
                            .arg(status));
        if (reply->error() != QNetworkReply::NoError)
            return fail(*promise, kUpdateServerUnreachable);
        // Takes what arrived after the last readyRead, under the same bound.
        body->append(reply->read(kManifestMaxBytes + 1 - body->size()));
        if (body->size() > kManifestMaxBytes)
            return fail(*promise, kUpdateUnreadable);
        try {
            const UpdateManifest manifest =
                UpdateManifest::verify(*body, product.updatePublicKey.value_or(QString()));
            const std::optional<AppVersion> version = AppVersion::tryParse(manifest.version);
            // A valid signature does not make the values usable, so they are checked as well.
            if (!version || !isInstallerFileName(manifest.file) || manifest.size < 0)
                throw UpdateException(kUpdateUnreadable);
            // A manifest for the running version or an older one counts as no update.
            promise->addResult(*version > product.version ? std::optional(manifest) : std::nullopt);
            promise->finish();
        } catch (const UpdateException& e) {
            fail(*promise, e.message());
        }
    });
    return future;
}

QFuture<QString> UpdateClient::download(const UpdateManifest& manifest,
                                        std::function<void(double)> onProgress) const {
    // The future shares the promise's state and stays valid after the local promise is gone.
    auto failed = [](const QString& message) {
        QPromise<QString> promise;
        promise.start();
        QFuture<QString> future = promise.future();
        fail(promise, message);
        return future;
    };
    // The name becomes a path: only a plain installer name, never a path part.
    if (!isInstallerFileName(manifest.file) || manifest.size < 0)
        return failed(kUpdateUnreadable);
    QUrl url;
    try {
        url = resolve(manifest.file);
    } catch (const UpdateException& e) {
        return failed(e.message());
    }
    if (!QDir().mkpath(_downloadFolder))
        return failed(kUpdateInterrupted);

    // The redirect handler must exist before the job, which itself needs the reply, so both share
    // a slot that is filled afterwards. The QPointer turns null once the job has deleted itself.
    auto job = std::make_shared<QPointer<DownloadJob>>();
    QNetworkReply* reply = sendGet(*_http, url, [job] {
        if (*job)
            (*job)->refuse();
    });
    *job =
        new DownloadJob(reply, manifest, _downloadFolder, std::move(onProgress), _timeouts.stall);
    // Taken before the file is opened, because the abort below can run finish() at once.
    QFuture<QString> future = (*job)->future();
    if (!(*job)->openPartial())
        reply->abort(); // finish() reports it and removes whatever was made
    return future;
}

bool UpdateClient::cleanDownloads() const {
    QDir folder(_downloadFolder);
    // A folder that does not exist counts as cleaned.
    return !folder.exists() || folder.removeRecursively();
}

bool fileMatches(const QString& path, qint64 size, const QString& sha256) {
    QFile file(path);
    // Comparing the size first spares hashing a file of the wrong length. A missing file cannot be
    // opened and gives false.
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads to the end of the file; a read error gives false instead of the digest of a part.
    if (!hash.addData(&file))
        return false;
    return QString::fromLatin1(hash.result().toHex()) == sha256.toLower();
}

const Provider<UpdateTimeouts> updateTimeoutsProvider(QStringLiteral("updateTimeoutsProvider"),
                                                      [](Ref&) { return UpdateTimeouts{}; });

const Provider<std::shared_ptr<const UpdateClient>>
    updateClientProvider(QStringLiteral("updateClientProvider"), [](Ref& ref) {
        return std::make_shared<const UpdateClient>(
            ref.watch(httpClientProvider), ref.watch(productInfoProvider),
            UpdateClient::downloadFolderFor(ref.watch(databaseFileProvider)),
            ref.watch(updateTimeoutsProvider));
    });

} // namespace tervix
