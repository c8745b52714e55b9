#pragma once

// Lexware Office over its public API: the key goes as a bearer token; customers are contacts
// with the customer role; the draft is an unfinished invoice that the shop finalises there.

#include "features/accounting/data/api_connector.h"

#include <QDate>

namespace tervix {

class LexwareOfficeConnector : public ApiConnector {
public:
    LexwareOfficeConnector(std::shared_ptr<QNetworkAccessManager> http, QString key, QUrl base,
                           std::chrono::milliseconds limit = exchangeLimit);

    QFuture<TransferResult> createDraft(const InvoiceDraft& draft) override;
    QFuture<void> testConnection() override;

    // The customer contact whose company or person name equals the trimmed name (ignoring
    // case); created when there is none. Names shorter than 3 characters are never searched.
    QFuture<ServiceContact> contactFor(const QString& customer);

protected:
    QByteArray authorization() const override;
};

// The body of the invoice request, keys in the service's order.
nlohmann::ordered_json lexwareInvoiceJson(const InvoiceDraft& draft, const QString& contactId);
// Local midnight of the date with its offset: "2025-07-01T00:00:00.000+02:00".
QString lexwareDate(const QDate& date);

} // namespace tervix
