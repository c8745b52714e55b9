/*
 * Stores the accounting settings, hands invoice drafts to an external service and records the
 * outcome. A transfer first looks for orders marked unclear, then sends the draft, and ends in
 * recordExport() on success or recordUnclear() when the answer was lost. These steps share one
 * JSON object in the meta table, which recordUnclear() fills and recordExport() clears.
 * Asynchronous steps that need the service hold a shared pointer to it, so it outlives its callers
 * if necessary.
 */
#include "features/accounting/data/accounting_service.h"

#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/database/meta_values.h"
#include "core/database/rows.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/secrets/secret_store.h"
#include "core/uuid_v7.h"

#include <QNetworkAccessManager>
#include <algorithm>

namespace tervix {

namespace {

using Json = nlohmann::ordered_json;

// Turns an exception caught before any asynchronous work began into a failed future, so callers
// have a single way to receive errors.
template <typename T> QFuture<T> failed(std::exception_ptr error) {
    return QtFuture::makeExceptionalFuture<T>(error);
}

// The stored unclear hand-overs; a damaged text counts as none (it only ever adds a warning).
Json unclearEntries(const std::optional<QString>& stored) {
    if (!stored)
        return Json::object();
    const std::string text = stored->toStdString();
    // With exceptions turned off, broken text gives a discarded value. That is not an object, just
    // like valid JSON such as [1], so both end as an empty object.
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

// The shape is checked first because get() throws on a wrong type and reading a missing key of a
// const object is undefined. An entry without a valid time is ignored as a whole.
std::optional<UnclearHandover> unclearEntry(const Json& entry) {
    if (!entry.is_object() || !entry.contains("target") || !entry["target"].is_string() ||
        !entry.contains("at") || !entry["at"].is_string())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(
        QString::fromStdString(entry["at"].get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    return UnclearHandover{
        accountingTargetByName(QString::fromStdString(entry["target"].get<std::string>())), at};
}

} // namespace

InvoiceExportStream::InvoiceExportStream(
    std::shared_ptr<WatchedQuery<QList<InvoiceExportRow>>> query)
    : _query(std::move(query)) {
    // The raw pointer is enough in the lambdas: _query keeps the query alive, and capturing the
    // shared pointer would make the query own itself through its connection.
    WatchedQuery<QList<InvoiceExportRow>>* raw = _query.get();
    connect(raw, &WatchedQueryBase::changed, this, [this, raw] {
        _current = latestPerOrder(*raw->value());
        _errorMessage.clear();
        Q_EMIT changed();
    });
    connect(raw, &WatchedQueryBase::failed, this, [this](const QString& message) {
        // The last good map stays in _current, so a failed run does not take away what was known
        // before.
        _errorMessage = message;
        Q_EMIT failed(message);
    });
    // A fast first run may have delivered before anybody could connect.
    if (raw->value())
        _current = latestPerOrder(*raw->value());
}

InvoiceExportStream::~InvoiceExportStream() = default;

InvoiceExportMap InvoiceExportStream::latestPerOrder(QList<InvoiceExportRow> rows) {
    // By the instant, not the stored text: texts of different UTC offsets do not sort in time.
    // The query's text order is nearly always right already.
    const auto earlier = [](const InvoiceExportRow& a, const InvoiceExportRow& b) {
        // Example: 10:00+02:00 is 08:00 UTC and thus earlier than 09:00Z, although its text sorts
        // after it.
        return a.createdAt < b.createdAt;
    };
    // The stable sort keeps the query's order for equal instants, so the later row of the query
    // wins a tie. Checking through const iterators avoids copying the shared list when it is
    // already in order.
    if (!std::is_sorted(rows.cbegin(), rows.cend(), earlier))
        std::stable_sort(rows.begin(), rows.end(), earlier);
    InvoiceExportMap map;
    map.reserve(rows.size());
    // insert() overwrites, which is why the order matters: rows A at 1, B at 2, A at 3 leave A
    // with 3 and B with 2.
    for (const InvoiceExportRow& row : rows)
        map.insert(row.orderId, InvoiceExport{accountingTargetByName(row.target), row.createdAt});
    return map;
}

AccountingService::AccountingService(std::shared_ptr<AppDatabase> database,
                                     std::shared_ptr<SecretStore> secrets,
                                     std::shared_ptr<QNetworkAccessManager> http, Clock clock,
                                     ConnectorSettings connectors)
    : _database(std::move(database)), _secrets(std::move(secrets)), _http(std::move(http)),
      _clock(std::move(clock)), _connectors(std::move(connectors)) {}

// Continuations need a QObject to run on, and the service is none. The database serves as one; its
// thread runs them, and they are dropped if it is destroyed.
QObject* AccountingService::context() const {
    return _database.get();
}

QFuture<AccountingSettings> AccountingService::load() {
    // Captured by both continuations, so the service, and with it the database used as context,
    // lives until the settings are complete.
    auto self = shared_from_this();
    // Both reads are queued on the worker at once.
    QFuture<std::optional<QString>> mode = _database->getMeta(taxModeKey);
    return onUi(_database->getMeta(targetKey))
        .then(context(),
              [self, mode](const std::optional<QString>& targetName) mutable {
                  return onUi(mode).then(
                      self->context(), [self, targetName](const std::optional<QString>& modeName) {
                          AccountingSettings settings;
                          // Without a stored name there is no target, and the credential store is
                          // then not touched at all.
                          settings.target =
                              targetName ? accountingTargetByName(*targetName) : std::nullopt;
                          settings.taxMode = taxModeByName(modeName);
                          if (settings.target && accountingTargetHasApi(*settings.target)) {
                              std::optional<QByteArray> key =
                                  self->_secrets->read(tokenName(*settings.target));
                              settings.hasKey = key.has_value();
                              // Only the presence of the key matters here, so its bytes are wiped
                              // instead of travelling on with the settings.
                              if (key)
                                  wipe(*key);
                          }
                          return settings;
                      });
              })
        .unwrap();
}

QFuture<void> AccountingService::setTarget(AccountingTarget target) {
    return _database->setMeta(targetKey, accountingTargetName(target));
}

QFuture<void> AccountingService::setTaxMode(TaxMode mode) {
    return _database->setMeta(taxModeKey, taxModeName(mode));
}

// The write happens before this returns, so the future is already finished, either ready or
// holding the store's exception.
QFuture<void> AccountingService::setToken(AccountingTarget target, const QString& key) {
    try {
        QByteArray bytes = key.trimmed().toUtf8();
        _secrets->write(tokenName(target), bytes);
        wipe(bytes);
        return QtFuture::makeReadyFuture();
    } catch (...) {
        return failed<void>(std::current_exception());
    }
}

QFuture<void> AccountingService::deleteToken(AccountingTarget target) {
    try {
        _secrets->remove(tokenName(target));
        return QtFuture::makeReadyFuture();
    } catch (...) {
        return failed<void>(std::current_exception());
    }
}

// Builds a new connector for each call. Callers do this inside a try, so an exception from it
// becomes a failed future.
std::shared_ptr<ApiConnector> AccountingService::connector(AccountingTarget target) const {
    return makeConnector(target, *_secrets, _http, _connectors);
}

QFuture<void> AccountingService::testConnection(AccountingTarget target) {
    try {
        const std::shared_ptr<ApiConnector> api = connector(target);
        // The connector lives until its exchange is over.
        return onUi(api->testConnection()).then(context(), [api] {});
    } catch (...) {
        return failed<void>(std::current_exception());
    }
}

// The connector is built first, so a failure there is reported before the database is asked. With
// afterUnclear an empty map stands in for the lookup, which lets the draft pass the check below.
QFuture<TransferResult> AccountingService::transfer(const InvoiceDraft& draft,
                                                    AccountingTarget target, bool afterUnclear) {
    std::shared_ptr<ApiConnector> api;
    try {
        api = connector(target);
    } catch (...) {
        return failed<TransferResult>(std::current_exception());
    }
    auto self = shared_from_this();
    QFuture<UnclearHandoverMap> unclear = afterUnclear
                                              ? QtFuture::makeReadyFuture(UnclearHandoverMap())
                                              : unclearHandovers(draft.orderIds());
    return onUi(unclear)
        .then(context(),
              [self, api, draft, target](const UnclearHandoverMap& earlier) {
                  // One unclear order blocks the whole draft: with orders A, B and C, a mark on B
                  // alone is enough, and nothing is sent. The notice describes a single entry even
                  // if several are marked.
                  if (!earlier.isEmpty())
                      return failed<TransferResult>(
                          std::make_exception_ptr(AccountingUnclearException(
                              unclearNotice(*earlier.cbegin(), draft.customer(), self->_clock()))));
                  return self->sendAndRecord(api, draft, target);
              })
        .unwrap();
}

QFuture<TransferResult> AccountingService::sendAndRecord(std::shared_ptr<ApiConnector> api,
                                                         const InvoiceDraft& draft,
                                                         AccountingTarget target) {
    auto self = shared_from_this();
    // The connector is captured along with the draft so that it stays alive until the answer has
    // been handled.
    return onUi(api->createDraft(draft))
        .then(
            context(),
            [self, api, draft, target](QFuture<TransferResult> created) -> QFuture<TransferResult> {
                // result() rethrows a failure of the request. A lost answer is recorded as unclear
                // and then thrown again, even if that recording fails, because its continuation
                // takes the future and not its value. Any other exception leaves the lambda and
                // fails the returned future with nothing recorded.
                try {
                    const TransferResult result = created.result();
                    // The result is passed on only after the rows are written.
                    return onUi(self->recordExport(draft, target, result.id))
                        .then(self->context(), [result] { return result; });
                } catch (const AccountingUnclearException& unclear) {
                    // Kept before the failure reaches the screen, so that no second
                    // attempt goes out unasked, also after a restart.
                    return onUi(self->recordUnclear(draft, target))
                        .then(self->context(),
                              [unclear](QFuture<void>) -> TransferResult { throw unclear; });
                }
            })
        .unwrap();
}

QFuture<void> AccountingService::recordExport(const InvoiceDraft& draft, AccountingTarget target,
                                              const std::optional<QString>& externalId) {
    // Read once, so all rows of a draft carry the same time.
    const QDateTime now = _clock();
    const QString targetName = accountingTargetName(target);
    QList<InvoiceExportsCompanion> rows;
    for (const QString& orderId : draft.orderIds()) {
        InvoiceExportsCompanion row =
            InvoiceExportsCompanion::insert(newUuidV7(), now, now, orderId, targetName);
        // One draft covers all its orders, so each row gets the same external id; it stays empty
        // when the caller has none.
        row.externalId = externalId;
        rows.append(row);
    }
    // The transaction lambda captures copies only, so it depends on neither the draft nor this
    // object when it runs.
    const QStringList ids = draft.orderIds();
    // All rows or none, and the orders stop being unclear in the same transaction.
    return _database->transaction([rows, ids](SqlConnection& c) {
        for (const InvoiceExportsCompanion& row : rows)
            invoiceExportsTable.insert(c, row);
        // Read inside the transaction, so that the change is based on the current entries and
        // marks of other orders are not lost.
        Json entries = unclearEntries(readMeta(c, unclearKey));
        bool removed = false;
        for (const QString& id : ids)
            removed |= entries.erase(id.toStdString()) > 0;
        // Without a matching mark the stored text is left untouched.
        if (!removed)
            return;
        // With marks for A and B, recording A writes back only B; recording both deletes the meta
        // value instead of storing an empty object.
        if (entries.empty())
            deleteMeta(c, unclearKey);
        else
            writeMeta(c, unclearKey, QString::fromStdString(entries.dump()));
    });
}

QFuture<void> AccountingService::recordUnclear(const InvoiceDraft& draft, AccountingTarget target) {
    // Must stay in the format that unclearEntry() parses; an entry with an unreadable time would
    // no longer block a second transfer.
    const QString at = _clock().toString(Qt::ISODateWithMs);
    const QString targetName = accountingTargetName(target);
    const QStringList ids = draft.orderIds();
    return _database->transaction([ids, targetName, at](SqlConnection& c) {
        // Existing entries are read and extended, so marks of other orders survive. An order
        // marked before gets the new target and time. Damaged text is replaced by an object with
        // just these orders.
        Json entries = unclearEntries(readMeta(c, unclearKey));
        for (const QString& id : ids)
            entries[id.toStdString()] =
                Json{{"target", targetName.toStdString()}, {"at", at.toStdString()}};
        writeMeta(c, unclearKey, QString::fromStdString(entries.dump()));
    });
}

// The result holds only those of the given orders that have a readable mark; an empty map
// therefore means that nothing stands against a transfer.
QFuture<UnclearHandoverMap> AccountingService::unclearHandovers(const QStringList& orderIds) {
    return onUi(_database->getMeta(unclearKey))
        .then(context(), [orderIds](const std::optional<QString>& stored) {
            const Json entries = unclearEntries(stored);
            UnclearHandoverMap map;
            for (const QString& id : orderIds) {
                const auto it = entries.find(id.toStdString());
                if (it == entries.end())
                    continue;
                // A malformed entry is skipped like a missing one, while the other orders are
                // still looked up.
                if (const std::optional<UnclearHandover> entry = unclearEntry(*it))
                    map.insert(id, *entry);
            }
            return map;
        });
}

QString AccountingService::unclearNotice(const UnclearHandover& handover, const QString& customer,
                                         const QDateTime& now) {
    // The target can be empty in a stored entry; the general wording then keeps both places in the
    // sentence that use the label readable.
    const QString label = handover.target ? accountingTargetLabel(*handover.target)
                                          : QStringLiteral("das Rechnungsprogramm");
    return QStringLiteral("Unklar, ob die Übergabe an ") + label + QStringLiteral(" (") +
           formatTimestamp(handover.at, now) +
           QStringLiteral(") einen Rechnungsentwurf angelegt hat – die Antwort kam nicht an. Bitte "
                          "in ") +
           label + QStringLiteral(" nachsehen, ob dort schon ein Entwurf für „") +
           customer.trimmed() + QStringLiteral("“ liegt.");
}

// Each call starts a stream with its own query. Rows marked as deleted are left out, so an order
// whose latest row is deleted falls back to its previous one. The ascending order is what
// latestPerOrder() expects and usually spares it the sort.
std::shared_ptr<InvoiceExportStream> AccountingService::watchExports() {
    return std::make_shared<InvoiceExportStream>(_database->watchRows(
        invoiceExportsTable,
        QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"created_at\" ASC")));
}

} // namespace tervix
