#pragma once

// The order editor's form as plain values: the texts of its fields, the due date and the
// status, read back into an OrderInput, checked, compared with the values the editor started
// from, and filled from a known part. The editor widget keeps one of these in step with its
// fields.

#include "features/orders/domain/order.h"
#include "features/orders/domain/order_suggestions.h"

#include <QMap>
#include <QString>
#include <optional>

namespace tervix {

struct OrderForm {
    QString customer;
    QString partName;
    QString drawingNumber;
    QString quantity; // the digits as typed
    QString material;
    QString price; // as typed, "12,50"
    QString notes;
    std::optional<QDate> dueDate;
    OrderStatus status = OrderStatus::inquiry;

    static OrderForm fromInput(const OrderInput& input);

    // The quantity as a number; 0 when the field is empty or not a number.
    qint64 quantityValue() const;
    // The price in cents; none when empty or not an amount.
    std::optional<qint64> priceCents() const;
    // Something that is not an amount was typed.
    bool priceInvalid() const;
    // The form as an input, texts as they stand (the repository normalises).
    OrderInput current() const;
    // The input's messages plus the price's.
    QMap<OrderField, QString> validate() const;
    // "= <quantity × price> netto" when the price reads as an amount and the quantity is at
    // least 1; none otherwise (also when the product does not fit in 64 bits).
    std::optional<QString> totalText() const;
    // Differs from the start values once both are normalised.
    bool differsFrom(const OrderInput& initial) const;
};

// Fills the empty fields of the form from a known part (customer, drawing number, material,
// price) and returns the hint for the part field.
QString fillFromKnownPart(OrderForm& form, const KnownPart& part);

inline const QString kPriceMessage = QStringLiteral("Bitte einen Betrag wie 12,50 eingeben.");

} // namespace tervix
