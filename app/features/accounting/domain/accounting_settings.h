#pragma once

// What the screens know of the accounting settings and of the hand-overs made so far.

#include "features/accounting/domain/accounting_target.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace tervix {

struct AccountingSettings {
    // None until the shop chose one (or when the stored name is unknown).
    std::optional<AccountingTarget> target;
    TaxMode taxMode = TaxMode::standard;
    // True only when the chosen target has a web API and its key is stored.
    bool hasKey = false;

    bool operator==(const AccountingSettings&) const = default;
};

// One hand-over of an order.
struct InvoiceExport {
    // None when the stored name is not a known target.
    std::optional<AccountingTarget> target;
    QDateTime createdAt;

    bool operator==(const InvoiceExport&) const = default;
};

// The latest hand-over of every order that was handed over, by order id.
using InvoiceExportMap = QHash<QString, InvoiceExport>;

// A hand-over whose outcome is unknown: the draft request went out, its answer never came.
struct UnclearHandover {
    std::optional<AccountingTarget> target;
    QDateTime at;

    bool operator==(const UnclearHandover&) const = default;
};

// By order id.
using UnclearHandoverMap = QHash<QString, UnclearHandover>;

} // namespace tervix
