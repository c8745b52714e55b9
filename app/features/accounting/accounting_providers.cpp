/*
 * Connects the accounting service to the dependency scope. The settings provider starts as loading
 * and is filled later by reload(); the controller's methods run one operation of the service and
 * then go through the same reload(). The export provider instead follows a stream and writes each
 * new map or error into the scope. Callbacks may arrive after the scope or the service has been
 * replaced, so they check for that or are cut off on disposal.
 */
#include "features/accounting/accounting_providers.h"

#include "core/clock.h"
#include "core/http_client_provider.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "features/accounting/data/accounting_service.h"

#include <QPointer>
#include <QPromise>

namespace tervix {

namespace {

// Loads the settings and puts them into the scope, unless the scope moved on meanwhile. The
// future ends once they are there.
QFuture<void> reload(Scope& scope, const std::shared_ptr<AccountingService>& service) {
    QPointer<Scope> guard(&scope);
    // A promise of its own is needed because the load ends earlier than the queued write into the
    // scope, and callers wait for the write.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    // The continuation takes the future rather than its value, so it also runs after a failed
    // load; result() then rethrows inside the try below.
    onUi(service->load()).then(&scope, [guard, service, done](QFuture<AccountingSettings> loaded) {
        // Always queued: a quick first load must not land while the provider is still being
        // created (its body's "loading" would replace it).
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, service, done, loaded] {
                // If the scope holds another service by now, this result belongs to the old one
                // and is dropped.
                if (guard && guard->read(accountingServiceProvider) == service) {
                    try {
                        guard->set(accountingSettingsProvider,
                                   AsyncValue<AccountingSettings>::data(loaded.result()));
                    } catch (const std::exception& error) {
                        guard->set(
                            accountingSettingsProvider,
                            AsyncValue<AccountingSettings>::error(QString::fromUtf8(error.what())));
                    }
                }
                // Reached on every path, also for a dropped result or a failed load, so nobody
                // waits forever. A load error shows up in the provider, not in this future.
                done->finish();
            },
            Qt::QueuedConnection);
    });
    return finished;
}

// When the operation fails, the continuation is skipped: the error reaches the caller and the
// settings stay as they were. unwrap() flattens the nested future, so the caller's future ends
// only after the reload.
template <typename Operation> QFuture<void> changeThenReload(Scope& scope, Operation operation) {
    const std::shared_ptr<AccountingService> service = scope.read(accountingServiceProvider);
    QPointer<Scope> guard(&scope);
    return onUi(operation(*service))
        .then(&scope,
              [guard, service] {
                  return guard ? reload(*guard, service) : QtFuture::makeReadyFuture();
              })
        .unwrap();
}

} // namespace

const Provider<std::shared_ptr<AccountingService>>
    accountingServiceProvider(QStringLiteral("accountingServiceProvider"), [](Ref& ref) {
        // The service must be owned by a shared_ptr, since load() and transfer() call
        // shared_from_this().
        return std::make_shared<AccountingService>(
            ref.watch(databaseProvider), ref.watch(secretStoreProvider),
            ref.watch(httpClientProvider), ref.watch(clockProvider),
            ref.watch(connectorSettingsProvider));
    });

const Provider<AsyncValue<AccountingSettings>>
    accountingSettingsProvider(QStringLiteral("accountingSettingsProvider"), [](Ref& ref) {
        reload(ref.scope(), ref.watch(accountingServiceProvider));
        return AsyncValue<AccountingSettings>::loading();
    });

QFuture<void> AccountingSettingsController::setTarget(Scope& scope, AccountingTarget target) {
    return changeThenReload(scope, [target](AccountingService& s) { return s.setTarget(target); });
}

QFuture<void> AccountingSettingsController::setTaxMode(Scope& scope, TaxMode mode) {
    return changeThenReload(scope, [mode](AccountingService& s) { return s.setTaxMode(mode); });
}

// The settings hold only whether a key exists, and only for the chosen target; the reload brings
// that flag up to date.
QFuture<void> AccountingSettingsController::setToken(Scope& scope, AccountingTarget target,
                                                     const QString& key) {
    return changeThenReload(
        scope, [target, key](AccountingService& s) { return s.setToken(target, key); });
}

QFuture<void> AccountingSettingsController::deleteToken(Scope& scope, AccountingTarget target) {
    return changeThenReload(scope,
                            [target](AccountingService& s) { return s.deleteToken(target); });
}

const Provider<AsyncValue<InvoiceExportMap>> invoiceExportsProvider(
    QStringLiteral("invoiceExportsProvider"), [](Ref& ref) -> AsyncValue<InvoiceExportMap> {
        const std::shared_ptr<InvoiceExportStream> stream =
            ref.watch(accountingServiceProvider)->watchExports();
        Scope* scope = &ref.scope();
        // Receiver of both connections; deleting it on disposal disconnects them, so a disposed
        // provider no longer writes into the scope.
        auto* context = new QObject();
        // The lambda holds a raw pointer because a shared one, stored in the stream's own
        // connection, would keep the stream alive forever. The dispose callback owns the stream
        // instead.
        QObject::connect(stream.get(), &InvoiceExportStream::changed, context,
                         [scope, raw = stream.get()] {
                             scope->set(invoiceExportsProvider,
                                        AsyncValue<InvoiceExportMap>::data(*raw->current()));
                         });
        QObject::connect(
            stream.get(), &InvoiceExportStream::failed, context, [scope](const QString& message) {
                scope->set(invoiceExportsProvider, AsyncValue<InvoiceExportMap>::error(message));
            });
        QPointer<QObject> guard(context);
        ref.onDispose([guard, stream] { delete guard.data(); });
        // The stream may have got its first map in its constructor, before the connections above
        // existed; no signal would announce that one.
        if (stream->current())
            return AsyncValue<InvoiceExportMap>::data(*stream->current());
        return AsyncValue<InvoiceExportMap>::loading();
    });

} // namespace tervix
