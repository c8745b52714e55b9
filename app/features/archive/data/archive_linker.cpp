/*
 * Turns the customer name and part data typed on an order into archive row ids, inserting whatever
 * has no match. A resolve settles the customer first, then looks for the part among that
 * customer's live parts. Matches are made by comparison keys on an in-memory copy of the rows,
 * which every insert and update here must keep in step with the tables. With ArchiveReads::once
 * that copy serves all later calls; otherwise each resolve reads it again.
 */
#include "features/archive/data/archive_linker.h"

#include "core/database/rows.h"
#include "core/uuid_v7.h"
#include "features/archive/domain/archive_keys.h"

namespace tervix {

ArchiveLinker::ArchiveLinker(SqlConnection& session, Clock clock, ArchiveReads reads)
    : _session(session), _clock(std::move(clock)), _readOnce(reads == ArchiveReads::once) {}

// _customerByKey holds positions in _customers, so both are cleared and filled together; the
// position stored is the size before the push.
void ArchiveLinker::loadCustomers() {
    _customerByKey.clear();
    _customers.clear();
    customersTable.forEachOnly(
        _session, QStringLiteral("WHERE deleted_at IS NULL"), {},
        [&](CustomerRow&& row) {
            const QString key = archiveKey(row.name);
            if (_customerByKey.contains(key))
                return; // the first row of a key wins
            _customerByKey.insert(key, static_cast<int>(_customers.size()));
            _customers.push_back(CachedCustomer{row.id, {}, false});
        },
        &CustomerRow::id, &CustomerRow::name);
}

void ArchiveLinker::loadParts(CachedCustomer& customer) {
    customer.parts.clear();
    partsTable.forEachOnly(
        _session, QStringLiteral("WHERE customer_id = ? AND deleted_at IS NULL"), {customer.id},
        [&](PartRow&& row) {
            customer.parts.push_back(CachedPart{row.id, row.drawingNumber, row.material,
                                                archiveKey(row.name),
                                                drawingKey(row.drawingNumber)});
        },
        &PartRow::id, &PartRow::name, &PartRow::drawingNumber, &PartRow::material);
    customer.partsLoaded = true;
}

size_t ArchiveLinker::resolveCustomer(const QString& customer) {
    if (!_cached) {
        loadCustomers();
        // Set only after the load has returned, so a load that throws is repeated by the next
        // resolve.
        _cached = _readOnce;
    }
    const QString key = archiveKey(customer);
    const auto found = _customerByKey.constFind(key);
    if (found != _customerByKey.constEnd())
        return static_cast<size_t>(*found);

    const QString id = newUuidV7();
    const QDateTime now = _clock();
    customersTable.insert(_session,
                          CustomersCompanion::insert(id, now, now, trimWhiteSpace(customer)));
    _customerByKey.insert(key, static_cast<int>(_customers.size()));
    // A new customer has no parts yet; nothing to read.
    _customers.push_back(CachedCustomer{id, {}, true});
    return _customers.size() - 1;
}

QString ArchiveLinker::resolvePart(CachedCustomer& customer,
                                   const std::optional<QString>& drawingNumber,
                                   const std::optional<QString>& material,
                                   const QString& partName) {
    // Without read-once, _cached stays false and the parts are read at every call, whatever
    // partsLoaded says; with it, a customer's parts are read at their first use.
    if (!_cached || !customer.partsLoaded)
        loadParts(customer);
    const std::optional<QString> dk = drawingKey(drawingNumber);
    const QString nk = archiveKey(partName);

    CachedPart* taken = nullptr;
    // A shared drawing key goes before the name, so a part is found even when the order calls it
    // something else.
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
            // The name decides only when one side has no drawing key. If the stored part has
            // drawing A-1 and the order has the same name with A-2, whose key differs, a second
            // part is created; the same order without a drawing takes the A-1 part.
            if (part.nameKey == nk && (!part.drawingKey || !dk || part.drawingKey == dk)) {
                taken = &part;
                break;
            }
        }
    }

    const QDateTime now = _clock();
    const std::optional<QString> cleanDrawing = cleanOptional(drawingNumber);
    const std::optional<QString> cleanMaterial = cleanOptional(material);
    if (!taken) {
        const QString id = newUuidV7();
        PartsCompanion part =
            PartsCompanion::insert(id, now, now, customer.id, trimWhiteSpace(partName));
        part.drawingNumber = cleanDrawing;
        part.material = cleanMaterial;
        partsTable.insert(_session, part);
        customer.parts.push_back(
            CachedPart{id, cleanDrawing, cleanMaterial, nk, drawingKey(cleanDrawing)});
        return id;
    }

    // A value the order lacks keeps the stored one, and the part's stored name is left alone. When
    // nothing differs there is no write, so updated_at stays as it was.
    const std::optional<QString> newDrawing = cleanDrawing ? cleanDrawing : taken->drawingNumber;
    const std::optional<QString> newMaterial = cleanMaterial ? cleanMaterial : taken->material;
    if (newDrawing != taken->drawingNumber || newMaterial != taken->material) {
        PartsCompanion change;
        change.drawingNumber = newDrawing;
        change.material = newMaterial;
        change.updatedAt = now;
        partsTable.update(_session, change, QStringLiteral("id = ?"), {taken->id});
        taken->drawingNumber = newDrawing;
        taken->material = newMaterial;
        // Later resolves on the same copy must find the part by its new number, for instance one
        // that had no drawing until this order gave it A-2.
        taken->drawingKey = drawingKey(newDrawing);
    }
    return taken->id;
}

ArchiveLink ArchiveLinker::resolve(const QString& customer,
                                   const std::optional<QString>& drawingNumber,
                                   const std::optional<QString>& material,
                                   const QString& partName) {
    // The reference is taken after resolveCustomer returns, since its push_back can move the
    // elements; resolvePart adds no customers, so it stays valid.
    CachedCustomer& found = _customers[resolveCustomer(customer)];
    return ArchiveLink{found.id, resolvePart(found, drawingNumber, material, partName)};
}

} // namespace tervix
