#pragma once

// What earlier orders offer while the user types a customer, a part or a material: rebuilt from
// the live orders each time the editor is built.

#include "features/orders/domain/order.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tervix {

// The data of the newest order of one part.
struct KnownPart {
    QString partName;
    QString customer;
    std::optional<QString> drawingNumber;
    std::optional<QString> material;
    std::optional<qint64> unitPriceCents;

    bool operator==(const KnownPart&) const = default;
};

class OrderSuggestions {
public:
    OrderSuggestions() = default;
    static OrderSuggestions from(const QList<Order>& orders);

    // Options containing the trimmed, lower-cased query: prefix matches first, at most eight.
    static QStringList filter(const QStringList& options, const QString& query);

    // Distinct customers and materials as stored, newest order first.
    const QStringList& customers() const { return _customers; }
    const QStringList& materials() const { return _materials; }
    // The known part whose key (trimmed, lower case) equals that of the name.
    std::optional<KnownPart> part(const QString& name) const;
    // Known parts in the order their keys were first met (newest first).
    QList<KnownPart> parts() const;

    static QString partKey(const QString& name);

private:
    QStringList _customers;
    QStringList _materials;
    QStringList _partKeys;
    QHash<QString, KnownPart> _parts;
};

} // namespace tervix
