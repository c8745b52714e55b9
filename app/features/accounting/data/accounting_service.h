#pragma once

// The accounting settings (target and tax mode in the database's meta table, API keys in the
// credential store), the two API operations, and the record of every hand-over in the table
// "invoice_exports".

#include "core/clock.h"
#include "features/accounting/data/connector_settings.h"
#include "features/accounting/domain/accounting_settings.h"
#include "features/accounting/domain/invoice_draft.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tervix {

class AppDatabase;
class SecretStore;
template <typename T> class WatchedQuery;
struct InvoiceExportRow;

// The latest hand-over per order, again after every change of the table: current() is the
// latest map (none before the first run), changed() says a new one is there.
class InvoiceExportStream : public QObject {
    Q_OBJECT
public:
    explicit InvoiceExportStream(std::shared_ptr<WatchedQuery<QList<InvoiceExportRow>>> query);
    ~InvoiceExportStream() override;

    const std::optional<InvoiceExportMap>& current() const { return _current; }
    const QString& errorMessage() const { return _errorMessage; }

    // Rows in the order of their creation time; a later row of an order replaces an earlier one.
    static InvoiceExportMap latestPerOrder(QList<InvoiceExportRow> rows);

Q_SIGNALS:
    void changed();
    void failed(const QString& message);

private:
    std::shared_ptr<WatchedQuery<QList<InvoiceExportRow>>> _query;
    std::optional<InvoiceExportMap> _current;
    QString _errorMessage;
};

class AccountingService : public std::enable_shared_from_this<AccountingService> {
public:
    // Meta keys.
    static inline const QString targetKey = QStringLiteral("accounting_target");
    static inline const QString taxModeKey = QStringLiteral("tax_mode");
    // Orders whose last API hand-over ended unclear, as JSON {order id: {"target", "at"}}.
    static inline const QString unclearKey = QStringLiteral("accounting_unclear");

    AccountingService(std::shared_ptr<AppDatabase> database, std::shared_ptr<SecretStore> secrets,
                      std::shared_ptr<QNetworkAccessManager> http, Clock clock,
                      ConnectorSettings connectors = {});

    static QString tokenName(AccountingTarget target) { return accountingTokenName(target); }

    // Target, tax mode and whether the chosen API target has its key. The credential store is
    // asked only for a chosen API target.
    QFuture<AccountingSettings> load();
    QFuture<void> setTarget(AccountingTarget target);
    QFuture<void> setTaxMode(TaxMode mode);
    // Stores the key trimmed of surrounding white space.
    QFuture<void> setToken(AccountingTarget target, const QString& key);
    QFuture<void> deleteToken(AccountingTarget target);

    // Proves the stored key with a harmless request. AccountingException on failure.
    QFuture<void> testConnection(AccountingTarget target);
    // Creates the draft in the service and records the hand-over with the draft's id. Nothing
    // is recorded when the service refuses. When the answer to the draft request is lost, the
    // orders are remembered as unclear and AccountingUnclearException tells what to check; while
    // an order of the draft is remembered so, a new transfer is refused with that exception
    // unless afterUnclear says the user looked and wants it sent again.
    QFuture<TransferResult> transfer(const InvoiceDraft& draft, AccountingTarget target,
                                     bool afterUnclear = false);
    // One row per order of the draft, all in one transaction; the orders are no longer unclear.
    QFuture<void> recordExport(const InvoiceDraft& draft, AccountingTarget target,
                               const std::optional<QString>& externalId = std::nullopt);
    std::shared_ptr<InvoiceExportStream> watchExports();

    // The unclear hand-overs among the orders.
    QFuture<UnclearHandoverMap> unclearHandovers(const QStringList& orderIds);
    // The German text for orders whose earlier hand-over ended unclear.
    static QString unclearNotice(const UnclearHandover& handover, const QString& customer,
                                 const QDateTime& now);

private:
    std::shared_ptr<ApiConnector> connector(AccountingTarget target) const;
    QFuture<TransferResult> sendAndRecord(std::shared_ptr<ApiConnector> api,
                                          const InvoiceDraft& draft, AccountingTarget target);
    QFuture<void> recordUnclear(const InvoiceDraft& draft, AccountingTarget target);
    QObject* context() const;

    std::shared_ptr<AppDatabase> _database;
    std::shared_ptr<SecretStore> _secrets;
    std::shared_ptr<QNetworkAccessManager> _http;
    Clock _clock;
    ConnectorSettings _connectors;
};

} // namespace tervix
