/*
 * Runs the mailbox operations as chains of future continuations, each ending a shared promise, and
 * publishes outcomes by replacing the MailStatus held in _state. A fetch goes from fetch() through
 * runFetch(), which reads the password, connects, lets the inbox fetch over that connection, then
 * records the result and closes. Connecting a mailbox and changing the password both go through
 * test() first, store only after it succeeds, and then start a fetch. Continuations hold the
 * controller through a QPointer and check it, because it can be destroyed while an operation is
 * under way.
 */
#include "features/mail/data/mail_controller.h"

#include "core/object_continuation.h"
#include "core/secrets/secret_store.h"
#include "features/mail/data/mail_connection.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>

namespace tervix {

namespace {

// The handler takes the finished future itself, not its value, so it also runs after a failure;
// the stored exception is raised only when the handler calls result() or waitForFinished(). The
// future returned by then() is dropped, so a handler must catch what it wants reported.
template <typename T, typename Handler> void whenDone(QFuture<T> future, Handler handler) {
    onUi(future).then([handler = std::move(handler)](QFuture<T> done) mutable { handler(done); });
}

// Shared because QPromise can only be moved, while the std::function given to whenLoaded() needs
// copyable captures and several continuations may end the same promise.
std::shared_ptr<QPromise<void>> startedPromise() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    return promise;
}

// setException() only stores the error; finish() is what ends the future and lets its
// continuations run.
void fail(const std::shared_ptr<QPromise<void>>& promise, std::exception_ptr error) {
    promise->setException(error);
    promise->finish();
}

// The status text of a failed fetch: a mailbox problem as it is, anything else with the prefix.
QString fetchError(std::exception_ptr error) {
    // Rethrowing is the way to sort an exception_ptr by type, and the pointer must not be null.
    // The first matching clause wins, so the specific types stand before std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const MailboxException& e) {
        return e.message();
    } catch (const SecretStoreException& e) {
        return QStringLiteral("Die Mails konnten nicht abgerufen werden: ") + e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("Die Mails konnten nicht abgerufen werden: ") +
               QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Die Mails konnten nicht abgerufen werden.");
    }
}

} // namespace

// An unset field keeps its old value, so lastAdded and lastFetch can be replaced here but not
// emptied. After a fetch that stored 12 mails, a failed one sends only error and fetching = false:
// lastAdded stays 12 beside the new error.
MailStatus MailStatus::copyWith(const Change& change) const {
    MailStatus next = *this;
    if (change.error)
        next.error = change.error;
    if (change.clearError)
        next.error = std::nullopt;
    if (change.fetching)
        next.fetching = *change.fetching;
    if (change.lastAdded)
        next.lastAdded = change.lastAdded;
    if (change.lastFetch)
        next.lastFetch = change.lastFetch;
    return next;
}

MailController::MailController(std::shared_ptr<MailInbox> inbox,
                               std::shared_ptr<MailConnector> connector,
                               std::shared_ptr<SecretStore> secrets, Clock clock, QObject* parent)
    : QObject(parent), _inbox(std::move(inbox)), _connector(std::move(connector)),
      _secrets(std::move(secrets)), _clock(std::move(clock)) {
    QPointer<MailController> self(this);
    // Started before the account is awaited, so both reads are under way together; the nested
    // continuations then wait for the two of them in turn.
    QFuture<std::optional<QDateTime>> lastFetch = _inbox->lastFetch();
    whenDone(_inbox->account(), [self, lastFetch](QFuture<std::optional<MailAccount>> account) {
        whenDone(lastFetch, [self, account](QFuture<std::optional<QDateTime>> last) {
            if (!self)
                return;
            // Either result() may raise a failed read, and one failure is enough to make the whole
            // state an error, with no partly filled status.
            try {
                MailStatus status;
                status.account = account.result();
                status.lastFetch = last.result();
                self->setState(AsyncValue<MailStatus>::data(status));
            } catch (const MailboxException& e) {
                self->setState(AsyncValue<MailStatus>::error(e.message()));
            } catch (const std::exception& e) {
                self->setState(AsyncValue<MailStatus>::error(QString::fromUtf8(e.what())));
            }
            // Runs after a failed load too, so that waiting callers get their promises finished.
            // The list is emptied first and walked as a local copy. Of two fetches asked for while
            // loading, the first starts and the second finds _running set and is queued.
            const QList<std::function<void()>> waiting = std::exchange(self->_waiting, {});
            for (const auto& action : waiting)
                action();
        });
    });
}

// The state is stored before the signal goes out, so a slot that reads state() sees the new one.
void MailController::setState(AsyncValue<MailStatus> state) {
    _state = std::move(state);
    Q_EMIT stateChanged();
}

void MailController::update(const MailStatus::Change& change) {
    if (const MailStatus* current = status())
        setState(AsyncValue<MailStatus>::data(current->copyWith(change)));
}

// Loaded here means no longer loading: after a failed load the action still runs, and status() is
// null then, which the action has to check.
void MailController::whenLoaded(std::function<void()> action) {
    if (_state.isLoading())
        _waiting.append(std::move(action));
    else
        action();
}

QFuture<void> MailController::fetch() {
    auto promise = startedPromise();
    QPointer<MailController> self(this);
    whenLoaded([self, promise] {
        // A destroyed controller, a failed load and a missing account all end the request quietly,
        // without an error.
        const MailStatus* current = self ? self->status() : nullptr;
        if (!current || !current->account) {
            promise->finish();
            return;
        }
        // Both flags count: fetching drops to false before the connection is closed, and
        // connectMailbox() puts a fresh status in place, while _running holds until closing is
        // done. The future of a queued request finishes at once, not after the later fetch.
        if (self->_running || current->fetching) {
            // One more fetch after the running one, however many are asked for.
            self->_rerun = true;
            promise->finish();
            return;
        }
        whenDone(self->runFetch(), [promise](QFuture<void>) { promise->finish(); });
    });
    return promise->future();
}

// Needs a loaded status with an account, which fetch() has checked. The account is copied because
// the status may be replaced while the fetch runs.
QFuture<void> MailController::runFetch() {
    auto promise = startedPromise();
    const MailAccount account = *status()->account;
    _running = true;
    update({.fetching = true});
    QPointer<MailController> self(this);
    // A holder around the pointer: finish is created and copied before a connection exists, and
    // its copies see the one filled in later. It stays empty when the password is missing or
    // connecting fails, and then there is nothing to close.
    auto connection = std::make_shared<std::shared_ptr<MailConnection>>();

    // The end of every path: the status, the connection closed, then the queued fetch.
    auto finish = [self, promise, connection](std::optional<FetchResult> result,
                                              std::exception_ptr error) {
        if (self) {
            // Success clears an earlier error and takes the time at the end of the fetch; failure
            // leaves lastAdded and lastFetch as they were.
            if (result)
                self->update({.clearError = true,
                              .fetching = false,
                              .lastAdded = result->added,
                              .lastFetch = self->_clock()});
            else
                self->update({.error = fetchError(error), .fetching = false});
        }
        const QFuture<void> closed =
            *connection ? (*connection)->close() : QtFuture::makeReadyFuture();
        whenDone(closed, [self, promise](QFuture<void>) {
            if (!self) {
                promise->finish();
                return;
            }
            // Cleared only after closing, so the next fetch does not connect while this connection
            // is still open.
            self->_running = false;
            if (!self->_rerun) {
                promise->finish();
                return;
            }
            // Both flags must be down before fetch() is called, or it would merely queue itself
            // again. Going through fetch() rather than runFetch() checks the account anew, as it
            // may have been removed meanwhile. This promise finishes only after the queued fetch
            // has.
            self->_rerun = false;
            whenDone(self->fetch(), [promise](QFuture<void>) { promise->finish(); });
        });
    };

    QString secret;
    try {
        secret = password();
    } catch (...) {
        // Even this early failure goes through finish, which resets fetching and _running; a plain
        // return would leave later fetches queued for good.
        finish(std::nullopt, std::current_exception());
        return promise->future();
    }
    QFuture<std::shared_ptr<MailConnection>> connecting = _connector->connect(account, secret);
    // Blanked only after connect() has been given it. QString detaches before writing, so a copy
    // taken by the connector keeps its text.
    secret.fill(QLatin1Char('\0'));
    whenDone(connecting, [self, connection, account,
                          finish](QFuture<std::shared_ptr<MailConnection>> connected) {
        try {
            *connection = connected.result();
        } catch (...) {
            finish(std::nullopt, std::current_exception());
            return;
        }
        // The connection is already in the holder, so finish still closes it. The text is not
        // shown, since finish builds a status only for a living controller.
        if (!self) {
            finish(std::nullopt, std::make_exception_ptr(std::runtime_error("beendet")));
            return;
        }
        whenDone(self->_inbox->fetchNew(*connection, account), [finish](QFuture<FetchResult> done) {
            try {
                finish(done.result(), nullptr);
            } catch (...) {
                finish(std::nullopt, std::current_exception());
            }
        });
    });
    return promise->future();
}

// Captures no controller and leaves the status and the fetch flags alone, so it can run beside a
// fetch and ends even if the controller is destroyed.
QFuture<void> MailController::test(const MailAccount& account, const QString& password) {
    auto promise = startedPromise();
    whenDone(_connector->connect(account, password),
             [promise](QFuture<std::shared_ptr<MailConnection>> connected) {
                 std::shared_ptr<MailConnection> connection;
                 try {
                     connection = connected.result();
                 } catch (...) {
                     fail(promise, std::current_exception());
                     return;
                 }
                 whenDone(connection->openInbox(), [promise, connection](QFuture<quint32> opened) {
                     // Closed also when selecting failed; that failure is raised afterwards.
                     std::exception_ptr error;
                     try {
                         // The future has already ended, so this does not block; it only raises a
                         // stored failure.
                         opened.waitForFinished();
                     } catch (...) {
                         error = std::current_exception();
                     }
                     whenDone(connection->close(), [promise, error](QFuture<void>) {
                         if (error)
                             fail(promise, error);
                         else
                             promise->finish();
                     });
                 });
             });
    return promise->future();
}

// Read from the store for each fetch, so a changed password applies from the next one. A missing
// entry is raised as MailboxException, which fetchError() shows without its prefix.
QString MailController::password() const {
    const std::optional<QByteArray> stored = _secrets->read(passwordCredential);
    if (!stored)
        throw MailboxException(QStringLiteral("Das Passwort des Postfachs fehlt. Bitte unter "
                                              "Einstellungen › E-Mail-Postfach neu eingeben."));
    QByteArray bytes = *stored;
    const QString text = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return text;
}

void MailController::savePassword(const QString& password) {
    QByteArray bytes = password.toUtf8();
    _secrets->write(passwordCredential, bytes);
    bytes.fill('\0');
}

// The password is stored before the account, so a failed write leaves the account untouched.
QFuture<void> MailController::connectMailbox(const MailAccount& account, const QString& password) {
    auto promise = startedPromise();
    QPointer<MailController> self(this);
    whenDone(test(account, password), [self, promise, account, password](QFuture<void> tested) {
        try {
            tested.waitForFinished();
            if (!self) {
                promise->finish();
                return;
            }
            self->savePassword(password);
        } catch (...) {
            fail(promise, std::current_exception());
            return;
        }
        whenDone(self->_inbox->setAccount(account), [self, promise, account](QFuture<void> stored) {
            try {
                stored.waitForFinished();
            } catch (...) {
                fail(promise, std::current_exception());
                return;
            }
            if (self) {
                // Starts from an empty status, so the last fetch, count and error of an earlier
                // mailbox do not carry over.
                MailStatus status;
                status.account = account;
                self->setState(AsyncValue<MailStatus>::data(status));
                // Not awaited: connecting counts as done once the account is stored, and a failure
                // of this fetch appears in the status.
                self->fetch();
            }
            promise->finish();
        });
    });
    return promise->future();
}

QFuture<void> MailController::changePassword(const QString& password) {
    auto promise = startedPromise();
    QPointer<MailController> self(this);
    whenLoaded([self, promise, password] {
        const MailStatus* current = self ? self->status() : nullptr;
        if (!current || !current->account) {
            promise->finish();
            return;
        }
        whenDone(self->test(*current->account, password),
                 [self, promise, password](QFuture<void> tested) {
                     try {
                         tested.waitForFinished();
                         if (self) {
                             // Stored before fetch() is called, because runFetch() takes the
                             // password from the store. If a fetch is already running, the queued
                             // one after it uses the new password.
                             self->savePassword(password);
                             self->update({.clearError = true});
                             self->fetch();
                         }
                         promise->finish();
                     } catch (...) {
                         fail(promise, std::current_exception());
                     }
                 });
    });
    return promise->future();
}

QFuture<void> MailController::disconnectMailbox() {
    auto promise = startedPromise();
    try {
        // Comes first: if the store refuses, the account and the status stay as they are.
        _secrets->remove(passwordCredential);
    } catch (...) {
        fail(promise, std::current_exception());
        return promise->future();
    }
    QPointer<MailController> self(this);
    whenDone(_inbox->removeAccount(), [self, promise](QFuture<void> removed) {
        try {
            removed.waitForFinished();
        } catch (...) {
            fail(promise, std::current_exception());
            return;
        }
        // The empty status is still loaded data, not an error, so a later fetch() finds no account
        // and ends at once.
        if (self)
            self->setState(AsyncValue<MailStatus>::data(MailStatus()));
        promise->finish();
    });
    return promise->future();
}

} // namespace tervix
