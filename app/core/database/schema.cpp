/*
 * Holds the table definitions as data and uses them to bring a database file to the current schema
 * version. Each table function returns one static TableInfo; apart from app_meta, its columns are
 * the shared sync columns followed by the table's own. prepareSchema reads the stored version,
 * then creates every table in all() or runs the steps an older file still needs, and finally drops
 * leftover indexes. Both paths take their SQL from the same present definitions, so a step that
 * creates a table creates it with today's columns. Later steps therefore add columns only to files
 * whose table is older than those columns.
 */
#include "core/database/schema.h"

#include "core/clock.h"
#include "core/database/database_errors.h"
#include "core/database/meta_values.h"
#include "core/database/sql_connection.h"
#include "core/uuid_v7.h"

#include <QStringList>

namespace tervix {

namespace tables {

using namespace columns;

namespace {
// The shared columns come first, so a table's own columns follow them in every new file. Appending
// changes only this local list, not the one sync() works from.
QList<ColumnInfo> withSync(std::initializer_list<ColumnInfo> own) {
    QList<ColumnInfo> all = sync();
    for (const ColumnInfo& column : own)
        all.append(column);
    return all;
}
// Gives the foreign key clause onto a table's id: ref("parts") yields REFERENCES parts (id). The
// name is not compared with all(), and SQLite's CREATE TABLE does not check that the parent
// exists, so a misspelt name shows up only once rows are written.
QString ref(const char* table) {
    return QStringLiteral("REFERENCES %1 (id)").arg(QLatin1String(table));
}
} // namespace

// The static is built at the first call and lives until the program ends, so the reference, and
// the pointer kept in all(), stay valid; the other table functions work the same way. The columns
// from customer_number to vat_id are named again in upgradeSchema for files of versions 2 to 8. A
// column added here without such a step would be missing in older files.
const TableInfo& customers() {
    static const TableInfo info{
        QStringLiteral("customers"),
        withSync({text(QStringLiteral("name"), QStringLiteral("name")),
                  text(QStringLiteral("notes"), QStringLiteral("notes"), true),
                  text(QStringLiteral("customer_number"), QStringLiteral("customerNumber"), true),
                  text(QStringLiteral("street"), QStringLiteral("street"), true),
                  text(QStringLiteral("postal_code"), QStringLiteral("postalCode"), true),
                  text(QStringLiteral("city"), QStringLiteral("city"), true),
                  text(QStringLiteral("country"), QStringLiteral("country"), true),
                  text(QStringLiteral("phone"), QStringLiteral("phone"), true),
                  text(QStringLiteral("email"), QStringLiteral("email"), true),
                  text(QStringLiteral("website"), QStringLiteral("website"), true),
                  text(QStringLiteral("vat_id"), QStringLiteral("vatId"), true)})};
    return info;
}

// With foreign keys on, the customer's row must exist by the time a part that names it is written.
const TableInfo& parts() {
    static const TableInfo info{
        QStringLiteral("parts"),
        withSync({text(QStringLiteral("customer_id"), QStringLiteral("customerId"), false,
                       ref("customers")),
                  text(QStringLiteral("name"), QStringLiteral("name")),
                  text(QStringLiteral("drawing_number"), QStringLiteral("drawingNumber"), true),
                  text(QStringLiteral("material"), QStringLiteral("material"), true),
                  text(QStringLiteral("notes"), QStringLiteral("notes"), true)})};
    return info;
}

// The columns from analysis_state to accepted_order_ids are younger than the table. A version 6
// file has the table without them and gets them from upgradeSchema.
const TableInfo& mails() {
    static const TableInfo info{
        QStringLiteral("mails"),
        withSync({text(QStringLiteral("message_id"), QStringLiteral("messageId"), true),
                  text(QStringLiteral("from_name"), QStringLiteral("fromName"), true),
                  text(QStringLiteral("from_address"), QStringLiteral("fromAddress")),
                  text(QStringLiteral("subject"), QStringLiteral("subject")),
                  dateTime(QStringLiteral("received_at"), QStringLiteral("receivedAt")),
                  text(QStringLiteral("body"), QStringLiteral("body")),
                  enumeration(QStringLiteral("state"), QStringLiteral("state")),
                  integer(QStringLiteral("uid_validity"), QStringLiteral("uidValidity")),
                  integer(QStringLiteral("uid"), QStringLiteral("uid")),
                  enumeration(QStringLiteral("analysis_state"), QStringLiteral("analysisState"),
                              QStringLiteral("pending")),
                  text(QStringLiteral("sent_request"), QStringLiteral("sentRequest"), true),
                  text(QStringLiteral("analysis"), QStringLiteral("analysis"), true),
                  dateTime(QStringLiteral("analyzed_at"), QStringLiteral("analyzedAt"), true),
                  text(QStringLiteral("analysis_error"), QStringLiteral("analysisError"), true),
                  text(QStringLiteral("accepted_order_ids"), QStringLiteral("acceptedOrderIds"),
                       true)})};
    return info;
}

// No upgrade step creates this table, so a version 1 file must already have it; the columns from
// customer_id to notes reach it one step at a time. SQLite puts an added column at the end of the
// table, so these stand here in the order in which the steps add them. That gives new and upgraded
// files the same order for them.
const TableInfo& orders() {
    static const TableInfo info{
        QStringLiteral("orders"),
        withSync(
            {text(QStringLiteral("customer"), QStringLiteral("customer")),
             text(QStringLiteral("part_name"), QStringLiteral("partName")),
             text(QStringLiteral("drawing_number"), QStringLiteral("drawingNumber"), true),
             integer(QStringLiteral("quantity"), QStringLiteral("quantity")),
             text(QStringLiteral("material"), QStringLiteral("material"), true),
             text(QStringLiteral("due_date"), QStringLiteral("dueDate"), true),
             enumeration(QStringLiteral("status"), QStringLiteral("status")),
             text(QStringLiteral("customer_id"), QStringLiteral("customerId"), true,
                  ref("customers")),
             text(QStringLiteral("part_id"), QStringLiteral("partId"), true, ref("parts")),
             integer(QStringLiteral("unit_price_cents"), QStringLiteral("unitPriceCents"), true),
             text(QStringLiteral("source_mail_id"), QStringLiteral("sourceMailId"), true,
                  ref("mails")),
             text(QStringLiteral("notes"), QStringLiteral("notes"), true)})};
    return info;
}

const TableInfo& customerContacts() {
    static const TableInfo info{
        QStringLiteral("customer_contacts"),
        withSync({text(QStringLiteral("customer_id"), QStringLiteral("customerId"), false,
                       ref("customers")),
                  text(QStringLiteral("name"), QStringLiteral("name")),
                  text(QStringLiteral("role"), QStringLiteral("role"), true),
                  text(QStringLiteral("phone"), QStringLiteral("phone"), true),
                  text(QStringLiteral("mobile"), QStringLiteral("mobile"), true),
                  text(QStringLiteral("email"), QStringLiteral("email"), true)})};
    return info;
}

// The content_hash and size describe the file's content, while part_id ties the row to a part that
// must exist.
const TableInfo& attachments() {
    static const TableInfo info{
        QStringLiteral("attachments"),
        withSync({text(QStringLiteral("part_id"), QStringLiteral("partId"), false, ref("parts")),
                  enumeration(QStringLiteral("kind"), QStringLiteral("kind")),
                  text(QStringLiteral("file_name"), QStringLiteral("fileName")),
                  integer(QStringLiteral("size"), QStringLiteral("size")),
                  text(QStringLiteral("content_hash"), QStringLiteral("contentHash"))})};
    return info;
}

// part_id carries a foreign key but current_version_id is plain text. nc_versions already refers
// to this table, so a constraint here would make the two tables depend on each other; the database
// does not check that the named version exists.
const TableInfo& ncPrograms() {
    static const TableInfo info{
        QStringLiteral("nc_programs"),
        withSync(
            {text(QStringLiteral("path"), QStringLiteral("path")),
             text(QStringLiteral("part_id"), QStringLiteral("partId"), true, ref("parts")),
             boolean(QStringLiteral("assigned_manually"), QStringLiteral("assignedManually"),
                     false),
             text(QStringLiteral("current_version_id"), QStringLiteral("currentVersionId"), true),
             integer(QStringLiteral("file_size"), QStringLiteral("fileSize")),
             dateTime(QStringLiteral("file_modified_at"), QStringLiteral("fileModifiedAt")),
             boolean(QStringLiteral("missing"), QStringLiteral("missing"), false)})};
    return info;
}

const TableInfo& ncVersions() {
    static const TableInfo info{
        QStringLiteral("nc_versions"),
        withSync({text(QStringLiteral("program_id"), QStringLiteral("programId"), false,
                       ref("nc_programs")),
                  text(QStringLiteral("content_hash"), QStringLiteral("contentHash")),
                  integer(QStringLiteral("size"), QStringLiteral("size")),
                  dateTime(QStringLiteral("file_modified_at"), QStringLiteral("fileModifiedAt"))})};
    return info;
}

const TableInfo& invoiceExports() {
    static const TableInfo info{
        QStringLiteral("invoice_exports"),
        withSync({text(QStringLiteral("order_id"), QStringLiteral("orderId"), false, ref("orders")),
                  text(QStringLiteral("target"), QStringLiteral("target")),
                  text(QStringLiteral("external_id"), QStringLiteral("externalId"), true)})};
    return info;
}

// drawing_pages is the youngest column: files of versions 6 and 7 have the table without it and
// get it by a separate step.
const TableInfo& mailAttachments() {
    static const TableInfo info{
        QStringLiteral("mail_attachments"),
        withSync({text(QStringLiteral("mail_id"), QStringLiteral("mailId"), false, ref("mails")),
                  text(QStringLiteral("file_name"), QStringLiteral("fileName")),
                  text(QStringLiteral("media_type"), QStringLiteral("mediaType")),
                  integer(QStringLiteral("size"), QStringLiteral("size")),
                  text(QStringLiteral("content_hash"), QStringLiteral("contentHash")),
                  text(QStringLiteral("drawing_pages"), QStringLiteral("drawingPages"), true)})};
    return info;
}

// Built without withSync, so it has none of the shared columns and names its own key column in the
// third field. No upgrade step creates it, so every file from version 1 on has to contain it.
const TableInfo& appMeta() {
    static const TableInfo info{QStringLiteral("app_meta"),
                                {text(QStringLiteral("key"), QStringLiteral("key")),
                                 text(QStringLiteral("value"), QStringLiteral("value"))},
                                QStringLiteral("key")};
    return info;
}

// A table stands after the tables it refers to: customers before parts, both and mails before
// orders, nc_programs before nc_versions. Keep that order when adding one, since createSchema
// walks the list from front to back.
const QList<const TableInfo*>& all() {
    static const QList<const TableInfo*> list{
        &customers(),        &parts(),           &mails(),      &orders(),
        &customerContacts(), &attachments(),     &ncPrograms(), &ncVersions(),
        &invoiceExports(),   &mailAttachments(), &appMeta()};
    return list;
}

} // namespace tables

namespace {

void create(SqlConnection& connection, const TableInfo& table) {
    connection.execute(table.createStatement());
}

// Only names are passed; the rest of each column's definition comes from the table's TableInfo, so
// a name must be listed there. SQLite sets limits on such a column: NOT NULL needs a default other
// than NULL, and a REFERENCES column must default to NULL while foreign keys are on, as they are
// during the upgrade.
void add(SqlConnection& connection, const TableInfo& table,
         std::initializer_list<const char*> names) {
    for (const char* name : names)
        connection.execute(table.addColumnStatement(QLatin1String(name)));
}

void createSchema(SqlConnection& connection) {
    for (const TableInfo* table : tables::all())
        create(connection, *table);
    // Written after the loop, when all tables exist. Only a new file gets its id here; an upgrade
    // leaves the stored one as it is.
    writeMeta(connection, QStringLiteral("device_id"), newUuidV7());
}

// The steps run in ascending order, and each tests the version the file started from, not the one
// reached so far. From version 7, for example, the file gets drawing_pages, the orders' notes,
// customer_contacts and the newer customer columns; every earlier step is skipped.
void upgradeSchema(SqlConnection& connection, int from, const UnlinkedOrdersLinker& linker) {
    if (from < 2) {
        // The parents are created before orders gets its columns that refer to them. Both tables
        // get their present columns at once, which is why the last step leaves out version 1.
        create(connection, tables::customers());
        create(connection, tables::parts());
        add(connection, tables::orders(), {"customer_id", "part_id"});
        // The linker needs customer_id and part_id, so it runs after they were added, and it runs
        // before the later steps touch orders. An empty function would throw when called, hence
        // the test.
        if (linker)
            linker(connection, [] { return systemTime(); });
    }
    if (from < 3)
        create(connection, tables::attachments());
    if (from < 4) {
        // nc_versions refers to nc_programs, so the programs come first.
        create(connection, tables::ncPrograms());
        create(connection, tables::ncVersions());
    }
    if (from < 5) {
        add(connection, tables::orders(), {"unit_price_cents"});
        create(connection, tables::invoiceExports());
    }
    if (from < 6) {
        // mails is created first because mail_attachments refers to it, as does the source_mail_id
        // that a later step adds to orders. Both tables are complete after this, including the
        // analysis columns and drawing_pages.
        create(connection, tables::mails());
        create(connection, tables::mailAttachments());
    }
    // Tests for exactly 6: a file below 6 has just received mails with these columns, and a
    // version 7 file has them already. Adding a column twice is an error in SQLite and would undo
    // the whole upgrade.
    if (from == 6)
        add(connection, tables::mails(),
            {"analysis_state", "sent_request", "analysis", "analyzed_at", "analysis_error",
             "accepted_order_ids"});
    if (from < 7)
        add(connection, tables::orders(), {"source_mail_id"});
    // Versions 6 and 7 have mail_attachments without this column. Below 6 the table was just
    // created with it.
    if (from == 6 || from == 7)
        add(connection, tables::mailAttachments(), {"drawing_pages"});
    // Every older file passes through here, as the version is 8 or less whenever an upgrade runs.
    if (from < 9) {
        add(connection, tables::orders(), {"notes"});
        create(connection, tables::customerContacts());
    }
    // Leaves out version 1, whose customers table was created above with these columns already in
    // it.
    if (from >= 2 && from <= 8)
        add(connection, tables::customers(),
            {"customer_number", "street", "postal_code", "city", "country", "phone", "email",
             "website", "vat_id"});
}

// Phones read these tables with their own SQL and expect a table's rows in its storage order
// when they ask for no order, so the schema holds tables only. Earlier builds of this program
// added two read indexes to every file they opened (at the same schema version); opening such a
// file drops them again. A file without them is left untouched. A file that cannot be changed
// now (a full disk) opens with them and loses them at a later opening.
void dropReadIndexes(SqlConnection& connection) {
    static const QStringList kEarlierIndexes{QStringLiteral("orders_board"),
                                             QStringLiteral("mails_open")};
    try {
        // The query for each name comes first so that a file without the indexes is not written
        // to. The name is bound as a value in the query but must be put into the text of the DROP,
        // since SQL takes no bound identifiers. Both names share one try block: if the first drop
        // fails, the second also waits for a later opening.
        for (const QString& name : kEarlierIndexes) {
            if (connection.selectValue(
                    QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"),
                    {name}))
                connection.execute(QStringLiteral("DROP INDEX IF EXISTS \"%1\"").arg(name));
        }
    } catch (const SqlException&) {
    }
}

} // namespace

// The default is an empty function, which upgradeSchema recognises and skips.
const Provider<UnlinkedOrdersLinker>
    unlinkedOrdersLinkerProvider(QStringLiteral("unlinkedOrdersLinkerProvider"),
                                 [](Ref&) { return UnlinkedOrdersLinker(); });

void prepareSchema(SqlConnection& connection, const UnlinkedOrdersLinker& linker) {
    // The version is checked before anything is changed, so a refused file stays as it was.
    // Negative numbers are refused too, as no step could start from them.
    const int stored = connection.userVersion();
    if (stored > currentSchemaVersion || stored < 0)
        throw DatabaseStateException(
            QStringLiteral("Die Datenbank stammt aus einer neueren Programmversion (Schemaversion "
                           "%1) und kann mit dieser Version nicht geöffnet werden. Bitte die "
                           "neueste Version des Programms installieren.")
                .arg(stored));
    // Takes effect only outside a transaction, so it comes before the upgrade's transaction.
    connection.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (stored != currentSchemaVersion) {
        connection.transaction([&](SqlConnection& c) {
            // SQLite reports 0 for a file whose version was never set, so 0 stands for a new,
            // empty file.
            if (stored == 0)
                createSchema(c);
            else
                upgradeSchema(c, stored, linker);
            // The version is written in the same transaction as the tables. If a step throws, both
            // go back together and the next opening starts again from the old version.
            c.setUserVersion(currentSchemaVersion);
        });
    }
    // Runs even when the version was already current, because the indexes were added without a
    // change of version. It stands outside the transaction above, so a failed drop cannot undo a
    // finished upgrade.
    dropReadIndexes(connection);
}

} // namespace tervix
