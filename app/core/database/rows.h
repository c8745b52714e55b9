#pragma once

// Row and companion classes of the tables (all but attachments, whose kind belongs to the file
// vault: attachment_rows.h). Field order is column order; see typed_table.h for what rows and
// companions offer and schema.h for the column descriptions.

#include "core/database/schema.h"
#include "core/database/typed_table.h"
#include "features/orders/domain/order.h"

namespace tervix {

enum class MailState { open, done };
enum class AnalysisState { pending, done, failed };

template <> struct EnumNames<OrderStatus> {
    static constexpr const char* type = "OrderStatus";
    static const QStringList& names();
    static OrderStatus from(int index) { return OrderStatus(index); }
    static int index(OrderStatus v) { return int(v); }
};
template <> struct EnumNames<MailState> {
    static constexpr const char* type = "MailState";
    static const QStringList& names();
    static MailState from(int index) { return MailState(index); }
    static int index(MailState v) { return int(v); }
};
template <> struct EnumNames<AnalysisState> {
    static constexpr const char* type = "AnalysisState";
    static const QStringList& names();
    static AnalysisState from(int index) { return AnalysisState(index); }
    static int index(AnalysisState v) { return int(v); }
};

// Table "customers".
struct CustomerRow : RowBase<CustomerRow> {
    static constexpr const char* className = "CustomerRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString name;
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

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &CustomerRow::id),
            field("created_at", "createdAt", &CustomerRow::createdAt),
            field("updated_at", "updatedAt", &CustomerRow::updatedAt),
            field("deleted_at", "deletedAt", &CustomerRow::deletedAt),
            field("name", "name", &CustomerRow::name), field("notes", "notes", &CustomerRow::notes),
            field("customer_number", "customerNumber", &CustomerRow::customerNumber),
            field("street", "street", &CustomerRow::street),
            field("postal_code", "postalCode", &CustomerRow::postalCode),
            field("city", "city", &CustomerRow::city),
            field("country", "country", &CustomerRow::country),
            field("phone", "phone", &CustomerRow::phone),
            field("email", "email", &CustomerRow::email),
            field("website", "website", &CustomerRow::website),
            field("vat_id", "vatId", &CustomerRow::vatId));
    }
    bool operator==(const CustomerRow&) const = default;
};

struct CustomersCompanion : CompanionBase<CustomersCompanion> {
    static constexpr const char* className = "CustomersCompanion";
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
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
        CustomersCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.name = name;
        return c;
    }
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &CustomersCompanion::id),
            field("created_at", "createdAt", &CustomersCompanion::createdAt),
            field("updated_at", "updatedAt", &CustomersCompanion::updatedAt),
            field("deleted_at", "deletedAt", &CustomersCompanion::deletedAt),
            field("name", "name", &CustomersCompanion::name),
            field("notes", "notes", &CustomersCompanion::notes),
            field("customer_number", "customerNumber", &CustomersCompanion::customerNumber),
            field("street", "street", &CustomersCompanion::street),
            field("postal_code", "postalCode", &CustomersCompanion::postalCode),
            field("city", "city", &CustomersCompanion::city),
            field("country", "country", &CustomersCompanion::country),
            field("phone", "phone", &CustomersCompanion::phone),
            field("email", "email", &CustomersCompanion::email),
            field("website", "website", &CustomersCompanion::website),
            field("vat_id", "vatId", &CustomersCompanion::vatId));
    }
    bool operator==(const CustomersCompanion&) const = default;
};

inline const Table<CustomerRow, CustomersCompanion> customersTable{&tables::customers};

// Table "parts".
struct PartRow : RowBase<PartRow> {
    static constexpr const char* className = "PartRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString customerId;
    QString name;
    std::optional<QString> drawingNumber;
    std::optional<QString> material;
    std::optional<QString> notes;

    static constexpr auto fields() {
        return std::make_tuple(field("id", "id", &PartRow::id),
                               field("created_at", "createdAt", &PartRow::createdAt),
                               field("updated_at", "updatedAt", &PartRow::updatedAt),
                               field("deleted_at", "deletedAt", &PartRow::deletedAt),
                               field("customer_id", "customerId", &PartRow::customerId),
                               field("name", "name", &PartRow::name),
                               field("drawing_number", "drawingNumber", &PartRow::drawingNumber),
                               field("material", "material", &PartRow::material),
                               field("notes", "notes", &PartRow::notes));
    }
    bool operator==(const PartRow&) const = default;
};

struct PartsCompanion : CompanionBase<PartsCompanion> {
    static constexpr const char* className = "PartsCompanion";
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
        PartsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.customerId = customerId;
        c.name = name;
        return c;
    }
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &PartsCompanion::id),
            field("created_at", "createdAt", &PartsCompanion::createdAt),
            field("updated_at", "updatedAt", &PartsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &PartsCompanion::deletedAt),
            field("customer_id", "customerId", &PartsCompanion::customerId),
            field("name", "name", &PartsCompanion::name),
            field("drawing_number", "drawingNumber", &PartsCompanion::drawingNumber),
            field("material", "material", &PartsCompanion::material),
            field("notes", "notes", &PartsCompanion::notes));
    }
    bool operator==(const PartsCompanion&) const = default;
};

inline const Table<PartRow, PartsCompanion> partsTable{&tables::parts};

// Table "mails".
struct MailRow : RowBase<MailRow> {
    static constexpr const char* className = "MailRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    std::optional<QString> messageId;
    std::optional<QString> fromName;
    QString fromAddress;
    QString subject;
    QDateTime receivedAt;
    QString body;
    MailState state = MailState::open;
    qint64 uidValidity = 0;
    qint64 uid = 0;
    AnalysisState analysisState = AnalysisState::pending;
    std::optional<QString> sentRequest;
    std::optional<QString> analysis;
    std::optional<QDateTime> analyzedAt;
    std::optional<QString> analysisError;
    std::optional<QString> acceptedOrderIds;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &MailRow::id), field("created_at", "createdAt", &MailRow::createdAt),
            field("updated_at", "updatedAt", &MailRow::updatedAt),
            field("deleted_at", "deletedAt", &MailRow::deletedAt),
            field("message_id", "messageId", &MailRow::messageId),
            field("from_name", "fromName", &MailRow::fromName),
            field("from_address", "fromAddress", &MailRow::fromAddress),
            field("subject", "subject", &MailRow::subject),
            field("received_at", "receivedAt", &MailRow::receivedAt),
            field("body", "body", &MailRow::body), field("state", "state", &MailRow::state),
            field("uid_validity", "uidValidity", &MailRow::uidValidity),
            field("uid", "uid", &MailRow::uid),
            field("analysis_state", "analysisState", &MailRow::analysisState),
            field("sent_request", "sentRequest", &MailRow::sentRequest),
            field("analysis", "analysis", &MailRow::analysis),
            field("analyzed_at", "analyzedAt", &MailRow::analyzedAt),
            field("analysis_error", "analysisError", &MailRow::analysisError),
            field("accepted_order_ids", "acceptedOrderIds", &MailRow::acceptedOrderIds));
    }
    bool operator==(const MailRow&) const = default;
};

struct MailsCompanion : CompanionBase<MailsCompanion> {
    static constexpr const char* className = "MailsCompanion";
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
    Value<MailState> state;
    Value<qint64> uidValidity;
    Value<qint64> uid;
    Value<AnalysisState> analysisState;
    Value<std::optional<QString>> sentRequest;
    Value<std::optional<QString>> analysis;
    Value<std::optional<QDateTime>> analyzedAt;
    Value<std::optional<QString>> analysisError;
    Value<std::optional<QString>> acceptedOrderIds;

    // The insert form: every column that is NOT NULL without a default.
    static MailsCompanion insert(const QString& id, const QDateTime& createdAt,
                                 const QDateTime& updatedAt, const QString& fromAddress,
                                 const QString& subject, const QDateTime& receivedAt,
                                 const QString& body, MailState state, qint64 uidValidity,
                                 qint64 uid) {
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
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &MailsCompanion::id),
            field("created_at", "createdAt", &MailsCompanion::createdAt),
            field("updated_at", "updatedAt", &MailsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &MailsCompanion::deletedAt),
            field("message_id", "messageId", &MailsCompanion::messageId),
            field("from_name", "fromName", &MailsCompanion::fromName),
            field("from_address", "fromAddress", &MailsCompanion::fromAddress),
            field("subject", "subject", &MailsCompanion::subject),
            field("received_at", "receivedAt", &MailsCompanion::receivedAt),
            field("body", "body", &MailsCompanion::body),
            field("state", "state", &MailsCompanion::state),
            field("uid_validity", "uidValidity", &MailsCompanion::uidValidity),
            field("uid", "uid", &MailsCompanion::uid),
            field("analysis_state", "analysisState", &MailsCompanion::analysisState),
            field("sent_request", "sentRequest", &MailsCompanion::sentRequest),
            field("analysis", "analysis", &MailsCompanion::analysis),
            field("analyzed_at", "analyzedAt", &MailsCompanion::analyzedAt),
            field("analysis_error", "analysisError", &MailsCompanion::analysisError),
            field("accepted_order_ids", "acceptedOrderIds", &MailsCompanion::acceptedOrderIds));
    }
    bool operator==(const MailsCompanion&) const = default;
};

inline const Table<MailRow, MailsCompanion> mailsTable{&tables::mails};

// Table "orders".
struct OrderRow : RowBase<OrderRow> {
    static constexpr const char* className = "OrderRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString customer;
    QString partName;
    std::optional<QString> drawingNumber;
    qint64 quantity = 0;
    std::optional<QString> material;
    std::optional<QString> dueDate;
    OrderStatus status = OrderStatus::inquiry;
    std::optional<QString> customerId;
    std::optional<QString> partId;
    std::optional<qint64> unitPriceCents;
    std::optional<QString> sourceMailId;
    std::optional<QString> notes;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &OrderRow::id),
            field("created_at", "createdAt", &OrderRow::createdAt),
            field("updated_at", "updatedAt", &OrderRow::updatedAt),
            field("deleted_at", "deletedAt", &OrderRow::deletedAt),
            field("customer", "customer", &OrderRow::customer),
            field("part_name", "partName", &OrderRow::partName),
            field("drawing_number", "drawingNumber", &OrderRow::drawingNumber),
            field("quantity", "quantity", &OrderRow::quantity),
            field("material", "material", &OrderRow::material),
            field("due_date", "dueDate", &OrderRow::dueDate),
            field("status", "status", &OrderRow::status),
            field("customer_id", "customerId", &OrderRow::customerId),
            field("part_id", "partId", &OrderRow::partId),
            field("unit_price_cents", "unitPriceCents", &OrderRow::unitPriceCents),
            field("source_mail_id", "sourceMailId", &OrderRow::sourceMailId),
            field("notes", "notes", &OrderRow::notes));
    }
    bool operator==(const OrderRow&) const = default;
};

struct OrdersCompanion : CompanionBase<OrdersCompanion> {
    static constexpr const char* className = "OrdersCompanion";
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
    Value<OrderStatus> status;
    Value<std::optional<QString>> customerId;
    Value<std::optional<QString>> partId;
    Value<std::optional<qint64>> unitPriceCents;
    Value<std::optional<QString>> sourceMailId;
    Value<std::optional<QString>> notes;

    // The insert form: every column that is NOT NULL without a default.
    static OrdersCompanion insert(const QString& id, const QDateTime& createdAt,
                                  const QDateTime& updatedAt, const QString& customer,
                                  const QString& partName, qint64 quantity, OrderStatus status) {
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
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &OrdersCompanion::id),
            field("created_at", "createdAt", &OrdersCompanion::createdAt),
            field("updated_at", "updatedAt", &OrdersCompanion::updatedAt),
            field("deleted_at", "deletedAt", &OrdersCompanion::deletedAt),
            field("customer", "customer", &OrdersCompanion::customer),
            field("part_name", "partName", &OrdersCompanion::partName),
            field("drawing_number", "drawingNumber", &OrdersCompanion::drawingNumber),
            field("quantity", "quantity", &OrdersCompanion::quantity),
            field("material", "material", &OrdersCompanion::material),
            field("due_date", "dueDate", &OrdersCompanion::dueDate),
            field("status", "status", &OrdersCompanion::status),
            field("customer_id", "customerId", &OrdersCompanion::customerId),
            field("part_id", "partId", &OrdersCompanion::partId),
            field("unit_price_cents", "unitPriceCents", &OrdersCompanion::unitPriceCents),
            field("source_mail_id", "sourceMailId", &OrdersCompanion::sourceMailId),
            field("notes", "notes", &OrdersCompanion::notes));
    }
    bool operator==(const OrdersCompanion&) const = default;
};

inline const Table<OrderRow, OrdersCompanion> ordersTable{&tables::orders};

// Table "customer_contacts".
struct ContactRow : RowBase<ContactRow> {
    static constexpr const char* className = "ContactRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString customerId;
    QString name;
    std::optional<QString> role;
    std::optional<QString> phone;
    std::optional<QString> mobile;
    std::optional<QString> email;

    static constexpr auto fields() {
        return std::make_tuple(field("id", "id", &ContactRow::id),
                               field("created_at", "createdAt", &ContactRow::createdAt),
                               field("updated_at", "updatedAt", &ContactRow::updatedAt),
                               field("deleted_at", "deletedAt", &ContactRow::deletedAt),
                               field("customer_id", "customerId", &ContactRow::customerId),
                               field("name", "name", &ContactRow::name),
                               field("role", "role", &ContactRow::role),
                               field("phone", "phone", &ContactRow::phone),
                               field("mobile", "mobile", &ContactRow::mobile),
                               field("email", "email", &ContactRow::email));
    }
    bool operator==(const ContactRow&) const = default;
};

struct CustomerContactsCompanion : CompanionBase<CustomerContactsCompanion> {
    static constexpr const char* className = "CustomerContactsCompanion";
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
        CustomerContactsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.customerId = customerId;
        c.name = name;
        return c;
    }
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &CustomerContactsCompanion::id),
            field("created_at", "createdAt", &CustomerContactsCompanion::createdAt),
            field("updated_at", "updatedAt", &CustomerContactsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &CustomerContactsCompanion::deletedAt),
            field("customer_id", "customerId", &CustomerContactsCompanion::customerId),
            field("name", "name", &CustomerContactsCompanion::name),
            field("role", "role", &CustomerContactsCompanion::role),
            field("phone", "phone", &CustomerContactsCompanion::phone),
            field("mobile", "mobile", &CustomerContactsCompanion::mobile),
            field("email", "email", &CustomerContactsCompanion::email));
    }
    bool operator==(const CustomerContactsCompanion&) const = default;
};

inline const Table<ContactRow, CustomerContactsCompanion> customerContactsTable{
    &tables::customerContacts};

// Table "nc_programs".
struct NcProgramRow : RowBase<NcProgramRow> {
    static constexpr const char* className = "NcProgramRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString path;
    std::optional<QString> partId;
    bool assignedManually = false;
    std::optional<QString> currentVersionId;
    qint64 fileSize = 0;
    QDateTime fileModifiedAt;
    bool missing = false;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &NcProgramRow::id),
            field("created_at", "createdAt", &NcProgramRow::createdAt),
            field("updated_at", "updatedAt", &NcProgramRow::updatedAt),
            field("deleted_at", "deletedAt", &NcProgramRow::deletedAt),
            field("path", "path", &NcProgramRow::path),
            field("part_id", "partId", &NcProgramRow::partId),
            field("assigned_manually", "assignedManually", &NcProgramRow::assignedManually),
            field("current_version_id", "currentVersionId", &NcProgramRow::currentVersionId),
            field("file_size", "fileSize", &NcProgramRow::fileSize),
            field("file_modified_at", "fileModifiedAt", &NcProgramRow::fileModifiedAt),
            field("missing", "missing", &NcProgramRow::missing));
    }
    bool operator==(const NcProgramRow&) const = default;
};

struct NcProgramsCompanion : CompanionBase<NcProgramsCompanion> {
    static constexpr const char* className = "NcProgramsCompanion";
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
        NcProgramsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.path = path;
        c.fileSize = fileSize;
        c.fileModifiedAt = fileModifiedAt;
        return c;
    }
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &NcProgramsCompanion::id),
            field("created_at", "createdAt", &NcProgramsCompanion::createdAt),
            field("updated_at", "updatedAt", &NcProgramsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &NcProgramsCompanion::deletedAt),
            field("path", "path", &NcProgramsCompanion::path),
            field("part_id", "partId", &NcProgramsCompanion::partId),
            field("assigned_manually", "assignedManually", &NcProgramsCompanion::assignedManually),
            field("current_version_id", "currentVersionId", &NcProgramsCompanion::currentVersionId),
            field("file_size", "fileSize", &NcProgramsCompanion::fileSize),
            field("file_modified_at", "fileModifiedAt", &NcProgramsCompanion::fileModifiedAt),
            field("missing", "missing", &NcProgramsCompanion::missing));
    }
    bool operator==(const NcProgramsCompanion&) const = default;
};

inline const Table<NcProgramRow, NcProgramsCompanion> ncProgramsTable{&tables::ncPrograms};

// Table "nc_versions".
struct NcVersionRow : RowBase<NcVersionRow> {
    static constexpr const char* className = "NcVersionRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString programId;
    QString contentHash;
    qint64 size = 0;
    QDateTime fileModifiedAt;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &NcVersionRow::id),
            field("created_at", "createdAt", &NcVersionRow::createdAt),
            field("updated_at", "updatedAt", &NcVersionRow::updatedAt),
            field("deleted_at", "deletedAt", &NcVersionRow::deletedAt),
            field("program_id", "programId", &NcVersionRow::programId),
            field("content_hash", "contentHash", &NcVersionRow::contentHash),
            field("size", "size", &NcVersionRow::size),
            field("file_modified_at", "fileModifiedAt", &NcVersionRow::fileModifiedAt));
    }
    bool operator==(const NcVersionRow&) const = default;
};

struct NcVersionsCompanion : CompanionBase<NcVersionsCompanion> {
    static constexpr const char* className = "NcVersionsCompanion";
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
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &NcVersionsCompanion::id),
            field("created_at", "createdAt", &NcVersionsCompanion::createdAt),
            field("updated_at", "updatedAt", &NcVersionsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &NcVersionsCompanion::deletedAt),
            field("program_id", "programId", &NcVersionsCompanion::programId),
            field("content_hash", "contentHash", &NcVersionsCompanion::contentHash),
            field("size", "size", &NcVersionsCompanion::size),
            field("file_modified_at", "fileModifiedAt", &NcVersionsCompanion::fileModifiedAt));
    }
    bool operator==(const NcVersionsCompanion&) const = default;
};

inline const Table<NcVersionRow, NcVersionsCompanion> ncVersionsTable{&tables::ncVersions};

// Table "invoice_exports".
struct InvoiceExportRow : RowBase<InvoiceExportRow> {
    static constexpr const char* className = "InvoiceExportRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString orderId;
    QString target;
    std::optional<QString> externalId;

    static constexpr auto fields() {
        return std::make_tuple(field("id", "id", &InvoiceExportRow::id),
                               field("created_at", "createdAt", &InvoiceExportRow::createdAt),
                               field("updated_at", "updatedAt", &InvoiceExportRow::updatedAt),
                               field("deleted_at", "deletedAt", &InvoiceExportRow::deletedAt),
                               field("order_id", "orderId", &InvoiceExportRow::orderId),
                               field("target", "target", &InvoiceExportRow::target),
                               field("external_id", "externalId", &InvoiceExportRow::externalId));
    }
    bool operator==(const InvoiceExportRow&) const = default;
};

struct InvoiceExportsCompanion : CompanionBase<InvoiceExportsCompanion> {
    static constexpr const char* className = "InvoiceExportsCompanion";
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
        InvoiceExportsCompanion c;
        c.id = id;
        c.createdAt = createdAt;
        c.updatedAt = updatedAt;
        c.orderId = orderId;
        c.target = target;
        return c;
    }
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &InvoiceExportsCompanion::id),
            field("created_at", "createdAt", &InvoiceExportsCompanion::createdAt),
            field("updated_at", "updatedAt", &InvoiceExportsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &InvoiceExportsCompanion::deletedAt),
            field("order_id", "orderId", &InvoiceExportsCompanion::orderId),
            field("target", "target", &InvoiceExportsCompanion::target),
            field("external_id", "externalId", &InvoiceExportsCompanion::externalId));
    }
    bool operator==(const InvoiceExportsCompanion&) const = default;
};

inline const Table<InvoiceExportRow, InvoiceExportsCompanion> invoiceExportsTable{
    &tables::invoiceExports};

// Table "mail_attachments".
struct MailAttachmentRow : RowBase<MailAttachmentRow> {
    static constexpr const char* className = "MailAttachmentRow";
    QString id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    QString mailId;
    QString fileName;
    QString mediaType;
    qint64 size = 0;
    QString contentHash;
    std::optional<QString> drawingPages;

    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &MailAttachmentRow::id),
            field("created_at", "createdAt", &MailAttachmentRow::createdAt),
            field("updated_at", "updatedAt", &MailAttachmentRow::updatedAt),
            field("deleted_at", "deletedAt", &MailAttachmentRow::deletedAt),
            field("mail_id", "mailId", &MailAttachmentRow::mailId),
            field("file_name", "fileName", &MailAttachmentRow::fileName),
            field("media_type", "mediaType", &MailAttachmentRow::mediaType),
            field("size", "size", &MailAttachmentRow::size),
            field("content_hash", "contentHash", &MailAttachmentRow::contentHash),
            field("drawing_pages", "drawingPages", &MailAttachmentRow::drawingPages));
    }
    bool operator==(const MailAttachmentRow&) const = default;
};

struct MailAttachmentsCompanion : CompanionBase<MailAttachmentsCompanion> {
    static constexpr const char* className = "MailAttachmentsCompanion";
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
    static constexpr auto fields() {
        return std::make_tuple(
            field("id", "id", &MailAttachmentsCompanion::id),
            field("created_at", "createdAt", &MailAttachmentsCompanion::createdAt),
            field("updated_at", "updatedAt", &MailAttachmentsCompanion::updatedAt),
            field("deleted_at", "deletedAt", &MailAttachmentsCompanion::deletedAt),
            field("mail_id", "mailId", &MailAttachmentsCompanion::mailId),
            field("file_name", "fileName", &MailAttachmentsCompanion::fileName),
            field("media_type", "mediaType", &MailAttachmentsCompanion::mediaType),
            field("size", "size", &MailAttachmentsCompanion::size),
            field("content_hash", "contentHash", &MailAttachmentsCompanion::contentHash),
            field("drawing_pages", "drawingPages", &MailAttachmentsCompanion::drawingPages));
    }
    bool operator==(const MailAttachmentsCompanion&) const = default;
};

inline const Table<MailAttachmentRow, MailAttachmentsCompanion> mailAttachmentsTable{
    &tables::mailAttachments};
// Table "app_meta": no sync columns; read and write it through getMeta / setMeta / deleteMeta.
struct MetaEntry : RowBase<MetaEntry> {
    static constexpr const char* className = "MetaEntry";
    QString key;
    QString value;

    static constexpr auto fields() {
        return std::make_tuple(field("key", "key", &MetaEntry::key),
                               field("value", "value", &MetaEntry::value));
    }
    bool operator==(const MetaEntry&) const = default;
};

struct AppMetaCompanion : CompanionBase<AppMetaCompanion> {
    static constexpr const char* className = "AppMetaCompanion";
    Value<QString> key;
    Value<QString> value;

    static AppMetaCompanion insert(const QString& key, const QString& value) {
        AppMetaCompanion c;
        c.key = key;
        c.value = value;
        return c;
    }
    static constexpr auto fields() {
        return std::make_tuple(field("key", "key", &AppMetaCompanion::key),
                               field("value", "value", &AppMetaCompanion::value));
    }
    bool operator==(const AppMetaCompanion&) const = default;
};

inline const Table<MetaEntry, AppMetaCompanion> appMetaTable{&tables::appMeta};

} // namespace tervix
