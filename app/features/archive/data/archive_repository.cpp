/*
 * Serves the live archive lists as watched queries and writes edits back to the tables, from where
 * the watched lists pick them up. Simple edits are single updates by id that clean the typed texts
 * first. Changing a part or renaming a customer runs as a transaction instead, because each must
 * check for a conflicting key and then pass the new name on to the orders. A conflict is thrown
 * inside the transaction before anything is written.
 */
#include "features/archive/data/archive_repository.h"

#include "core/database/app_database.h"
#include "core/database/rows.h"
#include "core/database/watched_rows.h"
#include "core/object_continuation.h"
#include "core/uuid_v7.h"
#include "features/archive/domain/archive_keys.h"
#include "features/orders/data/order_operations.h"

namespace tervix {

namespace {

// Wraps a typed text for cleanOptional, so that a field left blank ends up as NULL and not as an
// empty string.
std::optional<QString> clean(const QString& text) {
    return cleanOptional(std::optional<QString>(text));
}

// The details are filled by position, so their order here must follow the fields of
// CustomerDetails; two swapped texts of the same type would still compile. The row is moved from
// and must not be used afterwards.
Customer customerOf(CustomerRow&& row) {
    CustomerDetails details{
        std::move(row.customerNumber), std::move(row.street),  std::move(row.postalCode),
        std::move(row.city),           std::move(row.country), std::move(row.phone),
        std::move(row.email),          std::move(row.website), std::move(row.vatId)};
    return Customer{std::move(row.id), std::move(row.name), std::move(row.notes),
                    std::move(details)};
}

} // namespace

ArchiveRepository::ArchiveRepository(std::shared_ptr<AppDatabase> database, Clock clock)
    : _database(std::move(database)), _clock(std::move(clock)) {}

// The three lists follow their tables row by row: an edit re-reads only the changed rows.
std::shared_ptr<WatchedQuery<QList<Customer>>> ArchiveRepository::watchCustomers() {
    return watchRowList(_database, customersTable, QStringLiteral("deleted_at IS NULL"),
                        [](CustomerRow&& row) { return customerOf(std::move(row)); });
}

std::shared_ptr<WatchedQuery<QList<Part>>> ArchiveRepository::watchParts() {
    return watchRowList(_database, partsTable, QStringLiteral("deleted_at IS NULL"),
                        [](PartRow&& row) {
                            // Filled by position as well: a column added to Part has to be placed
                            // here in the order of its declaration.
                            return Part{std::move(row.id),       std::move(row.customerId),
                                        std::move(row.name),     std::move(row.drawingNumber),
                                        std::move(row.material), std::move(row.notes)};
                        });
}

std::shared_ptr<WatchedQuery<QList<CustomerContact>>> ArchiveRepository::watchContacts() {
    return watchRowList(_database, customerContactsTable, QStringLiteral("deleted_at IS NULL"),
                        [](ContactRow&& row) {
                            return CustomerContact{std::move(row.id),    std::move(row.customerId),
                                                   std::move(row.name),  std::move(row.role),
                                                   std::move(row.phone), std::move(row.mobile),
                                                   std::move(row.email)};
                        });
}

// All nine columns are written each time, so a caller that changes one detail must pass the others
// along, or they are cleared.
QFuture<void> ArchiveRepository::setCustomerDetails(const QString& customerId,
                                                    const CustomerDetails& details) {
    const CustomerDetails d = details.normalized();
    CustomersCompanion change;
    change.customerNumber = d.number;
    change.street = d.street;
    change.postalCode = d.postalCode;
    change.city = d.city;
    change.country = d.country;
    change.phone = d.phone;
    change.email = d.email;
    change.website = d.website;
    change.vatId = d.vatId;
    change.updatedAt = _clock();
    // The update yields the number of changed rows, which is dropped here: an id that matches no
    // row completes like a successful write.
    return onUi(_database->update(customersTable, change, QStringLiteral("id = ?"), {customerId}))
        .then([](int) {});
}

QFuture<void> ArchiveRepository::setCustomerNotes(const QString& customerId, const QString& notes) {
    CustomersCompanion change;
    change.notes = clean(notes);
    change.updatedAt = _clock();
    return onUi(_database->update(customersTable, change, QStringLiteral("id = ?"), {customerId}))
        .then([](int) {});
}

// The id decides between the two writes. The texts and updated_at are common to both, and what
// only a new row needs is added in the insert branch.
QFuture<void> ArchiveRepository::saveContact(const ContactInput& contact) {
    const QDateTime now = _clock();
    CustomerContactsCompanion values;
    values.name = trimWhiteSpace(contact.name);
    values.role = clean(contact.role);
    values.phone = clean(contact.phone);
    values.mobile = clean(contact.mobile);
    values.email = clean(contact.email);
    values.updatedAt = now;
    // Only an insert sets the customer, the id and the creation time. An update ignores
    // contact.customerId, so an existing contact stays with its customer.
    if (!contact.id) {
        values.id = newUuidV7();
        values.customerId = contact.customerId;
        values.createdAt = now;
        return _database->insert(customerContactsTable, values);
    }
    return onUi(_database->update(customerContactsTable, values, QStringLiteral("id = ?"),
                                  {*contact.id}))
        .then([](int) {});
}

// The row is kept and only stamped; the filter in watchContacts then drops it from the live list.
QFuture<void> ArchiveRepository::deleteContact(const QString& contactId) {
    CustomerContactsCompanion change;
    change.deletedAt = std::optional<QDateTime>(_clock());
    change.updatedAt = _clock();
    return onUi(_database->update(customerContactsTable, change, QStringLiteral("id = ?"),
                                  {contactId}))
        .then([](int) {});
}

QFuture<void> ArchiveRepository::updatePart(const QString& partId, const PartInput& input) {
    // The transaction gets copies of the clock, the id and the input, so it depends neither on
    // this repository nor on the caller's arguments still existing when it runs.
    const Clock clock = _clock;
    return _database->transaction([partId, input, clock](SqlConnection& c) {
        const std::optional<PartRow> part =
            partsTable.selectOne(c, QStringLiteral("id = ?"), {partId});
        // The row is needed for its customer id, which bounds the search for a conflicting drawing
        // number below.
        if (!part)
            throw DatabaseStateException(QStringLiteral("Das Teil gibt es nicht mehr."));
        // Drawing numbers are unique within a customer, compared by their keys.
        if (const std::optional<QString> key = drawingKey(input.drawingNumber)) {
            // An input without a drawing key skips the check, so a customer may have many parts
            // without a drawing number. ArchiveLinker takes the first part with a matching key, so
            // a second one with that key would not be reached by its drawing.
            bool taken = false;
            // The keys are computed in code, so the other parts are read and compared one by one.
            // The part itself is left out, or saving it with its number unchanged would be
            // refused: with parts A-1 and A-2, saving the second as A-2 passes, while A-1 throws.
            partsTable.forEachOnly(
                c, QStringLiteral("WHERE customer_id = ? AND deleted_at IS NULL AND id <> ?"),
                {part->customerId, partId},
                [&](PartRow&& other) { taken = taken || drawingKey(other.drawingNumber) == key; },
                &PartRow::drawingNumber);
            if (taken)
                throw ArchiveConflict(
                    QStringLiteral("Dieser Kunde hat schon ein Teil mit der Zeichnung „%1“.")
                        .arg(trimWhiteSpace(input.drawingNumber)));
        }
        const QString name = trimWhiteSpace(input.name);
        const QDateTime now = clock();
        PartsCompanion change;
        change.name = name;
        change.drawingNumber = clean(input.drawingNumber);
        change.material = clean(input.material);
        change.notes = clean(input.notes);
        change.updatedAt = now;
        partsTable.update(c, change, QStringLiteral("id = ?"), {partId});
        // Uses the trimmed name and the stamp just written to the part, so the part and its orders
        // agree.
        orderSql::carryPartName(c, partId, name, now);
    });
}

// Names are compared by archiveKey, the key ArchiveLinker uses to tie orders to customers; two
// live customers with one key would leave the second out of its reach.
QFuture<void> ArchiveRepository::renameCustomer(const QString& customerId, const QString& name) {
    const Clock clock = _clock;
    return _database->transaction([customerId, name, clock](SqlConnection& c) {
        const QString trimmed = trimWhiteSpace(name);
        const QString key = archiveKey(trimmed);
        bool taken = false;
        // The customer's own row is left out, so a change that keeps the same key, such as another
        // spelling, is allowed. With customers Huber and Meier, renaming Huber to " Meier " is
        // trimmed to "Meier", meets the other row's key and throws.
        customersTable.forEachOnly(
            c, QStringLiteral("WHERE deleted_at IS NULL AND id <> ?"), {customerId},
            [&](CustomerRow&& other) { taken = taken || archiveKey(other.name) == key; },
            &CustomerRow::name);
        if (taken)
            throw ArchiveConflict(QStringLiteral("Es gibt schon einen Kunden „%1“.").arg(trimmed));
        const QDateTime now = clock();
        CustomersCompanion change;
        change.name = trimmed;
        change.updatedAt = now;
        customersTable.update(c, change, QStringLiteral("id = ?"), {customerId});
        // Runs after the conflict check, so orders never receive a name that was refused.
        orderSql::carryCustomerName(c, customerId, trimmed, now);
    });
}

namespace archiveSql {

QList<std::pair<QString, QString>> liveDrawingNumbers(SqlConnection& session) {
    QList<std::pair<QString, QString>> parts;
    partsTable.forEachOnly(
        session, QStringLiteral("WHERE deleted_at IS NULL AND drawing_number IS NOT NULL"), {},
        [&parts](PartRow&& row) {
            // The dereference relies on the NOT NULL condition in the query; loosening that
            // condition would need a check here.
            parts.append({row.id, *row.drawingNumber});
        },
        &PartRow::id, &PartRow::drawingNumber);
    return parts;
}

} // namespace archiveSql

} // namespace tervix
