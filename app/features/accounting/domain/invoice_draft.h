#pragma once

// The neutral form of the orders of one customer that are to be invoiced. Every hand-over
// (the two web APIs, the CSV file, the clipboard text) works from it. Money is held in integer
// cents; every amount the draft can yield is checked against the 64-bit range when it is made.

#include "features/accounting/domain/accounting_exception.h"
#include "features/accounting/domain/accounting_target.h"
#include "features/orders/domain/order.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tervix {

struct InvoiceLine {
    // The order's part name.
    QString name;
    // "Zeichnung …" and "Material …" joined by " · "; may be empty.
    QString description;
    qint64 quantity = 0;
    // Net price per piece; none when the order has no price.
    std::optional<qint64> unitPriceCents;

    // The line of one order: its part name, "Zeichnung …" and "Material …", quantity and price.
    static InvoiceLine fromOrder(const Order& order);

    // quantity × unit price, none without a price. Only lines of a draft are sure to fit; for
    // others an AccountingException tells that the amount is too large.
    std::optional<qint64> totalCents() const;

    bool operator==(const InvoiceLine&) const = default;
};

class InvoiceDraft {
public:
    // Throws AccountingException when a line total, the net sum, the tax or the gross sum does
    // not fit into 64 bits.
    InvoiceDraft(QString customer, QDate invoiceDate, QDate deliveryDate, QList<InvoiceLine> lines,
                 TaxMode taxMode, QStringList orderIds);

    // One line per order, in list order; both dates are the calendar date of now; the customer
    // is that of the first order. The orders must not be empty (AccountingException otherwise).
    static InvoiceDraft fromOrders(const QList<Order>& orders, const QDateTime& now,
                                   TaxMode taxMode);

    const QString& customer() const { return _customer; }
    const QDate& invoiceDate() const { return _invoiceDate; }
    const QDate& deliveryDate() const { return _deliveryDate; }
    const QList<InvoiceLine>& lines() const { return _lines; }
    TaxMode taxMode() const { return _taxMode; }
    const QStringList& orderIds() const { return _orderIds; }

    // Sum of quantity × unit price; a line without price adds 0.
    qint64 netCents() const;
    // net × percent / 100, halves rounded away from zero (exact, also beyond double precision).
    qint64 taxCents() const;
    // True when a line has no unit price.
    bool missingPrices() const;

    bool operator==(const InvoiceDraft&) const = default;

private:
    QString _customer;
    QDate _invoiceDate;
    QDate _deliveryDate;
    QList<InvoiceLine> _lines;
    TaxMode _taxMode;
    QStringList _orderIds;
};

// The outcome of an API hand-over: the id the service gave the draft (none when it gave none)
// and whether the customer was created there for this draft.
struct TransferResult {
    std::optional<QString> id;
    bool contactCreated = false;

    bool operator==(const TransferResult&) const = default;
};

} // namespace tervix
