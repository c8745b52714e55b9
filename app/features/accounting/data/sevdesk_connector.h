#pragma once

// sevdesk over its API: the key goes as the Authorization value itself; customers are contacts
// of the customer category; the draft is an invoice saved through the invoice factory, with the
// key's own user as contact person.

#include "features/accounting/data/api_connector.h"

#include <QDate>

namespace tervix {

class SevdeskConnector : public ApiConnector {
public:
    SevdeskConnector(std::shared_ptr<QNetworkAccessManager> http, QString key, QUrl base,
                     std::chrono::milliseconds limit = exchangeLimit);

    QFuture<TransferResult> createDraft(const InvoiceDraft& draft) override;
    QFuture<void> testConnection() override;

    // The contact whose name equals the trimmed name (ignoring case); created when none does.
    QFuture<ServiceContact> contactFor(const QString& customer);
    // The id of the first user of the account. Fails with AccountingException when there is none.
    QFuture<QString> contactPerson();

protected:
    QByteArray authorization() const override;
};

// The body of the invoice request, keys in the service's order.
nlohmann::ordered_json sevdeskInvoiceJson(const InvoiceDraft& draft, const QString& contactId,
                                          const QString& contactPersonId);
// "30.06.2025"
QString sevdeskDate(const QDate& date);

} // namespace tervix
