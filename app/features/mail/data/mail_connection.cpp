#include "features/mail/data/mail_connection.h"

#include "core/object_continuation.h"
#include "features/attachments/data/worker.h"

#include <QCoreApplication>
#include <QPromise>
#include <functional>
#include <limits>

namespace tervix {

namespace {

// Calls handler with the finished future, on the UI thread, whether it failed or not.
template <typename T, typename Handler> void whenDone(QFuture<T> future, Handler handler) {
    onUi(future).then([handler = std::move(handler)](QFuture<T> done) mutable { handler(done); });
}

template <typename T> std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template <typename T>
void fail(const std::shared_ptr<QPromise<T>>& promise, const MailboxException& e) {
    promise->setException(std::make_exception_ptr(e));
    promise->finish();
}

MailboxException brokenOff(const QString& reason) {
    return MailboxException(QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (") +
                            reason + QStringLiteral(")."));
}

// Runs one step of an open connection: a MailboxException passes unchanged, any other failure
// becomes "Die Verbindung zum Postfach ist abgebrochen (<reason>)."
template <typename Action>
void guard(Action action, const std::function<void(const MailboxException&)>& failed) {
    try {
        action();
    } catch (const MailboxException& e) {
        failed(e);
    } catch (const ImapError& e) {
        failed(brokenOff(e.text()));
    } catch (const ImapProtocolError& e) {
        failed(brokenOff(e.message()));
    } catch (const std::exception& e) {
        failed(brokenOff(QString::fromUtf8(e.what())));
    }
}

// The step's reply mapped to its result, or the step's failure as a MailboxException.
template <typename T, typename Map> QFuture<T> guarded(QFuture<ImapReply> step, Map map) {
    auto promise = startedPromise<T>();
    whenDone(step, [promise, map = std::move(map)](QFuture<ImapReply> done) {
        guard(
            [&] {
                promise->addResult(map(done.result()));
                promise->finish();
            },
            [&](const MailboxException& e) { fail(promise, e); });
    });
    return promise->future();
}

template <typename T> QFuture<T> ready(T value) {
    auto promise = startedPromise<T>();
    promise->addResult(std::move(value));
    promise->finish();
    return promise->future();
}

QList<quint32> searchResult(const ImapReply& reply) {
    QList<quint32> uids;
    for (const ImapResponse& response : reply.untagged) {
        if (const auto found = parseSearch(response))
            uids.append(*found);
    }
    return uids;
}

struct ClientDeleter {
    void operator()(ImapClient* client) const { client->deleteLater(); }
};

class ImapConnection : public MailConnection {
public:
    explicit ImapConnection(std::shared_ptr<ImapClient> client) : _client(std::move(client)) {}

    QFuture<quint32> openInbox() override {
        return guarded<quint32>(
            _client->execute(ImapCommand("SELECT").string("INBOX"), limits().command),
            [](const ImapReply& reply) -> quint32 {
                for (const ImapResponse& response : reply.untagged) {
                    if (const auto status = parseImapStatus(response)) {
                        if (const auto value = parseUidValidity(*status))
                            return *value;
                    }
                }
                return 0;
            });
    }

    QFuture<QList<quint32>> uidsAfter(quint32 lastUid) override {
        // No UID can follow the largest one; "lastUid + 1" would not fit.
        if (lastUid == std::numeric_limits<quint32>::max())
            return ready(QList<quint32>());
        const QByteArray range = QByteArray::number(quint64(lastUid) + 1) + ":*";
        return guarded<QList<quint32>>(
            _client->execute(ImapCommand("UID").atom("SEARCH").atom("UID").atom(range),
                             limits().command),
            [lastUid](const ImapReply& reply) {
                // A server answers "n:*" with its highest UID when none is newer than n.
                QList<quint32> uids;
                for (const quint32 uid : searchResult(reply)) {
                    if (uid > lastUid)
                        uids.append(uid);
                }
                return uids;
            });
    }

    QFuture<QList<quint32>> uidsSince(const QDate& day) override {
        return guarded<QList<quint32>>(
            _client->execute(
                ImapCommand("UID").atom("SEARCH").atom("SINCE").atom(imapDate(day).toLatin1()),
                limits().command),
            [](const ImapReply& reply) { return searchResult(reply); });
    }

    // Fetches asked for while one is on the line wait in order; the next command goes out as soon
    // as the answer before it is in, while that answer is still being parsed, so the line never
    // waits for the parsing. A message above the options' aloneAbove is the exception: the next
    // command waits until it is let go, so that no two large messages are in memory at once.
    QFuture<std::optional<MimeMessage>> fetch(quint32 uid) override {
        auto promise = startedPromise<std::optional<MimeMessage>>();
        _fetches->queue.append({uid, promise});
        if (!_fetches->sending)
            sendNextFetch(_client, _fetches);
        return promise->future();
    }

    QFuture<void> close() override {
        auto promise = startedPromise<void>();
        const std::shared_ptr<ImapClient> client = _client;
        const auto step = limits().closeStep;
        // Each step waits at most its limit and every failure is swallowed.
        whenDone(client->execute(ImapCommand("LOGOUT"), step),
                 [promise, client, step](QFuture<ImapReply>) {
                     whenDone(client->disconnectFromServer(step),
                              [promise, client](QFuture<void>) { promise->finish(); });
                 });
        return promise->future();
    }

private:
    struct FetchQueue {
        QList<std::pair<quint32, std::shared_ptr<QPromise<std::optional<MimeMessage>>>>> queue;
        bool sending = false;
        // A large message is out: nothing more is sent until it is let go.
        bool held = false;
    };

    static void sendNextFetch(const std::shared_ptr<ImapClient>& client,
                              const std::shared_ptr<FetchQueue>& fetches) {
        if (fetches->held || fetches->queue.isEmpty()) {
            fetches->sending = false;
            return;
        }
        fetches->sending = true;
        const auto [uid, promise] = fetches->queue.takeFirst();
        const ImapCommand command =
            ImapCommand("UID").atom("FETCH").atom(QByteArray::number(uid)).atom("BODY.PEEK[]");
        const ImapTimeLimits& limits = client->options().limits;
        whenDone(client->execute(command, limits.fetchIdle, true, limits.fetchTotal),
                 [client, fetches, uid, promise](QFuture<ImapReply> done) {
                     std::optional<ImapFetch> fetched;
                     bool answered = false;
                     guard(
                         [&] {
                             fetched = fetchedBody(done.result(), uid);
                             answered = true;
                         },
                         [&](const MailboxException& e) { fail(promise, e); });
                     if (!answered || !fetched || !fetched->body || fetched->body->isEmpty()) {
                         sendNextFetch(client, fetches);
                         if (answered) {
                             promise->addResult(std::nullopt);
                             promise->finish();
                         }
                         return;
                     }
                     std::function<void()> released;
                     if (fetched->body->size() > client->options().aloneAbove) {
                         fetches->held = true;
                         fetches->sending = false;
                         released = releaseHandler(client, fetches);
                     } else {
                         sendNextFetch(client, fetches);
                     }
                     parseFetched(std::move(*fetched), promise, std::move(released));
                 });
    }

    // Sends the next fetch once the large message is let go (its last copy may go on a worker).
    static std::function<void()> releaseHandler(const std::shared_ptr<ImapClient>& client,
                                                const std::shared_ptr<FetchQueue>& fetches) {
        return [weakClient = std::weak_ptr<ImapClient>(client),
                weakFetches = std::weak_ptr<FetchQueue>(fetches)] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weakClient, weakFetches] {
                    const auto client = weakClient.lock();
                    const auto fetches = weakFetches.lock();
                    if (!client || !fetches)
                        return;
                    fetches->held = false;
                    if (!fetches->sending)
                        sendNextFetch(client, fetches);
                },
                Qt::QueuedConnection);
        };
    }

    // The FETCH response that brings the body of uid, or nothing when the server has no such
    // message. A body for another UID alone is a broken answer, not a missing message: the mail
    // asked for must not count as gone.
    static std::optional<ImapFetch> fetchedBody(const ImapReply& reply, quint32 uid) {
        bool otherUid = false;
        for (const ImapResponse& response : reply.untagged) {
            auto fetched = parseFetch(response);
            if (!fetched || !fetched->hasBody)
                continue;
            if (fetched->uid && *fetched->uid != uid) {
                otherUid = true;
                continue;
            }
            return fetched;
        }
        if (otherUid)
            throw ImapProtocolError(
                QStringLiteral("Das Postfach hat eine ungültige Antwort geschickt."));
        return std::nullopt;
    }

    // The body of the answer, parsed off the UI thread (a large message takes a while).
    // Not inlined: inside the fetch's continuation GCC's flow analysis takes the body moved in
    // for one that may be unset (-Wmaybe-uninitialized).
    [[gnu::noinline]] static void
    parseFetched(ImapFetch fetched,
                 const std::shared_ptr<QPromise<std::optional<MimeMessage>>>& promise,
                 std::function<void()> released) {
        whenDone(runOnWorker([raw = std::move(*fetched.body), announced = fetched.bodySize,
                              released = std::move(released)]() mutable {
                     return MimeMessage::parse(std::move(raw), announced, std::move(released));
                 }),
                 [promise](QFuture<MimeMessage> parsed) {
                     guard(
                         [&] {
                             promise->addResult(std::optional(parsed.result()));
                             promise->finish();
                         },
                         [&](const MailboxException& e) { fail(promise, e); });
                 });
    }

    const ImapTimeLimits& limits() const { return _client->options().limits; }

    std::shared_ptr<ImapClient> _client;
    std::shared_ptr<FetchQueue> _fetches = std::make_shared<FetchQueue>();
};

} // namespace

QString imapDate(const QDate& day) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1-%2-%3")
        .arg(day.day())
        .arg(QLatin1String(months[day.month() - 1]))
        .arg(day.year());
}

QString connectErrorMessage(const ImapError& error, const QString& host) {
    switch (error.kind()) {
    case ImapError::Kind::tls:
        return QStringLiteral("Keine sichere Verbindung zu „") + host +
               QStringLiteral("“ möglich (Zertifikat passt nicht). Bitte den Servernamen prüfen.");
    case ImapError::Kind::timeout:
        return QStringLiteral("„") + host +
               QStringLiteral("“ antwortet nicht. Bitte Servername und Internetverbindung prüfen.");
    case ImapError::Kind::hostNotFound:
        return QStringLiteral("Den Server „") + host +
               QStringLiteral("“ gibt es nicht. Bitte den Servernamen prüfen.");
    default:
        break;
    }
    return QStringLiteral("Keine Verbindung zu „") + host +
           QStringLiteral("“. Bitte Servername und Internetverbindung prüfen.");
}

QFuture<std::shared_ptr<MailConnection>> ImapMailConnector::connect(const MailAccount& account,
                                                                    const QString& password) {
    auto promise = startedPromise<std::shared_ptr<MailConnection>>();
    const std::shared_ptr<ImapClient> client(new ImapClient(_options), ClientDeleter());
    const QString host = account.host;
    if (account.port < 1 || account.port > std::numeric_limits<quint16>::max()) {
        fail(promise, MailboxException(connectErrorMessage(
                          ImapError(ImapError::Kind::socket, QString()), host)));
        return promise->future();
    }
    QByteArray user = account.username.toUtf8();
    QByteArray secret = password.toUtf8();
    auto login = std::make_shared<ImapCommand>("LOGIN");
    login->secret(user).secret(secret);
    secret.fill('\0');
    user.fill('\0');

    whenDone(client->connectToServer(host, quint16(account.port)),
             [promise, client, host, login](QFuture<void> connected) {
                 try {
                     connected.waitForFinished();
                 } catch (const ImapError& e) {
                     client->abort();
                     fail(promise, MailboxException(connectErrorMessage(e, host)));
                     return;
                 }
                 const QFuture<ImapReply> answer =
                     client->execute(*login, client->options().limits.command);
                 whenDone(answer, [promise, client, host, login](QFuture<ImapReply> done) {
                     try {
                         done.waitForFinished();
                     } catch (const ImapError& e) {
                         client->abort();
                         if (e.kind() == ImapError::Kind::refused)
                             fail(promise, MailboxException(QStringLiteral(
                                               "Das Postfach hat die Anmeldung abgelehnt. Bitte "
                                               "Benutzername und Passwort prüfen.")));
                         else
                             fail(promise, MailboxException(connectErrorMessage(e, host)));
                         return;
                     }
                     promise->addResult(std::make_shared<ImapConnection>(client));
                     promise->finish();
                 });
             });
    return promise->future();
}

} // namespace tervix
