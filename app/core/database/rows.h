/*
 * Maps ten database tables to C++ types, with three pieces for each: a row struct for a full
 * record, a companion whose fields can be filled in part, and a table object that joins both to
 * the schema's description. columns() ties SQL names to row fields and fields() ties row fields to
 * companion fields, so a column can be followed from its name through the row to the companion.
 * Both lists are written by hand: a new column goes into the row, its columns(), the companion and
 * its fields(), and into insert() when it is required.
 */
#pragma once

// Row types and companions of the tables, and the table objects (customersTable, …). Field
// order is column order, and each column's SQL name is written once, in its row type's
// columns(). Enumerations are stored by name: their fields hold the name as text, and the
// feature that owns the enumeration maps it (OrderStatus in the orders feature, AttachmentKind
// in the attachments feature). See typed_table.h for what rows, companions and tables offer and
// schema.h for the column descriptions.

#include "core/database/schema.h"
#include "core/database/typed_table.h"

namespace tervix {

// Table "customers".
struct CustomerRow {
    // The first four fields are the same in all ten row types: a text id that the caller passes to
    // insert(), two required times and an optional deletion time.
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    // Empty means that no deletion time is stored. The time sits in the row itself, so a row that
    // has one is still in the table, and readers have to look at this field to tell the two kinds
    // apart.
    std::optional<QDateTime> deletedAt;
    QString name;
    // The optional keeps NULL apart from an empty text: std::nullopt and an optional holding an
    // empty QString compare unequal. Code that saves a cleared input should settle on one of them.
    std::optional<QString> notes;
    std::optional<QString> customerNumber;
    std::optional<QString> street;
    std::optional<QString> postalCode;
    std::optional<QString> city;
    std::optional<QString> country;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> website;
    std::optional<QString> vatId;

    // Needs no row object: each entry pairs a name with a pointer to member, which can be applied
    // to any CustomerRow to reach that field. The return type is auto because the tuple's type
    // spells out the type of each entry and changes with the list.
    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &CustomerRow::id), column("created_at", &CustomerRow::createdAt),
            column("updated_at", &CustomerRow::updatedAt),
            column("deleted_at", &CustomerRow::deletedAt), column("name", &CustomerRow::name),
            column("notes", &CustomerRow::notes),
            column("customer_number", &CustomerRow::customerNumber),
            column("street", &CustomerRow::street), column("postal_code", &CustomerRow::postalCode),
            column("city", &CustomerRow::city), column("country", &CustomerRow::country),
            column("phone", &CustomerRow::phone), column("email", &CustomerRow::email),
            column("website", &CustomerRow::website), column("vat_id", &CustomerRow::vatId));
    }
    // Compares field by field in declaration order, times included, so two rows that differ only
    // in updatedAt are unequal. A newly declared field takes part without a change here, which is
    // not so for columns().
    bool operator==(const CustomerRow&) const = default;
};

// Passes its own type to the base, which lets the base reach fields() without virtual calls. This
// type is still incomplete when the base is instantiated, so the base can use fields() only in
// code that is instantiated later, such as its member function bodies.
struct CustomersCompanion : CompanionBase<CustomersCompanion, CustomerRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    // Two layers with different jobs: the optional belongs to the column and stands for NULL,
    // while Value is the companion's own wrapper around whatever the row field holds.
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> name;
    Value<std::optional<QString>> notes;
    Value<std::optional<QString>> customerNumber;
    Value<std::optional<QString>> street;
    Value<std::optional<QString>> postalCode;
    Value<std::optional<QString>> city;
    Value<std::optional<QString>> country;
    Value<std::optional<QString>> phone;
    Value<std::optional<QString>> email;
    Value<std::optional<QString>> website;
    Value<std::optional<QString>> vatId;

    // The insert form: every column that is NOT NULL without a default.
    static CustomersCompanion insert(const QString& id, const QDateTime& createdAt,
                                     const QDateTime& updatedAt, const QString& name) {
        // Sets four of the fifteen fields. The other eleven keep what Value's default constructor
        // gives them, and all eleven are optional in the row. createdAt and updatedAt have the
        // same type, so a call that swaps them still compiles.
        CustomersCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.name = name;
        return c;
    }
    // Each slot joins a row field of type T to the companion's Value<T>. The field names are not
    // compared: joining CustomerRow::phone to CustomersCompanion::email would have matching types
    // and mix up the two columns.
    static constexpr auto fields() {
        return std::make_tuple(
            slot(&CustomerRow::id, &CustomersCompanion::id),
            slot(&CustomerRow::createdAt, &CustomersCompanion::createdAt),
            slot(&CustomerRow::updatedAt, &CustomersCompanion::updatedAt),
            slot(&CustomerRow::deletedAt, &CustomersCompanion::deletedAt),
            slot(&CustomerRow::name, &CustomersCompanion::name),
            slot(&CustomerRow::notes, &CustomersCompanion::notes),
            slot(&CustomerRow::customerNumber, &CustomersCompanion::customerNumber),
            slot(&CustomerRow::street, &CustomersCompanion::street),
            slot(&CustomerRow::postalCode, &CustomersCompanion::postalCode),
            slot(&CustomerRow::city, &CustomersCompanion::city),
            slot(&CustomerRow::country, &CustomersCompanion::country),
            slot(&CustomerRow::phone, &CustomersCompanion::phone),
            slot(&CustomerRow::email, &CustomersCompanion::email),
            slot(&CustomerRow::website, &CustomersCompanion::website),
            slot(&CustomerRow::vatId, &CustomersCompanion::vatId));
    }
    // A defaulted comparison takes in the base class as well, so it is usable only as long as
    // CompanionBase can itself be compared.
    bool operator==(const CustomersCompanion&) const = default;
};

// inline gives the whole program one object, however many sources include this header. It is given
// the address of the schema's description rather than a second description, so column facts such
// as NOT NULL are not repeated here.
inline const Table<CustomerRow, CustomersCompanion> customersTable{&tables::customers};

// Table "parts".
struct PartRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // Required, unlike OrderRow::customerId, so a part names its customer from the start. To C++
    // it is plain text; nothing in this type checks that such a customer exists.
    QString customerId;
    QString name;
    // OrderRow has a drawing number and a material of its own. They are separate columns, so
    // changing the part's values does not by itself change an order's.
    std::optional<QString> drawingNumber;
    std::optional<QString> material;
    std::optional<QString> notes;

    // Nine entries for nine fields. std::make_tuple takes a list of any length, so nothing in this
    // struct notices a forgotten entry; compare the list with the fields after a change.
    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &PartRow::id), column("created_at", &PartRow::createdAt),
            column("updated_at", &PartRow::updatedAt), column("deleted_at", &PartRow::deletedAt),
            column("customer_id", &PartRow::customerId), column("name", &PartRow::name),
            column("drawing_number", &PartRow::drawingNumber),
            column("material", &PartRow::material), column("notes", &PartRow::notes));
    }
    bool operator==(const PartRow&) const = default;
};

struct PartsCompanion : CompanionBase<PartsCompanion, PartRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> customerId;
    Value<QString> name;
    Value<std::optional<QString>> drawingNumber;
    Value<std::optional<QString>> material;
    Value<std::optional<QString>> notes;

    // The insert form: every column that is NOT NULL without a default.
    static PartsCompanion insert(const QString& id, const QDateTime& createdAt,
                                 const QDateTime& updatedAt, const QString& customerId,
                                 const QString& name) {
        // customerId and name are neighbouring text parameters, so a call that swaps them compiles
        // and stores the name as the customer's id. The four fields left out, deletedAt,
        // drawingNumber, material and notes, are the optional ones.
        PartsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.customerId = customerId;
        c.name = name;
        return c;
    }
    // Keeps the order of PartRow::columns(): position 4, counted from 0, is customer_id there and
    // customerId here. A column inserted in the middle belongs at the same position in both lists.
    static constexpr auto fields() {
        return std::make_tuple(slot(&PartRow::id, &PartsCompanion::id),
                               slot(&PartRow::createdAt, &PartsCompanion::createdAt),
                               slot(&PartRow::updatedAt, &PartsCompanion::updatedAt),
                               slot(&PartRow::deletedAt, &PartsCompanion::deletedAt),
                               slot(&PartRow::customerId, &PartsCompanion::customerId),
                               slot(&PartRow::name, &PartsCompanion::name),
                               slot(&PartRow::drawingNumber, &PartsCompanion::drawingNumber),
                               slot(&PartRow::material, &PartsCompanion::material),
                               slot(&PartRow::notes, &PartsCompanion::notes));
    }
    bool operator==(const PartsCompanion&) const = default;
};

// PartRow is named here and again as the second argument of CompanionBase; the two have to agree.
inline const Table<PartRow, PartsCompanion> partsTable{&tables::parts};

// Table "mails".
struct MailRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // Optional, so a mail that came without a message id can still be stored. Code that looks
    // mails up by this id has to allow for rows that have none.
    std::optional<QString> messageId;
    std::optional<QString> fromName;
    QString fromAddress;
    QString subject;
    QDateTime receivedAt;
    QString body;
    // Holds one of the texts listed for MailState in rows.cpp, open or done. The field itself
    // takes any text, so a misspelled state is not stopped by the type.
    QString state;
    // The zeros give a default-constructed row defined values. Without them these built-in
    // integers would be indeterminate, and comparing two such rows would read them. The QString
    // and QDateTime members initialize themselves.
    qint64 uidValidity = 0;
    // In IMAP a uid identifies a mail only together with the mailbox's uid validity: uid 17 under
    // two validities can be two different mails. Both numbers are unsigned 32-bit there, and the
    // largest, 4294967295, fits in a qint64 but not in an int.
    qint64 uid = 0;
    // Not optional, yet not a parameter of MailsCompanion::insert(), which by the rule stated
    // there means that the schema gives the column a default. The texts for AnalysisState are
    // pending, done and failed.
    QString analysisState;
    // From here to the end each field is optional, and insert() sets none of them. Nothing in the
    // row ties them to analysisState, so code that changes the state has to set or clear the
    // matching fields itself.
    std::optional<QString> sentRequest;
    std::optional<QString> analysis;
    std::optional<QDateTime> analyzedAt;
    std::optional<QString> analysisError;
    // One text column, although the name is plural. If it holds several ids, they share this text,
    // and its format is a matter between the code that writes it and the code that reads it.
    std::optional<QString> acceptedOrderIds;

    // The SQL names are independent of the C++ names: fromAddress is from_address only because the
    // entry says so. Renaming a C++ field therefore needs no change in the database, while editing
    // a string here refers to a column of another name.
    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &MailRow::id), column("created_at", &MailRow::createdAt),
            column("updated_at", &MailRow::updatedAt), column("deleted_at", &MailRow::deletedAt),
            column("message_id", &MailRow::messageId), column("from_name", &MailRow::fromName),
            column("from_address", &MailRow::fromAddress), column("subject", &MailRow::subject),
            column("received_at", &MailRow::receivedAt), column("body", &MailRow::body),
            column("state", &MailRow::state), column("uid_validity", &MailRow::uidValidity),
            column("uid", &MailRow::uid), column("analysis_state", &MailRow::analysisState),
            column("sent_request", &MailRow::sentRequest), column("analysis", &MailRow::analysis),
            column("analyzed_at", &MailRow::analyzedAt),
            column("analysis_error", &MailRow::analysisError),
            column("accepted_order_ids", &MailRow::acceptedOrderIds));
    }
    // QString treats a null text and an empty one as equal, so a subject that was never assigned
    // equals an empty subject. For messageId the optional is compared first, so an absent id and
    // an empty id are different.
    bool operator==(const MailRow&) const = default;
};

struct MailsCompanion : CompanionBase<MailsCompanion, MailRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<std::optional<QString>> messageId;
    Value<std::optional<QString>> fromName;
    Value<QString> fromAddress;
    Value<QString> subject;
    Value<QDateTime> receivedAt;
    Value<QString> body;
    Value<QString> state;
    Value<qint64> uidValidity;
    Value<qint64> uid;
    // To store a state other than the column's default with a new mail, assign this field on the
    // companion that insert() returns.
    Value<QString> analysisState;
    Value<std::optional<QString>> sentRequest;
    Value<std::optional<QString>> analysis;
    Value<std::optional<QDateTime>> analyzedAt;
    Value<std::optional<QString>> analysisError;
    Value<std::optional<QString>> acceptedOrderIds;

    // The insert form: every column that is NOT NULL without a default.
    static MailsCompanion insert(const QString& id, const QDateTime& createdAt,
                                 const QDateTime& updatedAt, const QString& fromAddress,
                                 const QString& subject, const QDateTime& receivedAt,
                                 const QString& body, const QString& state, qint64 uidValidity,
                                 qint64 uid) {
        // Sets ten of nineteen fields. fromAddress and subject are neighbouring texts, as are body
        // and state, and uidValidity and uid are neighbouring integers. The compiler accepts any
        // of these pairs the wrong way round, so check the argument order at each call.
        MailsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.fromAddress = fromAddress;
        c.subject = subject;
        c.receivedAt = receivedAt;
        c.body = body;
        c.state = state;
        c.uidValidity = uidValidity;
        c.uid = uid;
        return c;
    }
    // Nineteen pairs for nineteen columns. sentRequest, analysis and analysisError have the same
    // optional text type, so crossing two of them here would give matching types and exchange
    // their contents.
    static constexpr auto fields() {
        return std::make_tuple(slot(&MailRow::id, &MailsCompanion::id),
                               slot(&MailRow::createdAt, &MailsCompanion::createdAt),
                               slot(&MailRow::updatedAt, &MailsCompanion::updatedAt),
                               slot(&MailRow::deletedAt, &MailsCompanion::deletedAt),
                               slot(&MailRow::messageId, &MailsCompanion::messageId),
                               slot(&MailRow::fromName, &MailsCompanion::fromName),
                               slot(&MailRow::fromAddress, &MailsCompanion::fromAddress),
                               slot(&MailRow::subject, &MailsCompanion::subject),
                               slot(&MailRow::receivedAt, &MailsCompanion::receivedAt),
                               slot(&MailRow::body, &MailsCompanion::body),
                               slot(&MailRow::state, &MailsCompanion::state),
                               slot(&MailRow::uidValidity, &MailsCompanion::uidValidity),
                               slot(&MailRow::uid, &MailsCompanion::uid),
                               slot(&MailRow::analysisState, &MailsCompanion::analysisState),
                               slot(&MailRow::sentRequest, &MailsCompanion::sentRequest),
                               slot(&MailRow::analysis, &MailsCompanion::analysis),
                               slot(&MailRow::analyzedAt, &MailsCompanion::analyzedAt),
                               slot(&MailRow::analysisError, &MailsCompanion::analysisError),
                               slot(&MailRow::acceptedOrderIds, &MailsCompanion::acceptedOrderIds));
    }
    // Compares the Value wrappers and not just the contents, so whether a field that was set
    // equals one that was left alone is decided by Value's own comparison.
    bool operator==(const MailsCompanion&) const = default;
};

inline const Table<MailRow, MailsCompanion> mailsTable{&tables::mails};

// Table "orders".
struct OrderRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // Customer and part appear twice in an order: as required text here and in partName, and as
    // the optional ids customerId and partId below. An order can therefore name a customer or part
    // that has no record, and its text does not change by itself when a record is renamed.
    QString customer;
    QString partName;
    std::optional<QString> drawingNumber;
    // insert() requires a quantity. The 0 is only the starting value in C++, so it does not show
    // whether a quantity was ever assigned.
    qint64 quantity = 0;
    std::optional<QString> material;
    // Text, unlike the QDateTime fields for other times. Comparing two due dates here compares
    // characters, which gives the order in time only for a format that runs from year to day with
    // leading zeros.
    std::optional<QString> dueDate;
    // Holds one of the texts listed for OrderStatus in rows.cpp, from inquiry to invoiced. Sorting
    // by this text is alphabetical and puts delivered before inquiry, so the progress of an order
    // has to be taken from the enumeration instead.
    QString status;
    std::optional<QString> customerId;
    std::optional<QString> partId;
    // Whole cents avoid the rounding of a floating-point price: 12.50 is stored as 1250. Empty
    // means that no price is stored and differs from 0, so code that multiplies by the quantity
    // has to deal with the empty case first.
    std::optional<qint64> unitPriceCents;
    // Empty for an order that names no mail. The id is text like the others, and this type does
    // not check that the mail exists.
    std::optional<QString> sourceMailId;
    std::optional<QString> notes;

    // customer and customer_id are two columns, and so are part_name and part_id. The first of
    // each pair belongs to the required text and the second to the optional id, which is easy to
    // mix up when an entry is copied.
    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &OrderRow::id), column("created_at", &OrderRow::createdAt),
            column("updated_at", &OrderRow::updatedAt), column("deleted_at", &OrderRow::deletedAt),
            column("customer", &OrderRow::customer), column("part_name", &OrderRow::partName),
            column("drawing_number", &OrderRow::drawingNumber),
            column("quantity", &OrderRow::quantity), column("material", &OrderRow::material),
            column("due_date", &OrderRow::dueDate), column("status", &OrderRow::status),
            column("customer_id", &OrderRow::customerId), column("part_id", &OrderRow::partId),
            column("unit_price_cents", &OrderRow::unitPriceCents),
            column("source_mail_id", &OrderRow::sourceMailId), column("notes", &OrderRow::notes));
    }
    bool operator==(const OrderRow&) const = default;
};

struct OrdersCompanion : CompanionBase<OrdersCompanion, OrderRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> customer;
    Value<QString> partName;
    Value<std::optional<QString>> drawingNumber;
    Value<qint64> quantity;
    Value<std::optional<QString>> material;
    Value<std::optional<QString>> dueDate;
    Value<QString> status;
    Value<std::optional<QString>> customerId;
    Value<std::optional<QString>> partId;
    Value<std::optional<qint64>> unitPriceCents;
    Value<std::optional<QString>> sourceMailId;
    Value<std::optional<QString>> notes;

    // The insert form: every column that is NOT NULL without a default.
    static OrdersCompanion insert(const QString& id, const QDateTime& createdAt,
                                  const QDateTime& updatedAt, const QString& customer,
                                  const QString& partName, qint64 quantity, const QString& status) {
        // Sets the texts for customer and part but not their ids; to link the order to records,
        // assign customerId and partId on the returned companion. The quantity is passed on as it
        // comes, so zero or a negative number has to be caught by the caller.
        OrdersCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.customer = customer;
        c.partName = partName;
        c.quantity = quantity;
        c.status = status;
        return c;
    }
    // customer is a QString and customerId an optional, so crossing those two would join different
    // types. customerId, partId and sourceMailId share one type, and there the names are the only
    // guide.
    static constexpr auto fields() {
        return std::make_tuple(slot(&OrderRow::id, &OrdersCompanion::id),
                               slot(&OrderRow::createdAt, &OrdersCompanion::createdAt),
                               slot(&OrderRow::updatedAt, &OrdersCompanion::updatedAt),
                               slot(&OrderRow::deletedAt, &OrdersCompanion::deletedAt),
                               slot(&OrderRow::customer, &OrdersCompanion::customer),
                               slot(&OrderRow::partName, &OrdersCompanion::partName),
                               slot(&OrderRow::drawingNumber, &OrdersCompanion::drawingNumber),
                               slot(&OrderRow::quantity, &OrdersCompanion::quantity),
                               slot(&OrderRow::material, &OrdersCompanion::material),
                               slot(&OrderRow::dueDate, &OrdersCompanion::dueDate),
                               slot(&OrderRow::status, &OrdersCompanion::status),
                               slot(&OrderRow::customerId, &OrdersCompanion::customerId),
                               slot(&OrderRow::partId, &OrdersCompanion::partId),
                               slot(&OrderRow::unitPriceCents, &OrdersCompanion::unitPriceCents),
                               slot(&OrderRow::sourceMailId, &OrdersCompanion::sourceMailId),
                               slot(&OrderRow::notes, &OrdersCompanion::notes));
    }
    bool operator==(const OrdersCompanion&) const = default;
};

// If Table's constructor does not allow constant initialization, this object is set up at program
// start. The initializer of a static object in another source file should then not count on it
// being ready.
inline const Table<OrderRow, OrdersCompanion> ordersTable{&tables::orders};

// Table "customer_contacts".
struct ContactRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // Holds a single id, so a person who is the contact for two customers takes two rows, each
    // with its own id and times.
    QString customerId;
    QString name;
    std::optional<QString> role;
    // This field, mobile and email may all be empty at once, so a contact can be stored with no
    // way of reaching the person. Code that uses one of them has to check it first.
    std::optional<QString> phone;
    std::optional<QString> mobile;
    std::optional<QString> email;

    // name, phone and email are also columns of customers. The names are the same but the entries
    // point into ContactRow, so an entry copied from CustomerRow needs its class changed too.
    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &ContactRow::id), column("created_at", &ContactRow::createdAt),
            column("updated_at", &ContactRow::updatedAt),
            column("deleted_at", &ContactRow::deletedAt),
            column("customer_id", &ContactRow::customerId), column("name", &ContactRow::name),
            column("role", &ContactRow::role), column("phone", &ContactRow::phone),
            column("mobile", &ContactRow::mobile), column("email", &ContactRow::email));
    }
    bool operator==(const ContactRow&) const = default;
};

// Named after the table customer_contacts, while the row is called ContactRow. Search for both
// names when following one of its columns.
struct CustomerContactsCompanion : CompanionBase<CustomerContactsCompanion, ContactRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> customerId;
    Value<QString> name;
    Value<std::optional<QString>> role;
    Value<std::optional<QString>> phone;
    Value<std::optional<QString>> mobile;
    Value<std::optional<QString>> email;

    // The insert form: every column that is NOT NULL without a default.
    static CustomerContactsCompanion insert(const QString& id, const QDateTime& createdAt,
                                            const QDateTime& updatedAt, const QString& customerId,
                                            const QString& name) {
        // Takes the same parameter types in the same order as PartsCompanion::insert(), so only
        // the class name at the call tells a contact from a part. The role and the three ways of
        // contact stay unset until they are assigned.
        CustomerContactsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.customerId = customerId;
        c.name = name;
        return c;
    }
    // role, phone, mobile and email are four neighbours of one type, so an entry shifted by one
    // row would still have matching types.
    static constexpr auto fields() {
        return std::make_tuple(
            slot(&ContactRow::id, &CustomerContactsCompanion::id),
            slot(&ContactRow::createdAt, &CustomerContactsCompanion::createdAt),
            slot(&ContactRow::updatedAt, &CustomerContactsCompanion::updatedAt),
            slot(&ContactRow::deletedAt, &CustomerContactsCompanion::deletedAt),
            slot(&ContactRow::customerId, &CustomerContactsCompanion::customerId),
            slot(&ContactRow::name, &CustomerContactsCompanion::name),
            slot(&ContactRow::role, &CustomerContactsCompanion::role),
            slot(&ContactRow::phone, &CustomerContactsCompanion::phone),
            slot(&ContactRow::mobile, &CustomerContactsCompanion::mobile),
            slot(&ContactRow::email, &CustomerContactsCompanion::email));
    }
    bool operator==(const CustomerContactsCompanion&) const = default;
};

inline const Table<ContactRow, CustomerContactsCompanion> customerContactsTable{
    &tables::customerContacts};

// Table "attachments".
struct AttachmentRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // Required, so a row of this table belongs to a part. Files that belong to a mail have their
    // own table, described by MailAttachmentRow.
    QString partId;
    // The enumeration's text. Its list of names is not among the three in rows.cpp, so a new kind
    // is not added there.
    QString kind;
    QString fileName;
    // 64 bits leave room for files beyond 2147483647 bytes, where a 32-bit int ends. An empty file
    // has size 0 as well, so 0 is no sign that the size is unknown.
    qint64 size = 0;
    // The row describes the file but has no column for its bytes. Two rows can carry the same hash
    // under different ids, so before removing stored content by its hash, look for other rows that
    // still name it.
    QString contentHash;

    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &AttachmentRow::id), column("created_at", &AttachmentRow::createdAt),
            column("updated_at", &AttachmentRow::updatedAt),
            column("deleted_at", &AttachmentRow::deletedAt),
            column("part_id", &AttachmentRow::partId), column("kind", &AttachmentRow::kind),
            column("file_name", &AttachmentRow::fileName), column("size", &AttachmentRow::size),
            column("content_hash", &AttachmentRow::contentHash));
    }
    bool operator==(const AttachmentRow&) const = default;
};

struct AttachmentsCompanion : CompanionBase<AttachmentsCompanion, AttachmentRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> partId;
    Value<QString> kind;
    Value<QString> fileName;
    Value<qint64> size;
    Value<QString> contentHash;

    // The insert form: every column that is NOT NULL without a default.
    static AttachmentsCompanion insert(const QString& id, const QDateTime& createdAt,
                                       const QDateTime& updatedAt, const QString& partId,
                                       const QString& kind, const QString& fileName, qint64 size,
                                       const QString& contentHash) {
        // Sets eight of the nine fields and leaves only deletedAt. partId, kind and fileName are
        // three text parameters in a row, and contentHash is a fourth after the size, so their
        // order at the call deserves a second look.
        AttachmentsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.partId = partId;
        c.kind = kind;
        c.fileName = fileName;
        c.size = size;
        c.contentHash = contentHash;
        return c;
    }
    // size is the only integer here, so pairing it with a text field would join different types.
    // The five required texts, id, partId, kind, fileName and contentHash, have no such difference
    // between them.
    static constexpr auto fields() {
        return std::make_tuple(
            slot(&AttachmentRow::id, &AttachmentsCompanion::id),
            slot(&AttachmentRow::createdAt, &AttachmentsCompanion::createdAt),
            slot(&AttachmentRow::updatedAt, &AttachmentsCompanion::updatedAt),
            slot(&AttachmentRow::deletedAt, &AttachmentsCompanion::deletedAt),
            slot(&AttachmentRow::partId, &AttachmentsCompanion::partId),
            slot(&AttachmentRow::kind, &AttachmentsCompanion::kind),
            slot(&AttachmentRow::fileName, &AttachmentsCompanion::fileName),
            slot(&AttachmentRow::size, &AttachmentsCompanion::size),
            slot(&AttachmentRow::contentHash, &AttachmentsCompanion::contentHash));
    }
    bool operator==(const AttachmentsCompanion&) const = default;
};

inline const Table<AttachmentRow, AttachmentsCompanion> attachmentsTable{&tables::attachments};

// Table "nc_programs".
struct NcProgramRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // Says where the program file is; the row has no column for the file's content or hash. The
    // hash is kept with each version in NcVersionRow.
    QString path;
    // Empty while the program belongs to no part. assignedManually is a flag of its own, and the
    // type allows each combination of the two, so code that changes the part has to decide about
    // the flag as well.
    std::optional<QString> partId;
    bool assignedManually = false;
    // Optional because a version needs its program's id while a program can do without a version.
    // The program can thus be written first, then its version, and then this field.
    std::optional<QString> currentVersionId;
    // This size and the time below describe the file as the program row knows it. A version has
    // its own size and fileModifiedAt, so updating this pair leaves the figures of earlier
    // versions as they were.
    qint64 fileSize = 0;
    QDateTime fileModifiedAt;
    // Independent of deletedAt: setting the flag keeps the row with its id and part, so it can be
    // cleared again without losing them.
    bool missing = false;

    // SQLite has no boolean type and keeps such values as integers. The entries for
    // assigned_manually and missing still point to bool fields, so the conversion is left to the
    // code that uses the column list.
    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &NcProgramRow::id), column("created_at", &NcProgramRow::createdAt),
            column("updated_at", &NcProgramRow::updatedAt),
            column("deleted_at", &NcProgramRow::deletedAt), column("path", &NcProgramRow::path),
            column("part_id", &NcProgramRow::partId),
            column("assigned_manually", &NcProgramRow::assignedManually),
            column("current_version_id", &NcProgramRow::currentVersionId),
            column("file_size", &NcProgramRow::fileSize),
            column("file_modified_at", &NcProgramRow::fileModifiedAt),
            column("missing", &NcProgramRow::missing));
    }
    bool operator==(const NcProgramRow&) const = default;
};

struct NcProgramsCompanion : CompanionBase<NcProgramsCompanion, NcProgramRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> path;
    Value<std::optional<QString>> partId;
    Value<bool> assignedManually;
    Value<std::optional<QString>> currentVersionId;
    Value<qint64> fileSize;
    Value<QDateTime> fileModifiedAt;
    Value<bool> missing;

    // The insert form: every column that is NOT NULL without a default.
    static NcProgramsCompanion insert(const QString& id, const QDateTime& createdAt,
                                      const QDateTime& updatedAt, const QString& path,
                                      qint64 fileSize, const QDateTime& fileModifiedAt) {
        // Leaves five fields unset. Three are optional, while assignedManually and missing are
        // plain bools, which by the insert rule have a default in the schema. fileModifiedAt has
        // the same type as createdAt and updatedAt but belongs to the file, not to the row.
        NcProgramsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.path = path;
        c.fileSize = fileSize;
        c.fileModifiedAt = fileModifiedAt;
        return c;
    }
    // The optional texts partId and currentVersionId share a type, and so do the flags
    // assignedManually and missing. Crossing either pair would give matching types, with a
    // version's id stored as a part in the first case.
    static constexpr auto fields() {
        return std::make_tuple(
            slot(&NcProgramRow::id, &NcProgramsCompanion::id),
            slot(&NcProgramRow::createdAt, &NcProgramsCompanion::createdAt),
            slot(&NcProgramRow::updatedAt, &NcProgramsCompanion::updatedAt),
            slot(&NcProgramRow::deletedAt, &NcProgramsCompanion::deletedAt),
            slot(&NcProgramRow::path, &NcProgramsCompanion::path),
            slot(&NcProgramRow::partId, &NcProgramsCompanion::partId),
            slot(&NcProgramRow::assignedManually, &NcProgramsCompanion::assignedManually),
            slot(&NcProgramRow::currentVersionId, &NcProgramsCompanion::currentVersionId),
            slot(&NcProgramRow::fileSize, &NcProgramsCompanion::fileSize),
            slot(&NcProgramRow::fileModifiedAt, &NcProgramsCompanion::fileModifiedAt),
            slot(&NcProgramRow::missing, &NcProgramsCompanion::missing));
    }
    bool operator==(const NcProgramsCompanion&) const = default;
};

inline const Table<NcProgramRow, NcProgramsCompanion> ncProgramsTable{&tables::ncPrograms};

// Table "nc_versions".
struct NcVersionRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // Each version names one program, and several versions can name the same one. Which of them is
    // current is stored in NcProgramRow::currentVersionId and cannot be read from this row.
    QString programId;
    // Nothing in the type asks for distinct hashes. A program that returns to earlier content can
    // have two versions with the same hash, so a search by hash may find more than one row.
    QString contentHash;
    qint64 size = 0;
    // The file's own time. createdAt tells when the row was made, and a file can be much older
    // than the row that records it, so the two are not interchangeable when sorting versions.
    QDateTime fileModifiedAt;

    static constexpr auto columns() {
        return std::make_tuple(
            column("id", &NcVersionRow::id), column("created_at", &NcVersionRow::createdAt),
            column("updated_at", &NcVersionRow::updatedAt),
            column("deleted_at", &NcVersionRow::deletedAt),
            column("program_id", &NcVersionRow::programId),
            column("content_hash", &NcVersionRow::contentHash), column("size", &NcVersionRow::size),
            column("file_modified_at", &NcVersionRow::fileModifiedAt));
    }
    bool operator==(const NcVersionRow&) const = default;
};

struct NcVersionsCompanion : CompanionBase<NcVersionsCompanion, NcVersionRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> programId;
    Value<QString> contentHash;
    Value<qint64> size;
    Value<QDateTime> fileModifiedAt;

    // The insert form: every column that is NOT NULL without a default.
    static NcVersionsCompanion insert(const QString& id, const QDateTime& createdAt,
                                      const QDateTime& updatedAt, const QString& programId,
                                      const QString& contentHash, qint64 size,
                                      const QDateTime& fileModifiedAt) {
        // Sets seven of the eight fields, so a version is complete when it is first written; only
        // deletedAt is left. programId and contentHash are neighbouring texts that a call can swap
        // unnoticed.
        NcVersionsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.programId = programId;
        c.contentHash = contentHash;
        c.size = size;
        c.fileModifiedAt = fileModifiedAt;
        return c;
    }
    // The size is called size in this table and file_size in nc_programs, with field names to
    // match, so entries cannot be carried over between the two lists unchanged.
    static constexpr auto fields() {
        return std::make_tuple(
            slot(&NcVersionRow::id, &NcVersionsCompanion::id),
            slot(&NcVersionRow::createdAt, &NcVersionsCompanion::createdAt),
            slot(&NcVersionRow::updatedAt, &NcVersionsCompanion::updatedAt),
            slot(&NcVersionRow::deletedAt, &NcVersionsCompanion::deletedAt),
            slot(&NcVersionRow::programId, &NcVersionsCompanion::programId),
            slot(&NcVersionRow::contentHash, &NcVersionsCompanion::contentHash),
            slot(&NcVersionRow::size, &NcVersionsCompanion::size),
            slot(&NcVersionRow::fileModifiedAt, &NcVersionsCompanion::fileModifiedAt));
    }
    bool operator==(const NcVersionsCompanion&) const = default;
};

inline const Table<NcVersionRow, NcVersionsCompanion> ncVersionsTable{&tables::ncVersions};

// Table "invoice_exports".
struct InvoiceExportRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // A row belongs to one order, but the same order can appear in several rows, for example with
    // different targets. Code that asks whether an order was exported has to consider target too.
    QString orderId;
    // Plain text without a list of names in rows.cpp, so the spelling must be the same wherever it
    // is written and compared.
    QString target;
    // Empty as long as no external id is known. insert() does not take it; assign it on the
    // returned companion or in a later update.
    std::optional<QString> externalId;

    static constexpr auto columns() {
        return std::make_tuple(column("id", &InvoiceExportRow::id),
                               column("created_at", &InvoiceExportRow::createdAt),
                               column("updated_at", &InvoiceExportRow::updatedAt),
                               column("deleted_at", &InvoiceExportRow::deletedAt),
                               column("order_id", &InvoiceExportRow::orderId),
                               column("target", &InvoiceExportRow::target),
                               column("external_id", &InvoiceExportRow::externalId));
    }
    bool operator==(const InvoiceExportRow&) const = default;
};

struct InvoiceExportsCompanion : CompanionBase<InvoiceExportsCompanion, InvoiceExportRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> orderId;
    Value<QString> target;
    Value<std::optional<QString>> externalId;

    // The insert form: every column that is NOT NULL without a default.
    static InvoiceExportsCompanion insert(const QString& id, const QDateTime& createdAt,
                                          const QDateTime& updatedAt, const QString& orderId,
                                          const QString& target) {
        // Sets five of seven fields and leaves deletedAt and externalId, so an export can be
        // recorded before an external id exists. orderId and target are neighbouring texts, and a
        // call that swaps them compiles.
        InvoiceExportsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.orderId = orderId;
        c.target = target;
        return c;
    }
    // The first four pairs are the ones that each companion in this header starts with; orderId,
    // target and externalId are what this table adds.
    static constexpr auto fields() {
        return std::make_tuple(
            slot(&InvoiceExportRow::id, &InvoiceExportsCompanion::id),
            slot(&InvoiceExportRow::createdAt, &InvoiceExportsCompanion::createdAt),
            slot(&InvoiceExportRow::updatedAt, &InvoiceExportsCompanion::updatedAt),
            slot(&InvoiceExportRow::deletedAt, &InvoiceExportsCompanion::deletedAt),
            slot(&InvoiceExportRow::orderId, &InvoiceExportsCompanion::orderId),
            slot(&InvoiceExportRow::target, &InvoiceExportsCompanion::target),
            slot(&InvoiceExportRow::externalId, &InvoiceExportsCompanion::externalId));
    }
    bool operator==(const InvoiceExportsCompanion&) const = default;
};

inline const Table<InvoiceExportRow, InvoiceExportsCompanion> invoiceExportsTable{
    &tables::invoiceExports};

// Table "mail_attachments".
struct MailAttachmentRow {
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    // The owner is a mail here and a part in AttachmentRow. A file that belongs to both therefore
    // has one row in each table, and its two rows have separate ids.
    QString mailId;
    QString fileName;
    // AttachmentRow has a kind in this place and no media type. When a mail's file is taken over
    // to a part, fileName, size and contentHash match in name and type, but the kind has to be
    // chosen.
    QString mediaType;
    qint64 size = 0;
    QString contentHash;
    // An absent value and an empty text are different here, so code that reads the field should
    // handle both. As with acceptedOrderIds in MailRow, the format inside the text is not fixed by
    // the type.
    std::optional<QString> drawingPages;

    static constexpr auto columns() {
        return std::make_tuple(column("id", &MailAttachmentRow::id),
                               column("created_at", &MailAttachmentRow::createdAt),
                               column("updated_at", &MailAttachmentRow::updatedAt),
                               column("deleted_at", &MailAttachmentRow::deletedAt),
                               column("mail_id", &MailAttachmentRow::mailId),
                               column("file_name", &MailAttachmentRow::fileName),
                               column("media_type", &MailAttachmentRow::mediaType),
                               column("size", &MailAttachmentRow::size),
                               column("content_hash", &MailAttachmentRow::contentHash),
                               column("drawing_pages", &MailAttachmentRow::drawingPages));
    }
    bool operator==(const MailAttachmentRow&) const = default;
};

struct MailAttachmentsCompanion : CompanionBase<MailAttachmentsCompanion, MailAttachmentRow> {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> mailId;
    Value<QString> fileName;
    Value<QString> mediaType;
    Value<qint64> size;
    Value<QString> contentHash;
    Value<std::optional<QString>> drawingPages;

    // The insert form: every column that is NOT NULL without a default.
    static MailAttachmentsCompanion insert(const QString& id, const QDateTime& createdAt,
                                           const QDateTime& updatedAt, const QString& mailId,
                                           const QString& fileName, const QString& mediaType,
                                           qint64 size, const QString& contentHash) {
        // Sets eight of ten fields and leaves deletedAt and drawingPages. mailId, fileName and
        // mediaType are three texts in a row: a call that swaps the last two would store
        // application/pdf as the file's name.
        MailAttachmentsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.mailId = mailId;
        c.fileName = fileName;
        c.mediaType = mediaType;
        c.size = size;
        c.contentHash = contentHash;
        return c;
    }
    // drawingPages is the only optional text and size the only integer, so a mix-up with either
    // would join different types. The required texts have to be checked by name.
    static constexpr auto fields() {
        return std::make_tuple(
            slot(&MailAttachmentRow::id, &MailAttachmentsCompanion::id),
            slot(&MailAttachmentRow::createdAt, &MailAttachmentsCompanion::createdAt),
            slot(&MailAttachmentRow::updatedAt, &MailAttachmentsCompanion::updatedAt),
            slot(&MailAttachmentRow::deletedAt, &MailAttachmentsCompanion::deletedAt),
            slot(&MailAttachmentRow::mailId, &MailAttachmentsCompanion::mailId),
            slot(&MailAttachmentRow::fileName, &MailAttachmentsCompanion::fileName),
            slot(&MailAttachmentRow::mediaType, &MailAttachmentsCompanion::mediaType),
            slot(&MailAttachmentRow::size, &MailAttachmentsCompanion::size),
            slot(&MailAttachmentRow::contentHash, &MailAttachmentsCompanion::contentHash),
            slot(&MailAttachmentRow::drawingPages, &MailAttachmentsCompanion::drawingPages));
    }
    // Suited to checking in a test that two companions carry the same changes, as far as Value's
    // comparison tells set and unset fields apart.
    bool operator==(const MailAttachmentsCompanion&) const = default;
};

inline const Table<MailAttachmentRow, MailAttachmentsCompanion> mailAttachmentsTable{
    &tables::mailAttachments};

} // namespace tervix
