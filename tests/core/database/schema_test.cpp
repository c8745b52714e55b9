/*
 * Checks that the database ends up with one fixed schema, whether the file is new, upgraded from
 * an older version or already current. Two tests compare the generated SQL with literal
 * statements; the others open a real file and ask SQLite what it holds. The upgrade tests first
 * write an old file with a fixture script through RawDatabase, let go of that handle, and then
 * call open(), which brings the file to version 9. expectCurrentSchema() is the shared yardstick,
 * reading SQLite's own catalogue and comparing it with the descriptions in tables::all(). The last
 * two tests cover row order without ORDER BY and the enforcement of references.
 */
#include "core/database/schema.h"
#include "support/test_database.h"

#include <map>
#include <string>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Builds the path from the data directory macro and the number, so version 3 reads
// "/database/schema_v3.sql" below that directory. The macro has to be a string literal, since
// QStringLiteral takes nothing else.
QString fixture(int version) {
    return QString::fromUtf8(readFile(QStringLiteral(TERVIX_TEST_DATA_DIR) +
                                      QStringLiteral("/database/schema_v%1.sql").arg(version)));
}

// The file, its key and the db handle are inherited from DatabaseTest. Raw access and db work on
// the same file, so a test uses them one after the other, not side by side.
class SchemaTest : public DatabaseTest {
protected:
    // Returns void because gtest's ASSERT macros leave the function with a plain return. The
    // script runs through RawDatabase and not through open(), which would upgrade the file before
    // the old tables existed.
    void loadFixture(int version) {
        const QString sql = fixture(version);
        // An empty script would leave a blank file, which open() would then fill as a new database
        // instead of upgrading it.
        ASSERT_FALSE(sql.isEmpty());
        // The local handle goes out of scope with this function, before the caller opens the same
        // file.
        RawDatabase raw(file, key);
        raw.exec(sql);
    }

    // Every table has exactly the columns of its description, in order, with type, NULL rule,
    // default and references.
    void expectCurrentSchema() {
        for (const TableInfo* table : tables::all()) {
            const auto columns =
                await(db->select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table->name)));
            // Has to be an ASSERT: the loop indexes the description with the row number, and a
            // table with surplus columns would run past its end.
            ASSERT_EQ(columns.size(), table->columns.size()) << table->name.toStdString();
            for (int i = 0; i < columns.size(); ++i) {
                const ColumnInfo& expected = table->columns.at(i);
                const SqlRow& row = columns.at(i);
                const std::string where =
                    (table->name + QLatin1Char('.') + expected.name).toStdString();
                EXPECT_EQ(row.value(QStringLiteral("name")).toString(), expected.name) << where;
                EXPECT_EQ(row.value(QStringLiteral("type")).toString(), expected.sqlType) << where;
                EXPECT_EQ(row.value(QStringLiteral("notnull")).toInt(), expected.nullable ? 0 : 1)
                    << where;
                // SQLite returns the default as SQL text, so mails.analysis_state reads 'pending'
                // with its quotes and nc_programs.missing reads 0. A column without a default
                // gives NULL, which toString() turns into an empty string.
                EXPECT_EQ(row.value(QStringLiteral("dflt_value")).toString(),
                          expected.defaultLiteral)
                    << where;
            }
            QStringList references;
            // One row per reference, with the referring column in "from" and the target in
            // "table". An order table yields entries such as "customer_id->customers"; the target
            // column is not compared.
            for (const SqlRow& fk : await(db->select(
                     QStringLiteral("PRAGMA foreign_key_list(\"%1\")").arg(table->name))))
                references.append(fk.value(QStringLiteral("from")).toString() +
                                  QLatin1String("->") +
                                  fk.value(QStringLiteral("table")).toString());
            QStringList expectedReferences;
            for (const ColumnInfo& column : table->columns) {
                // Only constraints with this prefix are references; a CHECK is passed over. The
                // second word is the target table: "REFERENCES customers (id)" split at blanks
                // gives "customers" at index 1.
                if (column.constraint.startsWith(QLatin1String("REFERENCES ")))
                    expectedReferences.append(column.name + QLatin1String("->") +
                                              column.constraint.section(QLatin1Char(' '), 1, 1));
            }
            // SQLite does not list references in declaration order, so both sides are sorted
            // before they are compared.
            references.sort();
            expectedReferences.sort();
            EXPECT_EQ(references, expectedReferences) << table->name.toStdString();
        }
        // Tables only: besides them the file holds nothing but the indexes SQLite keeps for the
        // primary keys (no index, view or trigger of the program's own).
        QStringList tableNames;
        QStringList primaryKeys;
        for (const TableInfo* table : tables::all()) {
            tableNames.append(table->name);
            // A text primary key is backed by an automatic index whose name ends in _1 for the
            // first one of a table, for example sqlite_autoindex_orders_1. A further UNIQUE
            // constraint would add a second such index and fail the comparison below.
            primaryKeys.append(QStringLiteral("index sqlite_autoindex_%1_1").arg(table->name));
        }
        // Sorted here because the queries below sort in SQLite. For these plain ASCII names
        // QStringList and SQLite's binary collation agree on the order, underscores included.
        tableNames.sort();
        primaryKeys.sort();
        EXPECT_EQ(texts(QStringLiteral(
                      "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
                  tableNames.join(u' ').toStdString());
        EXPECT_EQ(texts(QStringLiteral("SELECT type || ' ' || name FROM sqlite_master WHERE type "
                                       "<> 'table' ORDER BY 1")),
                  primaryKeys.join(u' ').toStdString());
        // user_version is stored in the file, whereas foreign_keys belongs to the connection and
        // is off by default in stock SQLite. The second check therefore tells whether this
        // connection has switched enforcement on.
        EXPECT_EQ(await(db->select(QStringLiteral("PRAGMA user_version"))).at(0).value(0), 9);
        EXPECT_EQ(await(db->select(QStringLiteral("PRAGMA foreign_keys"))).at(0).value(0), 1);
    }

    // Gives the first column of the first row, for queries that yield a single value. Without an
    // ORDER BY the first row is whichever SQLite returns first, so callers select by id,
    // aggregate, or rely on what the fixture holds.
    QVariant value(const QString& sql) { return await(db->select(sql)).value(0).value(0); }
    // The first column of every row, joined by blanks.
    std::string texts(const QString& sql) {
        // A NULL becomes an empty entry and no rows give an empty string. The result is a
        // std::string so that gtest prints it readably on a mismatch.
        QStringList found;
        for (const SqlRow& row : await(db->select(sql)))
            found.append(row.value(0).toString());
        return found.join(u' ').toStdString();
    }
};

// Pins each form of generated SQL once: two whole CREATE statements, a single column definition
// and an ADD COLUMN statement. Even a change of spacing or column order fails here, and the
// statement text is what SQLite stores in the file.
TEST_F(SchemaTest, OrdersStatementIsExact) {
    EXPECT_EQ(
        tables::orders().createStatement(),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS \"orders\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT NOT "
            "NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"customer\" TEXT NOT "
            "NULL, \"part_name\" TEXT NOT NULL, \"drawing_number\" TEXT NULL, \"quantity\" "
            "INTEGER NOT NULL, \"material\" TEXT NULL, \"due_date\" TEXT NULL, \"status\" TEXT "
            "NOT NULL, \"customer_id\" TEXT NULL REFERENCES customers (id), \"part_id\" TEXT "
            "NULL REFERENCES parts (id), \"unit_price_cents\" INTEGER NULL, \"source_mail_id\" "
            "TEXT NULL REFERENCES mails (id), \"notes\" TEXT NULL, PRIMARY KEY (\"id\"));"));
    EXPECT_EQ(tables::appMeta().createStatement(),
              QStringLiteral("CREATE TABLE IF NOT EXISTS \"app_meta\" (\"key\" TEXT NOT NULL, "
                             "\"value\" TEXT NOT NULL, PRIMARY KEY (\"key\"));"));
    // A flag column is an INTEGER limited to 0 and 1, and its CHECK has to repeat the column's own
    // name.
    EXPECT_EQ(
        tables::ncPrograms().column(QStringLiteral("missing")).definition(),
        QStringLiteral("\"missing\" INTEGER NOT NULL DEFAULT 0 CHECK (\"missing\" IN (0, 1))"));
    // SQLite refuses to add a NOT NULL column unless it has a default other than NULL. With this
    // one, rows already in the table read 'pending' after the ALTER.
    EXPECT_EQ(tables::mails().addColumnStatement(QStringLiteral("analysis_state")),
              QStringLiteral("ALTER TABLE \"mails\" ADD COLUMN \"analysis_state\" TEXT NOT NULL "
                             "DEFAULT 'pending';"));
}

// Every table's statement, word for word, and the live schema of a new file built from it.
TEST_F(SchemaTest, EveryTableStatementIsExact) {
    // Written out by hand and not derived from the descriptions, so an unintended change to a
    // description shows up as a difference. Any change to a table has to be made here too. Note
    // that nc_programs.current_version_id has no REFERENCES clause, so SQLite does not check it,
    // while nc_versions.program_id does point back to nc_programs.
    const std::map<QString, QString> expected{
        {"customers",
         "CREATE TABLE IF NOT EXISTS \"customers\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT NOT "
         "NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"name\" TEXT NOT NULL, "
         "\"notes\" TEXT NULL, \"customer_number\" TEXT NULL, \"street\" TEXT NULL, "
         "\"postal_code\" TEXT NULL, \"city\" TEXT NULL, \"country\" TEXT NULL, \"phone\" TEXT "
         "NULL, \"email\" TEXT NULL, \"website\" TEXT NULL, \"vat_id\" TEXT NULL, PRIMARY KEY "
         "(\"id\"));"},
        {"parts",
         "CREATE TABLE IF NOT EXISTS \"parts\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT NOT "
         "NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"customer_id\" TEXT NOT "
         "NULL REFERENCES customers (id), \"name\" TEXT NOT NULL, \"drawing_number\" TEXT NULL, "
         "\"material\" TEXT NULL, \"notes\" TEXT NULL, PRIMARY KEY (\"id\"));"},
        {"orders",
         "CREATE TABLE IF NOT EXISTS \"orders\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT NOT "
         "NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"customer\" TEXT NOT "
         "NULL, \"part_name\" TEXT NOT NULL, \"drawing_number\" TEXT NULL, \"quantity\" INTEGER "
         "NOT NULL, \"material\" TEXT NULL, \"due_date\" TEXT NULL, \"status\" TEXT NOT NULL, "
         "\"customer_id\" TEXT NULL REFERENCES customers (id), \"part_id\" TEXT NULL REFERENCES "
         "parts (id), \"unit_price_cents\" INTEGER NULL, \"source_mail_id\" TEXT NULL REFERENCES "
         "mails (id), \"notes\" TEXT NULL, PRIMARY KEY (\"id\"));"},
        {"mails",
         "CREATE TABLE IF NOT EXISTS \"mails\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT NOT "
         "NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"message_id\" TEXT NULL, "
         "\"from_name\" TEXT NULL, \"from_address\" TEXT NOT NULL, \"subject\" TEXT NOT NULL, "
         "\"received_at\" TEXT NOT NULL, \"body\" TEXT NOT NULL, \"state\" TEXT NOT NULL, "
         "\"uid_validity\" INTEGER NOT NULL, \"uid\" INTEGER NOT NULL, \"analysis_state\" TEXT "
         "NOT NULL DEFAULT 'pending', \"sent_request\" TEXT NULL, \"analysis\" TEXT NULL, "
         "\"analyzed_at\" TEXT NULL, \"analysis_error\" TEXT NULL, \"accepted_order_ids\" TEXT "
         "NULL, PRIMARY KEY (\"id\"));"},
        {"mail_attachments",
         "CREATE TABLE IF NOT EXISTS \"mail_attachments\" (\"id\" TEXT NOT NULL, \"created_at\" "
         "TEXT NOT NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"mail_id\" TEXT "
         "NOT NULL REFERENCES mails (id), \"file_name\" TEXT NOT NULL, \"media_type\" TEXT NOT "
         "NULL, \"size\" INTEGER NOT NULL, \"content_hash\" TEXT NOT NULL, \"drawing_pages\" TEXT "
         "NULL, PRIMARY KEY (\"id\"));"},
        {"customer_contacts",
         "CREATE TABLE IF NOT EXISTS \"customer_contacts\" (\"id\" TEXT NOT NULL, \"created_at\" "
         "TEXT NOT NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"customer_id\" "
         "TEXT NOT NULL REFERENCES customers (id), \"name\" TEXT NOT NULL, \"role\" TEXT NULL, "
         "\"phone\" TEXT NULL, \"mobile\" TEXT NULL, \"email\" TEXT NULL, PRIMARY KEY (\"id\"));"},
        {"invoice_exports",
         "CREATE TABLE IF NOT EXISTS \"invoice_exports\" (\"id\" TEXT NOT NULL, \"created_at\" "
         "TEXT NOT NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"order_id\" "
         "TEXT NOT NULL REFERENCES orders (id), \"target\" TEXT NOT NULL, \"external_id\" TEXT "
         "NULL, PRIMARY KEY (\"id\"));"},
        {"attachments",
         "CREATE TABLE IF NOT EXISTS \"attachments\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT "
         "NOT NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"part_id\" TEXT NOT "
         "NULL REFERENCES parts (id), \"kind\" TEXT NOT NULL, \"file_name\" TEXT NOT NULL, "
         "\"size\" INTEGER NOT NULL, \"content_hash\" TEXT NOT NULL, PRIMARY KEY (\"id\"));"},
        {"nc_programs",
         "CREATE TABLE IF NOT EXISTS \"nc_programs\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT "
         "NOT NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"path\" TEXT NOT "
         "NULL, \"part_id\" TEXT NULL REFERENCES parts (id), \"assigned_manually\" INTEGER NOT "
         "NULL DEFAULT 0 CHECK (\"assigned_manually\" IN (0, 1)), \"current_version_id\" TEXT "
         "NULL, \"file_size\" INTEGER NOT NULL, \"file_modified_at\" TEXT NOT NULL, \"missing\" "
         "INTEGER NOT NULL DEFAULT 0 CHECK (\"missing\" IN (0, 1)), PRIMARY KEY (\"id\"));"},
        {"nc_versions",
         "CREATE TABLE IF NOT EXISTS \"nc_versions\" (\"id\" TEXT NOT NULL, \"created_at\" TEXT "
         "NOT NULL, \"updated_at\" TEXT NOT NULL, \"deleted_at\" TEXT NULL, \"program_id\" TEXT "
         "NOT NULL REFERENCES nc_programs (id), \"content_hash\" TEXT NOT NULL, \"size\" INTEGER "
         "NOT NULL, \"file_modified_at\" TEXT NOT NULL, PRIMARY KEY (\"id\"));"},
        {"app_meta",
         "CREATE TABLE IF NOT EXISTS \"app_meta\" (\"key\" TEXT NOT NULL, \"value\" TEXT NOT "
         "NULL, PRIMARY KEY (\"key\"));"},
    };
    // Together with the lookup of each name below, equal sizes show that both sides hold the same
    // tables; a statement listed only here would otherwise go unnoticed.
    ASSERT_EQ(tables::all().size(), expected.size());
    open();
    for (const TableInfo* table : tables::all()) {
        const auto it = expected.find(table->name);
        ASSERT_NE(it, expected.end()) << table->name.toStdString();
        EXPECT_EQ(table->createStatement(), it->second) << table->name.toStdString();
        // SQLite leaves IF NOT EXISTS out of the text it keeps in sqlite_master, so it is cut from
        // the expectation as well. The rest must match to the character.
        QString stored = it->second;
        stored.replace(QStringLiteral(" IF NOT EXISTS"), QString());
        stored.chop(1); // SQLite keeps the statement without its semicolon
        EXPECT_EQ(value(QStringLiteral(
                            "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                            .arg(table->name))
                      .toString(),
                  stored);
    }
}

// No fixture is loaded, so open() has to build the whole schema itself instead of upgrading.
TEST_F(SchemaTest, NewFileHasTheCurrentSchema) {
    open();
    expectCurrentSchema();
}

TEST_F(SchemaTest, EveryOlderVersionReachesNine) {
    for (const int version : {1, 2, 3, 4, 5, 6, 7, 8}) {
        // Adds the starting version to each failure message, including those raised inside
        // expectCurrentSchema().
        SCOPED_TRACE(version);
        // Nothing is open in the first round. In later rounds the previous database must be closed
        // and released before its file is deleted and rewritten.
        if (db) {
            await(db->close());
            db.reset();
        }
        // The next script has to start from a missing file, or its tables would meet those of the
        // round before. In the first round there may be nothing to delete, and the result is
        // ignored.
        QFile::remove(file);
        loadFixture(version);
        open();
        expectCurrentSchema();
        // Existing rows stay, under the kept device id.
        EXPECT_EQ(value(QStringLiteral("SELECT value FROM app_meta WHERE key = 'device_id'")),
                  "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
        EXPECT_EQ(value(QStringLiteral("SELECT quantity FROM orders WHERE id = 'o1'")), 20);
        // The upgrade creates the contacts table but puts nothing into it, whichever version it
        // starts from.
        EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM customer_contacts")), 0);
        // From version 2 on the fixture itself links order o1 to part p1, and that link has to
        // survive. Linking the orders of a version 1 file is the subject of the linker test below.
        if (version >= 2) {
            EXPECT_EQ(value(QStringLiteral("SELECT part_id FROM orders WHERE id = 'o1'")), "p1");
        }
        if (version >= 3) {
            // The condition groups as (version == 3 || version == 4) ? 1 : 0. Files of versions 3
            // and 4 keep their one attachment; those from 5 to 8 come out with none.
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM attachments")),
                      version == 3 || version == 4 ? 1 : 0);
        }
        if (version == 4) {
            EXPECT_EQ(value(QStringLiteral("SELECT program_id FROM nc_versions WHERE id = 'v1'")),
                      "n1");
        }
        if (version >= 2 && version <= 4) {
            // Earlier rows keep their values; the columns of later versions start empty.
            EXPECT_EQ(value(QStringLiteral("SELECT notes FROM customers WHERE id = 'c1'")),
                      "Stammkunde");
            // IS NULL is evaluated by SQLite, so 1 means that the price is NULL and not merely
            // zero, which toInt() could not tell apart.
            EXPECT_EQ(value(QStringLiteral(
                          "SELECT unit_price_cents IS NULL FROM orders WHERE id = 'o1'")),
                      1);
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM invoice_exports")), 0);
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM mails")), 0);
        }
        // These files already bring an invoice export and a price of 1250 cents, so here the
        // values have to be carried over instead of starting empty.
        if (version >= 5) {
            EXPECT_EQ(value(QStringLiteral("SELECT notes FROM customers WHERE id = 'c1'")),
                      "Stammkunde");
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM invoice_exports")), 1);
            EXPECT_EQ(value(QStringLiteral("SELECT unit_price_cents FROM orders")), 1250);
        }
        if (version >= 6) {
            // A version 6 mail ends up with 'pending', the same word as the column's default,
            // while versions 7 and 8 keep their stored 'done'.
            const QString expectedState =
                version == 6 ? QStringLiteral("pending") : QStringLiteral("done");
            EXPECT_EQ(value(QStringLiteral("SELECT analysis_state FROM mails")), expectedState);
            // Only the version 8 file brings a value for drawing_pages, so IS NULL gives 0 there;
            // files of versions 6 and 7 give 1.
            EXPECT_EQ(value(QStringLiteral("SELECT drawing_pages IS NULL FROM mail_attachments")),
                      version == 8 ? 0 : 1);
        }
    }
}

// The linker is a callback that open() runs during an upgrade from version 1. It gets the
// upgrade's own connection and a clock, and what it writes is committed or rolled back together
// with the schema steps.
TEST_F(SchemaTest, UpgradeFromOneRunsTheLinkerInsideTheUpgrade) {
    int calls = 0;
    const UnlinkedOrdersLinker linker = [&](SqlConnection& c,
                                            const std::function<QDateTime()>& now) {
        // Counted so that the test can show exactly one call, neither skipped nor repeated by a
        // later upgrade step.
        ++calls;
        EXPECT_TRUE(c.inTransaction());
        EXPECT_TRUE(now().isValid());
        // Still the columns of version 2: no price, no notes yet.
        EXPECT_THROW(c.execute(QStringLiteral("SELECT notes FROM orders")), SqlException);
        // The SELECT above fails on an unknown column without ending the transaction, so these
        // writes still belong to the upgrade. The customer is inserted first so that the orders
        // refer to an existing row.
        c.execute(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) "
                                 "VALUES ('k', 'x', 'x', 'Müller GmbH')"));
        c.execute(QStringLiteral("UPDATE orders SET customer_id = 'k'"));
    };
    loadFixture(1);
    open(linker);
    EXPECT_EQ(calls, 1);
    // The UPDATE has no condition, so both orders of the fixture are linked, and the links must
    // outlast the remaining steps up to version 9.
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM orders WHERE customer_id = 'k'")), 2);
}

TEST_F(SchemaTest, FailedUpgradeKeepsTheOldVersionAndTables) {
    loadFixture(1);
    // The linker's exception must leave open() with its own type; wrapping it in a database error
    // would fail this expectation.
    EXPECT_THROW(open([](SqlConnection&, const std::function<QDateTime()>&) {
                     throw std::runtime_error("Verknüpfen fehlgeschlagen");
                 }),
                 std::runtime_error);
    // Lets go of whatever the failed open() left behind before the file is read through another
    // handle.
    db.reset();
    {
        RawDatabase raw(file, key);
        // The linker of the test above inserts into customers, so that table exists by the time a
        // linker runs. Finding version 1 and no such table therefore shows that the creation was
        // rolled back too; in SQLite both CREATE TABLE and user_version take part in the
        // transaction.
        EXPECT_EQ(raw.text(QStringLiteral("PRAGMA user_version")), QStringLiteral("1"));
        EXPECT_EQ(
            raw.text(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'customers'")),
            QStringLiteral("0"));
    }
    // The failure leaves a file that can still be upgraded: a second open() without the throwing
    // linker reaches the current schema.
    open();
    expectCurrentSchema();
}

// Earlier builds of the program added two read indexes at version 9; opening such a file leaves
// it with the tables alone, and a file without them is not changed at all.
TEST_F(SchemaTest, OpeningDropsTheReadIndexesOfEarlierBuilds) {
    open();
    close();
    {
        RawDatabase raw(file, key);
        // Added behind the program's back to a file that already stands at version 9. No version
        // step applies to it, so open() has to remove the indexes independently of the upgrade.
        raw.exec(QStringLiteral("CREATE INDEX orders_board ON orders (status, due_date) WHERE "
                                "deleted_at IS NULL AND status IS NOT NULL;"
                                "CREATE INDEX mails_open ON mails (state) WHERE deleted_at IS "
                                "NULL AND state IS NOT NULL;"));
    }
    open();
    expectCurrentSchema();
    // SQLite raises schema_version with each change to the schema. An equal value after another
    // close and open shows that nothing was created or dropped, not even something dropped and put
    // back.
    const QVariant schemaCookie = value(QStringLiteral("PRAGMA schema_version"));
    close();
    open();
    expectCurrentSchema();
    EXPECT_EQ(value(QStringLiteral("PRAGMA schema_version")), schemaCookie);
}

// A phone reads with its own SQL; a read that asks for no order gets the rows in the table's
// storage order, whatever their values.
TEST_F(SchemaTest, ReadsWithoutAnOrderGiveTheStorageOrder) {
    open();
    const QString at = QStringLiteral("2025-01-01T10:00:00.000Z");
    // Later rows have earlier due dates and come first in the state order.
    for (int i = 0; i < 6; ++i) {
        // Row r0 is a quote due on 2025-03-20, r1 an inquiry due on 2025-03-19, and so on down to
        // r5 on 2025-03-15. Storage order is r0 to r5, whereas an index on status and due date
        // would give r5 r3 r1 r4 r2 r0.
        const QString id = QStringLiteral("r%1").arg(i);
        await(db->customStatement(
            QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, part_name, "
                           "quantity, status, due_date) VALUES (?, ?, ?, 'K', 'T', 1, ?, ?)"),
            {id, at, at, i % 2 == 0 ? QStringLiteral("quote") : QStringLiteral("inquiry"),
             QStringLiteral("2025-03-%1").arg(20 - i)}));
        await(db->customStatement(
            QStringLiteral("INSERT INTO mails (id, created_at, updated_at, from_address, subject, "
                           "received_at, body, state, uid_validity, uid) VALUES (?, ?, ?, "
                           "'a@b.de', 'S', ?, 'B', ?, 1, ?)"),
            {id, at, at, at, i % 2 == 0 ? QStringLiteral("open") : QStringLiteral("done"), i}));
    }
    // An equality, an IN list and a range for each table, the conditions that an index on status
    // or state could serve and so reorder.
    for (const char* sql :
         {"SELECT id FROM orders WHERE deleted_at IS NULL AND status = 'quote'",
          "SELECT * FROM orders WHERE deleted_at IS NULL AND status IN ('quote', 'inquiry')",
          "SELECT id, due_date FROM orders WHERE deleted_at IS NULL AND status > 'a'",
          "SELECT id FROM mails WHERE deleted_at IS NULL AND state = 'open'",
          "SELECT * FROM mails WHERE deleted_at IS NULL AND state IN ('open', 'done')",
          "SELECT id, state FROM mails WHERE deleted_at IS NULL AND state > 'a'"}) {
        const QString query = QString::fromLatin1(sql);
        // Takes the text after " FROM " up to the next blank, then the text after " WHERE ". This
        // works because each statement contains both words once; the first gives "orders" and
        // "deleted_at IS NULL AND status = 'quote'".
        const QString table = query.section(QStringLiteral(" FROM "), 1).section(u' ', 0, 0);
        const QString where = query.section(QStringLiteral(" WHERE "), 1);
        // The reference result: the same condition with an explicit rowid order. The first
        // statement gives "r0 r2 r4".
        const std::string inStorageOrder =
            texts(QStringLiteral("SELECT id FROM %1 WHERE %2 ORDER BY rowid").arg(table, where));
        // Two empty results would be equal and prove nothing.
        ASSERT_FALSE(inStorageOrder.empty());
        // The statement is run unchanged through forEach() while an OutsideStatements object is
        // alive, unlike the reference above, which goes through select().
        const std::string read = await(db->run([query](SqlConnection& c) {
            SqlConnection::OutsideStatements outside(c);
            QStringList ids;
            c.forEach(query, {}, [&](const SqlCursor& row) {
                // The column is looked up by name, so one callback serves both SELECT id and
                // SELECT *.
                ids.append(row.text(row.indexOf(QStringLiteral("id"))));
            });
            return ids.join(u' ').toStdString();
        }));
        EXPECT_EQ(read, inStorageOrder) << sql;
    }
}

// expectCurrentSchema() only reads the setting; here SQLite has to reject a real row, because no
// customer has the id 'niemand'.
TEST_F(SchemaTest, ForeignKeysAreEnforced) {
    open();
    EXPECT_THROW(await(db->customStatement(QStringLiteral(
                     "INSERT INTO parts (id, created_at, updated_at, customer_id, name) "
                     "VALUES ('p', 'x', 'x', 'niemand', 'Welle')"))),
                 SqlException);
}

} // namespace
