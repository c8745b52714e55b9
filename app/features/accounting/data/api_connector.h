#pragma once

// The common part of the two web API connectors: authenticated JSON requests through the
// application's HTTP client, one time limit for a whole exchange, bounded answers, and every
// failure turned into one German AccountingException that names the service.

#include "features/accounting/domain/accounting_exception.h"
#include "features/accounting/domain/accounting_target.h"
#include "features/accounting/domain/invoice_draft.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QObject;

namespace tervix {

// Query parameters in the order given; names and values go out percent-encoded as UTF-8.
using QueryItems = QList<std::pair<QString, QString>>;

// A customer in the service: its id, and whether the lookup created it.
struct ServiceContact {
    QString id;
    bool created = false;

    bool operator==(const ServiceContact&) const = default;
};

class ApiConnector : public std::enable_shared_from_this<ApiConnector> {
public:
    using Json = nlohmann::ordered_json;

    // The whole exchange of one request (sending and reading the answer).
    static constexpr std::chrono::milliseconds exchangeLimit{30000};
    // Answers beyond this size are refused before they are held in memory.
    static constexpr qint64 maxAnswerBytes = 8 * 1024 * 1024;

    // base must end with "/"; use checkedBaseUrl for addresses from settings.
    ApiConnector(AccountingTarget target, std::shared_ptr<QNetworkAccessManager> http, QString key,
                 QUrl base, std::chrono::milliseconds limit = exchangeLimit);
    virtual ~ApiConnector();
    ApiConnector(const ApiConnector&) = delete;
    ApiConnector& operator=(const ApiConnector&) = delete;

    // Creates the customer when the service does not know it, then the unfinished invoice.
    virtual QFuture<TransferResult> createDraft(const InvoiceDraft& draft) = 0;
    // Any successful answer to a harmless request proves the key.
    virtual QFuture<void> testConnection() = 0;

    AccountingTarget target() const { return _target; }
    QString label() const { return accountingTargetLabel(_target); }
    const QUrl& baseUrl() const { return _base; }

    // The failure for an answer that does not have the expected form.
    AccountingAnswerException unexpectedAnswer() const;

protected:
    // GET with "Authorization" and "Accept: application/json". The future carries the answer's
    // JSON, or nothing for an empty body.
    QFuture<std::optional<Json>> getJson(const QString& path, const QueryItems& query = {});
    // POST with "Authorization", "Accept" and "Content-Type: application/json" (in this order)
    // and the body as compact UTF-8 JSON. With unclear set, every failure after the request may
    // have reached the service (time limit, lost connection, unreadable 2xx answer) becomes an
    // AccountingUnclearException with that message.
    QFuture<std::optional<Json>> postJson(const QString& path, const Json& body,
                                          const std::optional<QString>& unclear = std::nullopt);

    // The "Authorization" header value.
    virtual QByteArray authorization() const = 0;
    const QString& key() const { return _key; }
    // The context that continuations of this connector's exchanges bind to (the HTTP client):
    // when the client goes away with its scope, the remaining steps are dropped.
    QObject* context() const;

    // What to check in the service when the answer to the draft request was lost.
    QString unclearMessage(const InvoiceDraft& draft) const;

    template <typename T> std::shared_ptr<T> self() {
        return std::static_pointer_cast<T>(shared_from_this());
    }

private:
    QFuture<std::optional<Json>> send(const QByteArray& verb, const QUrl& url,
                                      const QByteArray& body, std::optional<QString> unclear);
    QUrl resolve(const QString& path, const QueryItems& query) const;

    AccountingTarget _target;
    std::shared_ptr<QNetworkAccessManager> _http;
    QString _key;
    QUrl _base;
    std::chrono::milliseconds _limit;
};

// The address of a service's API from a setting: https, or http only to this computer's
// loopback (tests); no user name or password in it; a trailing "/" is added. Throws
// AccountingException naming the service otherwise.
QUrl checkedBaseUrl(const QString& address, AccountingTarget target);

// The answer body for an error message: decoded as UTF-8 (malformed sequences replaced), any
// copy of the key removed, cut to 300 characters followed by " …".
QString answerReason(const QByteArray& body, const QString& key = {});

// A JSON id as text: texts stay, integers are written in decimal; none for anything else.
std::optional<QString> jsonIdText(const nlohmann::ordered_json& value);

// Money in request bodies: cents / 100 as a double, so 1 250 cents go out as 12.5 and 1 200 as
// 12.0 (the JSON writer keeps the fraction part).
double euroAmount(qint64 cents);

} // namespace tervix
