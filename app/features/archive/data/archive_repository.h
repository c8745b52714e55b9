#pragma once

// The archive's reads and its few writes: the live customers, parts and contact persons as
// change streams, the company details and notes of a customer, contact persons, the data of a
// part and a customer's name. A renamed part or customer carries its new name into its orders in
// the same transaction. Every time stamp written is one call of the clock.

#include "core/clock.h"
#include "core/database/sql_connection.h"
#include "features/archive/domain/archive.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace tervix {

class AppDatabase;
template <typename T> class WatchedQuery;

// A contact person as the dialog hands it over: the texts as typed; no id for a new one.
struct ContactInput {
    QString customerId;
    std::optional<QString> id;
    QString name;
    QString role;
    QString phone;
    QString mobile;
    QString email;
};

// A part's editable texts as typed.
struct PartInput {
    QString drawingNumber;
    QString material;
    QString name;
    QString notes;
};

class ArchiveRepository {
public:
    ArchiveRepository(std::shared_ptr<AppDatabase> database, Clock clock);
    virtual ~ArchiveRepository() = default;

    // The live rows; each stream runs again after every change of its table.
    std::shared_ptr<WatchedQuery<QList<Customer>>> watchCustomers();
    std::shared_ptr<WatchedQuery<QList<Part>>> watchParts();
    std::shared_ptr<WatchedQuery<QList<CustomerContact>>> watchContacts();

    // Writes the normalised details into all nine columns (absent ones as NULL).
    virtual QFuture<void> setCustomerDetails(const QString& customerId,
                                             const CustomerDetails& details);
    // The notes trimmed; blank notes are stored as none.
    virtual QFuture<void> setCustomerNotes(const QString& customerId, const QString& notes);
    // Inserts (no id) or updates a contact person; the name is trimmed, the rest cleaned.
    virtual QFuture<void> saveContact(const ContactInput& contact);
    virtual QFuture<void> deleteContact(const QString& contactId);
    // In one transaction: refuses a drawing number another live part of the customer has
    // (ArchiveConflict), writes the part and carries its name into the part's orders.
    virtual QFuture<void> updatePart(const QString& partId, const PartInput& input);
    // In one transaction: refuses the name of another live customer (ArchiveConflict), renames
    // the customer and carries the name into its orders.
    virtual QFuture<void> renameCustomer(const QString& customerId, const QString& name);

private:
    std::shared_ptr<AppDatabase> _database;
    Clock _clock;
};

namespace archiveSql {

// The live parts that have a drawing number, as (part id, drawing number).
QList<std::pair<QString, QString>> liveDrawingNumbers(SqlConnection& session);

} // namespace archiveSql

} // namespace tervix
