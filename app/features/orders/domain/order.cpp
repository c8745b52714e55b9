/*
 * Holds the rules for a single order: status names and labels, search, overdue check, editor input
 * and due-date text. The status functions go through the numeric index of the enum, so the name
 * table, the labels and the limit between open and closed all depend on its declaration order.
 * Editor input is copied from an order, cleaned by normalized and checked by validate, which trims
 * for itself and so also works on raw input. Nothing here reads the clock; the day comes from the
 * time passed in.
 */
#include "features/orders/domain/order.h"

#include "core/formatting.h"
#include "features/archive/domain/archive_keys.h"

namespace tervix {

namespace {

// Indexed by orderStatusIndex, so the sequence must match the enum. The same texts serve for
// writing and reading, so renaming one makes values stored earlier unreadable.
const std::array<const char*, 6> kNames = {"inquiry", "quote",     "inProgress",
                                           "done",    "delivered", "invoiced"};

QString statusLabel(int index) {
    switch (index) {
    case 0:
        return QStringLiteral("Anfrage");
    case 1:
        return QStringLiteral("Angebot");
    case 2:
        return QStringLiteral("in Arbeit");
    case 3:
        return QStringLiteral("fertig");
    case 4:
        return QStringLiteral("geliefert");
    default:
        return QStringLiteral("berechnet");
    }
}

// The query must already be lower case. A field without a value never matches.
bool containsLower(const std::optional<QString>& field, const QString& query) {
    return field && fullLowerCase(*field).contains(query);
}

} // namespace

const std::array<OrderStatus, 6>& allOrderStatuses() {
    static const std::array<OrderStatus, 6> all = {OrderStatus::inquiry,    OrderStatus::quote,
                                                   OrderStatus::inProgress, OrderStatus::done,
                                                   OrderStatus::delivered,  OrderStatus::invoiced};
    return all;
}

int orderStatusIndex(OrderStatus status) {
    return static_cast<int>(status);
}

QString orderStatusName(OrderStatus status) {
    return QString::fromLatin1(kNames[static_cast<size_t>(orderStatusIndex(status))]);
}

std::optional<OrderStatus> orderStatusFromName(const QString& name) {
    // The comparison is exact, including case: "inProgress" is found, "inprogress" gives nullopt.
    for (OrderStatus status : allOrderStatuses()) {
        if (name == QLatin1String(kNames[static_cast<size_t>(orderStatusIndex(status))]))
            return status;
    }
    return std::nullopt;
}

QString orderStatusLabel(OrderStatus status) {
    return statusLabel(orderStatusIndex(status));
}

bool isOpenStatus(OrderStatus status) {
    // Index 4 is delivered. A status inserted ahead of it would shift this limit.
    return orderStatusIndex(status) < 4;
}

bool Order::isOverdue(const QDateTime& now) const {
    // The date is tested before it is dereferenced. Only calendar days count: due on the 9th and
    // today the 10th gives -1, at whatever time of day.
    return isOpen() && dueDate && daysBetween(now.date(), *dueDate) < 0;
}

bool Order::matches(const QString& query) const {
    const QString q = fullLowerCase(trimWhiteSpace(query));
    if (q.isEmpty())
        return true;
    // The query is searched as one piece within each field, so two words that stand in different
    // fields find nothing.
    return fullLowerCase(customer).contains(q) || fullLowerCase(partName).contains(q) ||
           containsLower(drawingNumber, q) || containsLower(material, q);
}

// Id, timestamps, links to customer and part, and the source mail are not carried over; whoever
// saves the input has to keep them from the order.
OrderInput OrderInput::fromOrder(const Order& order) {
    OrderInput input;
    input.customer = order.customer;
    input.partName = order.partName;
    input.drawingNumber = order.drawingNumber;
    input.quantity = order.quantity;
    input.material = order.material;
    input.dueDate = order.dueDate;
    input.status = order.status;
    input.unitPriceCents = order.unitPriceCents;
    input.notes = order.notes;
    return input;
}

OrderInput OrderInput::normalized() const {
    OrderInput n = *this;
    n.customer = trimWhiteSpace(customer);
    n.partName = trimWhiteSpace(partName);
    n.drawingNumber = cleanOptional(drawingNumber);
    n.material = cleanOptional(material);
    n.notes = cleanOptional(notes);
    return n;
}

QMap<OrderField, QString> OrderInput::validate() const {
    QMap<OrderField, QString> errors;
    if (trimWhiteSpace(customer).isEmpty())
        errors.insert(OrderField::customer, QStringLiteral("Bitte einen Kunden angeben."));
    if (trimWhiteSpace(partName).isEmpty())
        errors.insert(OrderField::partName, QStringLiteral("Bitte das Teil angeben."));
    // One message per field at most: 0 is too few, 9999999 still passes and 10000000 is rejected.
    if (quantity < 1)
        errors.insert(OrderField::quantity, QStringLiteral("Mindestens 1 Stück."));
    else if (quantity > 9999999)
        errors.insert(OrderField::quantity, QStringLiteral("Das sind sehr viele – Tippfehler?"));
    return errors;
}

// Covers the same fields as operator==, since equal inputs must give equal hashes. For the
// optional texts and the price, the presence flag is mixed in too, so that none and an empty text,
// or none and -1, feed different values.
size_t OrderInput::hashOf(const OrderInput& input, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, input.customer);
    seed = combine(seed, input.partName);
    seed = combine(seed, input.drawingNumber.value_or(QString()));
    seed = combine(seed, input.drawingNumber.has_value());
    seed = combine(seed, input.quantity);
    seed = combine(seed, input.material.value_or(QString()));
    seed = combine(seed, input.material.has_value());
    seed = combine(seed, input.dueDate ? input.dueDate->toJulianDay() : qint64(-1));
    seed = combine(seed, orderStatusIndex(input.status));
    seed = combine(seed, input.unitPriceCents.value_or(-1));
    seed = combine(seed, input.unitPriceCents.has_value());
    seed = combine(seed, input.notes.value_or(QString()));
    seed = combine(seed, input.notes.has_value());
    return seed;
}

DueInfo DueInfo::of(const Order& order, const QDateTime& now) {
    if (!order.dueDate)
        return DueInfo{QStringLiteral("kein Termin"), DueUrgency::none, std::nullopt};
    const QDate due = *order.dueDate;
    const QString tooltip = weekdayLong(due) + QStringLiteral(", ") + formatFullDate(due);
    // An order that is no longer open shows its plain date without urgency, however late it was.
    if (!order.isOpen())
        return DueInfo{QStringLiteral("Termin ") + formatDate(due), DueUrgency::none, tooltip};

    // Whole days from today to the due date: -3 gives "3 Tage überfällig", 0 and 1 have their own
    // words, and 2 is the last one marked soon.
    const qint64 d = daysBetween(now.date(), due);
    if (d == -1)
        return DueInfo{QStringLiteral("1 Tag überfällig"), DueUrgency::overdue, tooltip};
    if (d < -1)
        return DueInfo{QString::number(-d) + QStringLiteral(" Tage überfällig"),
                       DueUrgency::overdue, tooltip};
    if (d == 0)
        return DueInfo{QStringLiteral("heute fällig"), DueUrgency::soon, tooltip};
    if (d == 1)
        return DueInfo{QStringLiteral("morgen fällig"), DueUrgency::soon, tooltip};
    // Within six days the weekday is unambiguous. On day 7 today's weekday comes round again, so
    // from there the date is printed instead.
    if (d <= 6)
        return DueInfo{weekdayShort(due) + QStringLiteral(", in ") + QString::number(d) +
                           QStringLiteral(" Tagen"),
                       d == 2 ? DueUrgency::soon : DueUrgency::normal, tooltip};
    return DueInfo{weekdayShort(due) + u' ' + formatDate(due), DueUrgency::normal, tooltip};
}

} // namespace tervix
