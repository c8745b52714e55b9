/*
 * Converts between a stored OrderInput and the raw field texts of an editor, with nothing kept
 * outside the form itself. Quantity and price stay text and are parsed anew on each call, so
 * checks, total and comparison work from the same readings. Text that cannot be parsed becomes 0
 * or none instead of an error, which is why validate() has to look at the price text again.
 */
#include "features/orders/widgets/order_form.h"

#include "core/formatting.h"
#include "features/archive/domain/archive_keys.h"

namespace tervix {

namespace {
std::optional<QString> optionalText(const QString& text) {
    // Kept as typed; normalising turns blank texts into none.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
} // namespace

OrderForm OrderForm::fromInput(const OrderInput& input) {
    OrderForm form;
    form.customer = input.customer;
    form.partName = input.partName;
    form.drawingNumber = input.drawingNumber.value_or(QString());
    form.quantity = QString::number(input.quantity);
    form.material = input.material.value_or(QString());
    form.price = input.unitPriceCents ? euroInputText(*input.unitPriceCents) : QString();
    form.notes = input.notes.value_or(QString());
    form.dueDate = input.dueDate;
    form.status = input.status;
    return form;
}

// Text such as "12 Stk" or a number beyond 64 bits also gives 0, which totalText() treats as no
// quantity.
qint64 OrderForm::quantityValue() const {
    bool ok = false;
    const qint64 value = quantity.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

std::optional<qint64> OrderForm::priceCents() const {
    try {
        return parseEuro(price);
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

// priceCents() gives none for a blank field and for unreadable text alike; the check for remaining
// text tells them apart.
bool OrderForm::priceInvalid() const {
    return !trimWhiteSpace(price).isEmpty() && !priceCents();
}

OrderInput OrderForm::current() const {
    OrderInput input;
    input.customer = customer;
    input.partName = partName;
    input.drawingNumber = optionalText(drawingNumber);
    input.quantity = quantityValue();
    input.material = optionalText(material);
    input.dueDate = dueDate;
    input.status = status;
    input.unitPriceCents = priceCents();
    input.notes = optionalText(notes);
    return input;
}

QMap<OrderField, QString> OrderForm::validate() const {
    QMap<OrderField, QString> errors = current().validate();
    // current() has already turned an unreadable price into none, so the input's own check cannot
    // see it. The insert replaces a message already held for the price.
    if (priceInvalid())
        errors.insert(OrderField::unitPrice, kPriceMessage);
    return errors;
}

std::optional<QString> OrderForm::totalText() const {
    const std::optional<qint64> cents = priceCents();
    const qint64 pieces = quantityValue();
    if (!cents || pieces < 1)
        return std::nullopt;
    qint64 total = 0;
    // Multiplies in whole cents, so 4 pieces at 1250 cents give 5000; the builtin reports overflow
    // instead of wrapping.
    if (__builtin_mul_overflow(pieces, *cents, &total))
        return std::nullopt;
    return QStringLiteral("= ") + formatEuro(total) + QStringLiteral(" netto");
}

bool OrderForm::differsFrom(const OrderInput& initial) const {
    return !(current().normalized() == initial.normalized());
}

QString fillFromKnownPart(OrderForm& form, const KnownPart& part) {
    QStringList filled;
    auto fill = [&filled](QString& field, const std::optional<QString>& value,
                          const QString& word) {
        // A field holding only white space counts as empty and is overwritten; other typed text
        // stays and is not named in the hint. With only the customer typed and a part that has
        // just a material, the hint lists "Material" alone.
        if (trimWhiteSpace(field).isEmpty() && value && !value->isEmpty()) {
            field = *value;
            filled << word;
        }
    };
    fill(form.customer,
         part.customer.isEmpty() ? std::nullopt : std::optional<QString>(part.customer),
         QStringLiteral("Kunde"));
    fill(form.drawingNumber, part.drawingNumber, QStringLiteral("Zeichnung"));
    fill(form.material, part.material, QStringLiteral("Material"));
    fill(form.price,
         part.unitPriceCents ? std::optional<QString>(euroInputText(*part.unitPriceCents))
                             : std::nullopt,
         QStringLiteral("Preis"));
    if (filled.isEmpty())
        return QStringLiteral("Bekanntes Teil.");
    return QStringLiteral("Bekanntes Teil – ") + filled.join(QStringLiteral(", ")) +
           QStringLiteral(" übernommen.");
}

} // namespace tervix
