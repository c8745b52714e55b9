/*
 * Posts one mail as JSON to the configured address and turns the outcome into a Recognition or a
 * RecognitionException. recognize() checks the address, starts the request and returns at once;
 * the future settles later from the handlers of the reply, so it needs a running event loop. A
 * timer and a progress handler can abort the reply and record why in shared flags. The finished
 * handler then hands the reply and those flags to judge(), which alone decides between result and
 * failure. The retry value in each exception tells whether the mail should stay waiting.
 */
#include "features/recognition/data/recognition_client.h"

#include "core/formatting.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTimer>

namespace tervix {

namespace {

QString timeOutMessage() {
    return QStringLiteral("Der Erkennungsdienst antwortet nicht. Es wird später erneut versucht.");
}

QString unreachableMessage(const QString& host) {
    return QStringLiteral("Der Erkennungsdienst (") + host +
           QStringLiteral(") ist nicht erreichbar. Es wird später erneut versucht.");
}

QString unintelligibleMessage() {
    return QStringLiteral("Die Antwort des Erkennungsdienstes war unverständlich.");
}

// https, or http to this computer only (a local stand-in for the service).
bool isAllowed(const QUrl& server) {
    // Text without a scheme, such as "example.com/", parses as a valid relative URL with an empty
    // host, so validity alone is not enough.
    if (!server.isValid() || server.host().isEmpty())
        return false;
    if (server.scheme() == QLatin1String("https"))
        return true;
    if (server.scheme() != QLatin1String("http"))
        return false;
    const QString host = server.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Errors of the connection itself: network and proxy failures, an aborted request among them
// (also one aborted after the status came). An answer with a status is otherwise judged by its
// status, whatever error Qt makes of it (a 400 becomes a protocol error).
bool isConnectionError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    // Qt keeps network errors below 100 and proxy errors below 200. An aborted request is 5 and
    // counts; a 404 gives 203 and does not.
    return code >= 1 && code < 200;
}

// Reading step of an answer with status 200: UTF-8 JSON holding one object.
Recognition recognitionOf(const QByteArray& body) {
    // With exceptions turned off, malformed JSON yields a discarded value, which the next check
    // reports like a non-object.
    const nlohmann::ordered_json value =
        nlohmann::ordered_json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        throw RecognitionException(unintelligibleMessage(), false);
    return Recognition::fromJson(value);
}

// Both flags come before the reply's own error, because an abort leaves only a cancelled error.
// Without that order an oversized answer would be reported as an unreachable server and retried,
// instead of failing for good.
Recognition judge(QNetworkReply* reply, const QString& host, bool timedOut, bool tooLarge) {
    if (timedOut)
        throw RecognitionException(timeOutMessage(), true);
    if (tooLarge)
        throw RecognitionException(unintelligibleMessage(), false);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isConnectionError(reply->error()) || !status.isValid())
        throw RecognitionException(unreachableMessage(host), true);
    switch (status.toInt()) {
    case 200:
        return recognitionOf(reply->readAll());
    case 400:
    case 413:
        throw RecognitionException(QStringLiteral("Diese Mail konnte nicht ausgewertet werden."),
                                   false);
    case 429:
        throw RecognitionException(QStringLiteral("Gerade sind zu viele Mails auf einmal – es "
                                                  "geht in ein paar Minuten weiter."),
                                   true);
    // Also takes redirects, which arrive here as plain 3xx answers, and refusals such as 401. All
    // of them leave the mail waiting.
    default:
        throw RecognitionException(QStringLiteral("Der Erkennungsdienst hat gerade ein Problem. "
                                                  "Es wird später erneut versucht."),
                                   true);
    }
}

} // namespace

QUrl serverUri(const QString& text) {
    QString trimmed = text.trimmed();
    // Empty text becomes "/", which has no host and is therefore refused by isAllowed().
    if (!trimmed.endsWith(QLatin1Char('/')))
        trimmed += QLatin1Char('/');
    return QUrl(trimmed);
}

ServerRecognizer::ServerRecognizer(std::shared_ptr<QNetworkAccessManager> client, QUrl server,
                                   QString token, std::chrono::milliseconds timeLimit)
    : _client(std::move(client)), _server(std::move(server)), _token(std::move(token)),
      _timeLimit(timeLimit) {}

QFuture<Recognition> ServerRecognizer::recognize(const OutgoingMail& mail,
                                                 const QDateTime& today) const {
    // QPromise cannot be copied, and the finished handler needs it after this call has returned,
    // hence the shared pointer.
    auto promise = std::make_shared<QPromise<Recognition>>();
    promise->start();
    QFuture<Recognition> future = promise->future();
    if (!isAllowed(_server)) {
        // The token would travel in the clear: nothing is sent.
        promise->setException(std::make_exception_ptr(RecognitionException(
            QStringLiteral("Der Erkennungsdienst ist nicht über eine sichere Verbindung (https) "
                           "eingerichtet. Es wird nichts gesendet."),
            true)));
        promise->finish();
        return future;
    }

    QNetworkRequest request(_server.resolved(QUrl(QStringLiteral("v1/recognize"))));
    request.setRawHeader("Authorization", "Bearer " + _token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    nlohmann::ordered_json body = mail.toJson();
    body["today"] = isoDate(today.date()).toStdString();
    const std::string text = body.dump();

    QNetworkReply* reply = _client->post(request, QByteArray::fromStdString(text));
    struct Flags {
        bool timedOut = false;
        bool tooLarge = false;
    };
    auto flags = std::make_shared<Flags>();
    // The whole exchange, up to the last byte of the answer, has its time limit.
    QTimer::singleShot(_timeLimit, reply, [reply, flags] {
        // The flag must be set before abort(), which can emit finished() before it returns;
        // judge() would otherwise miss the reason.
        flags->timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, flags](qint64 received, qint64 total) {
                         // total is -1 while the length is unknown, so the bytes received are
                         // checked too. A declared length over the limit ends the transfer early;
                         // exactly 1,048,576 bytes still pass.
                         if (received > kMaxAnswerBytes || total > kMaxAnswerBytes) {
                             flags->tooLarge = true;
                             reply->abort();
                         }
                     });
    // The handler holds copies of the host and the shared pointers and not this, so the recognizer
    // may be gone before the answer arrives.
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [reply, flags, promise, host = _server.host()] {
            // Deletion is deferred because the reply is still emitting its signal. It also drops
            // the pending timer, whose context is the reply.
            reply->deleteLater();
            try {
                promise->addResult(judge(reply, host, flags->timedOut, flags->tooLarge));
            } catch (...) {
                // Anything thrown while judging or reading the answer goes into the future, so a
                // caller is not left waiting.
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    return future;
}

} // namespace tervix
