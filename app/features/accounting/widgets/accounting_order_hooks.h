#pragma once

// What the order board gets from the accounting: its invoice action opens the invoice dialog,
// and the invoice mark of an order tells when and where it was last handed over.

#include "features/accounting/domain/accounting_settings.h"
#include "features/orders/widgets/order_actions.h"

#include <QDateTime>
#include <QString>

namespace tervix {

// The hooks the composition root gives the board (orderDialogHooksProvider).
OrderDialogHooks accountingOrderHooks();

// "An Lexware Office übergeben – heute 08:15"
QString invoiceMarkText(const InvoiceExport& handedOver, const QDateTime& now);

} // namespace tervix
