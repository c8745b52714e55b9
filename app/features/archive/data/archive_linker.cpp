#include "features/archive/data/archive_linker.h"

#include "core/database/date_time_codec.h"
#include "core/uuid_v7.h"
#include "features/archive/domain/archive_keys.h"

namespace tervix {

ArchiveLinker::ArchiveLinker(SqlConnection& session, Clock clock)
    : _session(session), _clock(std::move(clock)) {}

void ArchiveLinker::loadCustomers() {
    _customerByKey.clear();
    _customers.clear();
    const auto rows =
        _session.select(QStringLiteral("SELECT id, name FROM customers WHERE deleted_at IS NULL"));
    _customers.reserve(rows.size());
    for (const SqlRow& row : rows) {
        const QString key = archiveKey(row.value(1).toString());
        if (_customerByKey.contains(key))
            continue; // the first row of a key wins
        _customerByKey.insert(key, static_cast<int>(_customers.size()));
        _customers.push_back(CachedCustomer{row.value(0).toString(), {}, false});
    }
}

void ArchiveLinker::loadParts(CachedCustomer& customer) {
    customer.parts.clear();
    const auto rows =
        _session.select(QStringLiteral("SELECT id, name, drawing_number, material FROM parts "
                                       "WHERE customer_id = ? AND deleted_at IS NULL"),
                        {customer.id});
    customer.parts.reserve(rows.size());
    for (const SqlRow& row : rows) {
        const std::optional<QString> drawing = optionalText(row.value(2));
        customer.parts.push_back(
            CachedPart{row.value(0).toString(), drawing, optionalText(row.value(3)),
                       archiveKey(row.value(1).toString()), drawingKey(drawing)});
    }
    customer.partsLoaded = true;
}

size_t ArchiveLinker::resolveCustomer(const QString& customer) {
    if (!_cached)
        loadCustomers();
    const QString key = archiveKey(customer);
    const auto found = _customerByKey.constFind(key);
    if (found != _customerByKey.constEnd())
        return static_cast<size_t>(*found);

    const QString id = newUuidV7();
    const QString now = encodeDateTime(_clock());
    _session.execute(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) "
                                    "VALUES (?, ?, ?, ?)"),
                     {id, now, now, trimWhiteSpace(customer)});
    _customerByKey.insert(key, static_cast<int>(_customers.size()));
    // A new customer has no parts yet; nothing to read.
    _customers.push_back(CachedCustomer{id, {}, true});
    return _customers.size() - 1;
}

QString ArchiveLinker::resolvePart(CachedCustomer& customer,
                                   const std::optional<QString>& drawingNumber,
                                   const std::optional<QString>& material,
                                   const QString& partName) {
    if (!_cached || !customer.partsLoaded)
        loadParts(customer);
    const std::optional<QString> dk = drawingKey(drawingNumber);
    const QString nk = archiveKey(partName);

    CachedPart* taken = nullptr;
    if (dk) {
        for (CachedPart& part : customer.parts) {
            if (part.drawingKey == dk) {
                taken = &part;
                break;
            }
        }
    }
    if (!taken) {
        for (CachedPart& part : customer.parts) {
            if (part.nameKey == nk && (!part.drawingKey || !dk || part.drawingKey == dk)) {
                taken = &part;
                break;
            }
        }
    }

    const QString now = encodeDateTime(_clock());
    const std::optional<QString> cleanDrawing = cleanOptional(drawingNumber);
    const std::optional<QString> cleanMaterial = cleanOptional(material);
    if (!taken) {
        const QString id = newUuidV7();
        _session.execute(
            QStringLiteral("INSERT INTO parts (id, created_at, updated_at, customer_id, name, "
                           "drawing_number, material) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {id, now, now, customer.id, trimWhiteSpace(partName), optionalValue(cleanDrawing),
             optionalValue(cleanMaterial)});
        customer.parts.push_back(
            CachedPart{id, cleanDrawing, cleanMaterial, nk, drawingKey(cleanDrawing)});
        return id;
    }

    const std::optional<QString> newDrawing = cleanDrawing ? cleanDrawing : taken->drawingNumber;
    const std::optional<QString> newMaterial = cleanMaterial ? cleanMaterial : taken->material;
    if (newDrawing != taken->drawingNumber || newMaterial != taken->material) {
        _session.execute(QStringLiteral("UPDATE parts SET drawing_number = ?, material = ?, "
                                        "updated_at = ? WHERE id = ?"),
                         {optionalValue(newDrawing), optionalValue(newMaterial), now, taken->id});
        taken->drawingNumber = newDrawing;
        taken->material = newMaterial;
        taken->drawingKey = drawingKey(newDrawing);
    }
    return taken->id;
}

ArchiveLink ArchiveLinker::resolve(const QString& customer,
                                   const std::optional<QString>& drawingNumber,
                                   const std::optional<QString>& material,
                                   const QString& partName) {
    CachedCustomer& found = _customers[resolveCustomer(customer)];
    return ArchiveLink{found.id, resolvePart(found, drawingNumber, material, partName)};
}

void ArchiveLinker::linkUnlinkedOrders() {
    struct Unlinked {
        QString id;
        QString customer;
        QString partName;
        std::optional<QString> drawingNumber;
        std::optional<QString> material;
        qint64 createdMs;
    };
    const auto rows = _session.select(QStringLiteral(
        "SELECT id, customer, part_name, drawing_number, material, created_at FROM orders "
        "WHERE part_id IS NULL"));
    if (rows.isEmpty())
        return;
    std::vector<Unlinked> orders;
    orders.reserve(rows.size());
    for (const SqlRow& row : rows) {
        orders.push_back(Unlinked{
            row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
            optionalText(row.value(3)), optionalText(row.value(4)),
            decodeDateTime(row.value(5).toString()).value_or(QDateTime()).toMSecsSinceEpoch()});
    }
    // Oldest first by the instant: times written under different offsets do not sort as text.
    std::stable_sort(orders.begin(), orders.end(), [](const Unlinked& a, const Unlinked& b) {
        return a.createdMs < b.createdMs;
    });

    loadCustomers();
    _cached = true;
    try {
        for (const Unlinked& order : orders) {
            const ArchiveLink link =
                resolve(order.customer, order.drawingNumber, order.material, order.partName);
            _session.execute(
                QStringLiteral("UPDATE orders SET customer_id = ?, part_id = ? WHERE id = ?"),
                {link.customerId, link.partId, order.id});
        }
    } catch (...) {
        _cached = false;
        throw;
    }
    _cached = false;
}

} // namespace tervix
