#pragma once

// The accounting subsystem in the dependency scope: the service, the settings that the card and
// the invoice dialog show, and the latest hand-over of every order (also read by the board).

#include "core/scope.h"
#include "features/accounting/domain/accounting_settings.h"

#include <QFuture>
#include <memory>

namespace tervix {

class AccountingService;

extern const Provider<std::shared_ptr<AccountingService>> accountingServiceProvider;

// Loading until the first load; an error when loading failed (the screens then show nothing of
// the settings).
extern const Provider<AsyncValue<AccountingSettings>> accountingSettingsProvider;

// Changes of the settings: each runs the service's operation and then loads the settings anew;
// the previous settings stay meanwhile.
class AccountingSettingsController {
public:
    static QFuture<void> setTarget(Scope& scope, AccountingTarget target);
    static QFuture<void> setTaxMode(Scope& scope, TaxMode mode);
    static QFuture<void> setToken(Scope& scope, AccountingTarget target, const QString& key);
    static QFuture<void> deleteToken(Scope& scope, AccountingTarget target);
};

// The latest hand-over per order, again after every change of the record.
extern const Provider<AsyncValue<InvoiceExportMap>> invoiceExportsProvider;

} // namespace tervix
