/*
 * Turns orders into invoice lines and works out net, tax and sum in whole cents. The constructor
 * runs the full calculation once and throws if it overflows, so a draft that exists has sums that
 * fit. Nothing is cached: the getters repeat the same calculation on the stored lines.
 */
#include "features/accounting/domain/invoice_draft.h"

namespace tervix {

namespace {

const QString kTooLarge = QStringLiteral(
    "Die Beträge dieser Rechnung sind zu groß. Bitte Menge und Preis der Aufträge prüfen.");

// The builtin reports an overflow instead of running into undefined behaviour, and the user gets a
// message rather than a wrong amount.
qint64 checkedMultiply(qint64 a, qint64 b) {
    qint64 result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        throw AccountingException(kTooLarge);
    return result;
}

qint64 checkedAdd(qint64 a, qint64 b) {
    qint64 result = 0;
    if (__builtin_add_overflow(a, b, &result))
        throw AccountingException(kTooLarge);
    return result;
}

// Lines without a price add nothing: 3 pieces at 1250 cents plus an unpriced line give 3750.
qint64 sumOf(const QList<InvoiceLine>& lines) {
    qint64 net = 0;
    for (const InvoiceLine& line : lines) {
        if (line.unitPriceCents)
            net = checkedAdd(net, checkedMultiply(line.quantity, *line.unitPriceCents));
    }
    return net;
}

// Rounds half a cent away from zero. A net of 1250 at 19 % gives 23750, thus 237 with rest 50, and
// becomes 238; since division truncates towards zero, -1250 gives -238.
qint64 taxOf(qint64 net, int percent) {
    const qint64 product = checkedMultiply(net, percent);
    qint64 tax = product / 100;
    const qint64 rest = product % 100;
    if (rest >= 50)
        ++tax;
    else if (rest <= -50)
        --tax;
    return tax;
}

// Only the parts that are set appear, so the separator stands only between two; with neither the
// text is empty.
QString describe(const Order& order) {
    QStringList parts;
    if (order.drawingNumber)
        parts.append(QStringLiteral("Zeichnung ") + *order.drawingNumber);
    if (order.material)
        parts.append(QStringLiteral("Material ") + *order.material);
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace

InvoiceLine InvoiceLine::fromOrder(const Order& order) {
    return {order.partName, describe(order), order.quantity, order.unitPriceCents};
}

std::optional<qint64> InvoiceLine::totalCents() const {
    if (!unitPriceCents)
        return std::nullopt;
    return checkedMultiply(quantity, *unitPriceCents);
}

InvoiceDraft::InvoiceDraft(QString customer, QDate invoiceDate, QDate deliveryDate,
                           QList<InvoiceLine> lines, TaxMode taxMode, QStringList orderIds)
    : _customer(std::move(customer)), _invoiceDate(invoiceDate), _deliveryDate(deliveryDate),
      _lines(std::move(lines)), _taxMode(taxMode), _orderIds(std::move(orderIds)) {
    // Everything derived later is computed once here, so no reader meets an overflow.
    const qint64 net = sumOf(_lines);
    // Only the check matters here; the sum itself is dropped.
    checkedAdd(net, taxOf(net, taxModePercent(_taxMode)));
}

InvoiceDraft InvoiceDraft::fromOrders(const QList<Order>& orders, const QDateTime& now,
                                      TaxMode taxMode) {
    if (orders.isEmpty())
        throw AccountingException(QStringLiteral("Für die Rechnung ist kein Auftrag gewählt."));
    const QDate today = now.date();
    QList<InvoiceLine> lines;
    QStringList ids;
    lines.reserve(orders.size());
    for (const Order& order : orders) {
        lines.append(InvoiceLine::fromOrder(order));
        ids.append(order.id);
    }
    // The customer comes from the first order alone, while lines and ids follow the sequence of
    // the orders.
    return InvoiceDraft(orders.first().customer, today, today, std::move(lines), taxMode,
                        std::move(ids));
}

qint64 InvoiceDraft::netCents() const {
    return sumOf(_lines);
}

// Tax is rounded once, on the net sum. Two lines of 3 cents at 19 % give 1 cent of tax on 6,
// whereas rounding per line would give 2.
qint64 InvoiceDraft::taxCents() const {
    return taxOf(netCents(), taxModePercent(_taxMode));
}

// A price of 0 counts as a price; only an unset one is missing.
bool InvoiceDraft::missingPrices() const {
    for (const InvoiceLine& line : _lines) {
        if (!line.unitPriceCents)
            return true;
    }
    return false;
}

} // namespace tervix
