/*
 * Runs authenticated JSON requests against an accounting service and turns each outcome into a
 * future that holds a result or an exception. getJson and postJson both end in send, which wires
 * one reply to a timer, a size check and a final handler that sorts the outcome by flags, HTTP
 * status and body. Those handlers share an Exchange and a promise, and they work on copies of the
 * connector's fields, so a running request does not need the connector itself. For a POST whose
 * effect cannot be known, the caller's "unclear" text decides which exception comes out. The free
 * functions at the end check addresses and convert answers, ids and amounts.
 */
#include "features/accounting/data/api_connector.h"

#include "core/formatting.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace tervix {

namespace {

// Failures in which the request cannot have reached the service.
bool neverSent(QNetworkReply::NetworkError error) {
    // Only the listed errors count as proof. Any other, such as a connection closed by the remote
    // side, gives false, so that a POST with an unclear text is reported as unclear; a wrong
    // "true" here would invite the user to submit the same invoice twice.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ProtocolUnknownError:
        return true;
    default:
        return false;
    }
}

// JSON nested deeper than any answer of these services is refused before parsing.
bool nestsTooDeep(const QByteArray& text, int limit = 64) {
    // Counts open brackets in one pass without building anything: 64 nested levels pass, the 65th
    // opening bracket is refused. Unbalanced text is not judged here; the parser rejects it
    // afterwards. Going byte by byte is fine for UTF-8, because bytes of multi-byte characters
    // never equal an ASCII bracket or quote.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text and must not count. The escaped flag covers exactly
        // one character, so in "a\"[" the quote after the backslash does not end the string and
        // the bracket stays uncounted.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

void wipeText(QString& text) {
    if (text.isEmpty())
        return;
    QChar* data = text.data(); // detaches: only this copy is wiped
    // Writing through volatile keeps the compiler from dropping the zeros as dead stores, since
    // the text is cleared right afterwards.
    volatile char16_t* bytes = reinterpret_cast<volatile char16_t*>(data);
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
}

// A request body that can be read once. The HTTP client silently sends a request again when a
// connection closes before the answer; for a POST that would create the contact or the invoice a
// second time. A body that cannot be rewound makes that second send fail instead.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes) : _bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    // A sequential device has no seekable position, so the HTTP client cannot go back to the start
    // by seeking; reset() refuses the other way back.
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override {
        // The base class adds the bytes QIODevice has already taken into its own read buffer,
        // which _offset counts as consumed.
        return (_bytes.size() - _offset) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min<qint64>(maxSize, _bytes.size() - _offset);
        // For a sequential device -1 means that no more data will come, whereas 0 would only mean
        // none at the moment.
        if (count <= 0)
            return -1;
        std::memcpy(data, _bytes.constData() + _offset, size_t(count));
        _offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _bytes;
    qint64 _offset = 0;
};

// State of one request, held by shared_ptr because several signal handlers write and read it. The
// flags record why the reply was aborted, which the reply's own error code would not tell.
struct Exchange {
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
};

} // namespace

ApiConnector::ApiConnector(AccountingTarget target, std::shared_ptr<QNetworkAccessManager> http,
                           QString key, QUrl base, std::chrono::milliseconds limit)
    : _target(target), _http(std::move(http)), _key(std::move(key)), _base(std::move(base)),
      _limit(limit) {}

ApiConnector::~ApiConnector() {
    // Exchanges still running hold their own QString, so their copy stays intact and can still be
    // blanked out of error texts.
    wipeText(_key);
}

QObject* ApiConnector::context() const {
    return _http.get();
}

AccountingAnswerException ApiConnector::unexpectedAnswer() const {
    return AccountingAnswerException(QStringLiteral("Die Antwort von ") + label() +
                                     QStringLiteral(" hat nicht die erwartete Form. Bitte später "
                                                    "noch einmal versuchen."));
}

QString ApiConnector::unclearMessage(const InvoiceDraft& draft) const {
    return QStringLiteral("Unklar, ob der Rechnungsentwurf in ") + label() +
           QStringLiteral(" angelegt wurde – die Antwort kam nicht vollständig an. Bitte in ") +
           label() + QStringLiteral(" nachsehen, ob dort ein Entwurf für „") +
           draft.customer().trimmed() + QStringLiteral("“ vom ") +
           formatFullDate(draft.invoiceDate()) +
           QStringLiteral(" liegt, bevor die Aufträge noch einmal übergeben werden.");
}

QUrl ApiConnector::resolve(const QString& path, const QueryItems& query) const {
    // Resolution replaces everything after the last "/" of the base. With the base ".../api/v1/"
    // the path "Contact" gives ".../api/v1/Contact"; without the final slash "v1" would be lost. A
    // path must not start with "/", or it would replace the whole base path.
    QUrl url = _base.resolved(QUrl(path));
    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const auto& [name, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            // Names and values are encoded one by one before being joined, so a "&" or "=" inside
            // a value cannot split the query: name "q" with value "A&B" becomes "q=A%26B".
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

QFuture<std::optional<ApiConnector::Json>> ApiConnector::getJson(const QString& path,
                                                                 const QueryItems& query) {
    return send(QByteArrayLiteral("GET"), resolve(path, query), {}, std::nullopt);
}

QFuture<std::optional<ApiConnector::Json>>
ApiConnector::postJson(const QString& path, const Json& body,
                       const std::optional<QString>& unclear) {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw
    // out of this function instead of failing through the future.
    const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return send(QByteArrayLiteral("POST"), resolve(path, {}),
                QByteArray(text.data(), qsizetype(text.size())), unclear);
}

// Starts the request and returns at once; the outcome arrives through the signal handlers below.
// Each path must finish the promise exactly once, which is why the late handlers first ask whether
// the future is already finished. A set unclear text marks a request that must not be repeated
// blindly.
QFuture<std::optional<ApiConnector::Json>> ApiConnector::send(const QByteArray& verb,
                                                              const QUrl& url,
                                                              const QByteArray& body,
                                                              std::optional<QString> unclear) {
    auto promise = std::make_shared<QPromise<std::optional<Json>>>();
    QFuture<std::optional<Json>> future = promise->future();
    promise->start();

    QNetworkRequest request(url);
    // A redirect is answered, never followed: the key would go along to the new address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Authorization"), authorization());
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    QNetworkReply* reply = nullptr;
    if (verb == "POST") {
        request.setRawHeader(QByteArrayLiteral("Content-Type"),
                             QByteArrayLiteral("application/json"));
        // A sequential body has no size the client could find out, so the length has to be given.
        // The attribute below stops the client from buffering the body, since a buffered copy
        // could be sent again and would defeat OneShotBody.
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* device = new OneShotBody(body);
        reply = _http->post(request, device);
        // The client reads from the device while sending, so it has to live as long as the reply;
        // as its child it is deleted along with it.
        device->setParent(reply);
    } else {
        reply = _http->get(request);
    }

    const QString service = label();
    const QString key = _key;
    auto exchange = std::make_shared<Exchange>();
    // The generic parameter keeps the concrete exception type. Taken as a base class, an
    // AccountingUnclearException would be sliced and callers could no longer tell it apart.
    auto fail = [promise](auto exception) {
        promise->setException(std::make_exception_ptr(exception));
        promise->finish();
    };

    // The timer starts once and is not restarted by progress, so a service that trickles out bytes
    // is cut off at the limit too. As a child of the reply it goes away with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, exchange] {
        exchange->timedOut = true;
        reply->abort();
    });
    timer->start(_limit);

    auto refuseLarge = [reply, exchange] {
        // The flag is set before abort(), because abort() makes the reply emit finished and the
        // handler there reads the flag.
        exchange->tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseLarge] {
        // Refuses early when the declared length is over the limit; exactly 8 388 608 bytes still
        // pass. Answers without a declared length are caught while reading.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxAnswerBytes)
            refuseLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, refuseLarge] {
        if (exchange->tooLarge || exchange->timedOut)
            return;
        // Waiting bytes are counted before they are copied: with 8 388 000 bytes held and 1 000
        // waiting, the sum of 8 389 000 is over the limit and the rest is not read.
        if (qint64(exchange->body.size()) + reply->bytesAvailable() > maxAnswerBytes) {
            refuseLarge();
            return;
        }
        exchange->body += reply->readAll();
    });
    // When the client goes away with its scope, its replies go with it: the future must end.
    QObject::connect(reply, &QObject::destroyed, [promise, service] {
        // Every reply is destroyed at some point, normally through deleteLater after the promise
        // has finished; then there is nothing left to do. Without this check a second outcome
        // would be set on a finished promise.
        if (!promise->future().isFinished()) {
            promise->setException(std::make_exception_ptr(AccountingException(
                service +
                QStringLiteral(" ist nicht erreichbar. Besteht eine Internetverbindung?"))));
            promise->finish();
        }
    });

    QObject::connect(reply, &QNetworkReply::finished, reply, [=] {
        reply->deleteLater();
        if (promise->future().isFinished())
            return;
        // Collects what arrived after the last readyRead, under the same limit. An aborted reply
        // is closed, and reading from it would be an error.
        if (!exchange->tooLarge && !exchange->timedOut && reply->isOpen()) {
            if (qint64(exchange->body.size()) + reply->bytesAvailable() > maxAnswerBytes)
                exchange->tooLarge = true;
            else
                exchange->body += reply->readAll();
        }
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Status 0 stands for "no HTTP answer at all" and is used that way in the checks below.
        const int status = statusValue.isValid() ? statusValue.toInt() : 0;
        const bool success = status >= 200 && status < 300;

        const QString unreachable =
            service + QStringLiteral(" ist nicht erreichbar. Besteht eine Internetverbindung?");
        // The order of the checks matters: a timeout wins even when a status line had already
        // arrived, because the answer is incomplete either way.
        if (exchange->timedOut) {
            if (unclear)
                return fail(AccountingUnclearException(*unclear));
            return fail(AccountingException(
                service + QStringLiteral(" antwortet nicht. Bitte später noch einmal versuchen.")));
        }
        // An oversized answer with an error status is not handled here: a 404 goes on to the
        // status checks, since its meaning is known without the full body.
        if (exchange->tooLarge && (success || status == 0)) {
            if (unclear)
                return fail(AccountingUnclearException(*unclear));
            return fail(AccountingAnswerException(
                QStringLiteral("Die Antwort von ") + service +
                QStringLiteral(" ist zu groß. Bitte später noch einmal versuchen.")));
        }
        // Qt also sets an error for statuses such as 404, so the error only counts together with a
        // 2xx status, where it means the connection broke while the body was arriving. In that
        // case the service has probably acted, hence the unclear exception.
        if (status == 0 || (success && reply->error() != QNetworkReply::NoError)) {
            if (unclear && !neverSent(reply->error()))
                return fail(AccountingUnclearException(*unclear));
            return fail(AccountingException(unreachable));
        }
        if (success) {
            // An empty 2xx body, as with 204, is a success without a value and not a parse
            // failure. A body of "null" differs: it gives a set optional holding JSON null.
            if (exchange->body.isEmpty()) {
                promise->addResult(std::nullopt);
                promise->finish();
                return;
            }
            // With exceptions switched off, parse returns a discarded value for malformed text.
            // Text that is nested too deep is given the same value, so one check covers both.
            Json parsed =
                nestsTooDeep(exchange->body)
                    ? Json(Json::value_t::discarded)
                    : Json::parse(exchange->body.cbegin(), exchange->body.cend(), nullptr, false);
            if (parsed.is_discarded()) {
                if (unclear)
                    return fail(AccountingUnclearException(*unclear));
                return fail(AccountingAnswerException(
                    QStringLiteral("Die Antwort von ") + service +
                    QStringLiteral(" hat nicht die erwartete Form. Bitte später noch einmal "
                                   "versuchen.")));
            }
            promise->addResult(std::optional<Json>(std::move(parsed)));
            promise->finish();
            return;
        }
        const QString code = QString::number(status);
        if (status == 401)
            return fail(AccountingException(QStringLiteral("Der API-Schlüssel wurde von ") +
                                            service +
                                            QStringLiteral(" abgelehnt. Bitte in den "
                                                           "Einstellungen prüfen.")));
        if (status == 402 || status == 403)
            return fail(AccountingException(service + QStringLiteral(" erlaubt den Zugriff nicht – "
                                                                     "eventuell enthält der Tarif "
                                                                     "keine Schnittstelle.")));
        if (status == 429)
            return fail(AccountingException(
                service + QStringLiteral(" meldet zu viele Anfragen. Bitte kurz warten.")));
        // All remaining statuses below 500 end here, including redirects such as 302, which are
        // not followed. The excerpt of the body has the key blanked out.
        if (status < 500)
            return fail(AccountingException(
                service + QStringLiteral(" hat den Entwurf abgelehnt (Fehler ") + code +
                QStringLiteral("): ") + answerReason(exchange->body, key)));
        return fail(AccountingException(service +
                                        QStringLiteral(" hat gerade ein Problem (Fehler ") + code +
                                        QStringLiteral("). Bitte später noch einmal versuchen.")));
    });
    return future;
}

QUrl checkedBaseUrl(const QString& address, AccountingTarget target) {
    QUrl url(address.trimmed(), QUrl::StrictMode);
    // A query or fragment in the base would be dropped when a path is resolved against it, so such
    // an address is refused instead of being silently changed.
    bool allowed = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
                   !url.hasQuery() && !url.hasFragment();
    if (allowed && url.scheme() != QLatin1String("https")) {
        const QHostAddress host(url.host());
        allowed = url.scheme() == QLatin1String("http") &&
                  (url.host() == QLatin1String("localhost") || host.isLoopback());
    }
    if (!allowed)
        throw AccountingException(QStringLiteral("Die Adresse der Schnittstelle von ") +
                                  accountingTargetLabel(target) +
                                  QStringLiteral(" ist ungültig: erlaubt ist nur eine "
                                                 "https-Adresse."));
    // Turns "/api/v1" into "/api/v1/", which resolving request paths depends on.
    if (!url.path().endsWith(u'/'))
        url.setPath(url.path() + u'/');
    return url;
}

QString answerReason(const QByteArray& body, const QString& key) {
    QString text = QString::fromUtf8(body);
    // The key is replaced before the text is cut; the other way round, a key lying across the cut
    // would leave its first part in the message. An empty key is skipped because an empty search
    // text matches between all characters.
    if (!key.isEmpty())
        text.replace(key, QStringLiteral("…"));
    // Counting in code points keeps the cut from splitting a surrogate pair, such as an emoji,
    // into half a character.
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= 300)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), 300) +
           QStringLiteral(" …");
}

std::optional<QString> jsonIdText(const nlohmann::ordered_json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // The parser stores non-negative integers as unsigned, so ids above the signed 64-bit maximum
    // keep their value. Fractions, booleans and null give no id: 42 becomes "42", 42.0 becomes
    // nothing.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? QString::number(value.get<quint64>())
                                          : QString::number(value.get<qint64>());
    return std::nullopt;
}

double euroAmount(qint64 cents) {
    // Dividing by 100.0 keeps the cents: 1 299 gives 12.99, where integer division would give 12.
    return double(cents) / 100.0;
}

} // namespace tervix
