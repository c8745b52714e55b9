/*
 * Builds the hooks that the order dialog calls for its invoice features and words the mark they
 * show. The mark hook looks the order up in the recorded exports and passes a hit to
 * invoiceMarkText. The change hook subscribes to the same provider, so both answer from one
 * source.
 */
#include "features/accounting/widgets/accounting_order_hooks.h"

#include "core/formatting.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/widgets/invoice_dialog.h"

namespace tervix {

OrderDialogHooks accountingOrderHooks() {
    OrderDialogHooks hooks;
    hooks.invoice = [](QWidget* context, Scope& scope, const Order& order) {
        return InvoiceDialog::show(context, scope, order);
    };
    // No mark results while the exports load, when loading failed, or when the order has no entry
    // in the map.
    hooks.invoiceMark = [](Scope& scope, const Order& order,
                           const QDateTime& now) -> std::optional<QString> {
        try {
            const AsyncValue<InvoiceExportMap>& exports = scope.read(invoiceExportsProvider);
            if (const InvoiceExportMap* map = exports.valueOrNull()) {
                const auto it = map->constFind(order.id);
                if (it != map->constEnd())
                    return invoiceMarkText(*it, now);
            }
        } catch (const std::exception&) {
            // A scope without a database (a tool) shows no marks.
        }
        return std::nullopt;
    };
    hooks.marksChanged = [](Scope& scope, QObject* context, std::function<void()> changed) {
        scope.listen(invoiceExportsProvider, context, std::move(changed));
        try {
            // The value is dropped; a scope that cannot supply the provider must not break the
            // caller that only wants to listen.
            scope.read(invoiceExportsProvider);
        } catch (const std::exception&) {
        }
    };
    return hooks;
}

QString invoiceMarkText(const InvoiceExport& handedOver, const QDateTime& now) {
    // An export without a known target gets a general wording instead of a program's name.
    return QStringLiteral("An ") +
           (handedOver.target ? accountingTargetLabel(*handedOver.target)
                              : QStringLiteral("ein Rechnungsprogramm")) +
           QStringLiteral(" übergeben – ") + formatTimestamp(handedOver.createdAt, now);
}

} // namespace tervix
