/*
 * Collects customers, materials and parts from earlier orders as suggestions for the editor. from
 * walks the orders from the most recently updated to the oldest and keeps the first occurrence of
 * each value, which sets both the order of the lists and the data of each known part. filter is
 * independent of that and narrows a list of texts to what the user typed.
 */
#include "features/orders/domain/order_suggestions.h"

#include "features/archive/domain/archive_keys.h"

#include <QSet>
#include <algorithm>

namespace tervix {

QString OrderSuggestions::partKey(const QString& name) {
    return fullLowerCase(trimWhiteSpace(name));
}

OrderSuggestions OrderSuggestions::from(const QList<Order>& orders) {
    // Pointers are sorted instead of copied orders; they point into the argument and are used only
    // during this call.
    QList<const Order*> sorted;
    sorted.reserve(orders.size());
    for (const Order& order : orders)
        sorted.append(&order);
    // Stable, so orders with the same update time keep their incoming sequence.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Order* a, const Order* b) { return a->updatedAt > b->updatedAt; });

    OrderSuggestions result;
    QSet<QString> customers;
    QSet<QString> materials;
    for (const Order* order : sorted) {
        // Customers and materials are compared as exact text, so two spellings give two entries,
        // whereas parts are merged by partKey.
        if (!customers.contains(order->customer)) {
            customers.insert(order->customer);
            result._customers.append(order->customer);
        }
        if (order->material && !materials.contains(*order->material)) {
            materials.insert(*order->material);
            result._materials.append(*order->material);
        }
        const QString key = partKey(order->partName);
        // The newest order wins as a whole: if it has no price, the price of an older one is not
        // filled in.
        if (!result._parts.contains(key)) {
            result._partKeys.append(key);
            result._parts.insert(key,
                                 KnownPart{order->partName, order->customer, order->drawingNumber,
                                           order->material, order->unitPriceCents});
        }
    }
    return result;
}

QStringList OrderSuggestions::filter(const QStringList& options, const QString& query) {
    const QString q = fullLowerCase(trimWhiteSpace(query));
    if (q.isEmpty())
        return {};
    QStringList prefix;
    QStringList rest;
    for (const QString& option : options) {
        const QString lower = fullLowerCase(option);
        if (lower.startsWith(q))
            prefix.append(option);
        else if (lower.contains(q))
            rest.append(option);
    }
    // For "wel", "Welle" comes ahead of "Antriebswelle". The limit applies after joining, so inner
    // matches are dropped first.
    prefix.append(rest);
    if (prefix.size() > 8)
        prefix.resize(8);
    return prefix;
}

std::optional<KnownPart> OrderSuggestions::part(const QString& name) const {
    const auto found = _parts.constFind(partKey(name));
    if (found == _parts.constEnd())
        return std::nullopt;
    return *found;
}

QList<KnownPart> OrderSuggestions::parts() const {
    QList<KnownPart> result;
    result.reserve(_partKeys.size());
    // QHash has no defined order, so the key list supplies it. from fills both together, so each
    // key is found.
    for (const QString& key : _partKeys)
        result.append(_parts.value(key));
    return result;
}

} // namespace tervix
