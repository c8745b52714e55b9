#include "core/database/schema.h"
#include "support/test_database.h"

using namespace tervix;
using namespace tervix::testing;

namespace {

QString fixture(int version) {
    return QString::fromUtf8(readFile(QStringLiteral(TERVIX_TEST_DATA_DIR) +
                                      QStringLiteral("/database/schema_v%1.sql").arg(version)));
}

class SchemaTest : public DatabaseTest {
protected:
    void loadFixture(int version) {
        const QString sql = fixture(version);
        ASSERT_FALSE(sql.isEmpty());
        RawDatabase raw(file, key);
        raw.exec(sql);
    }

    // Every table has exactly the columns of its description, in order, with type, NULL rule,
    // default and references.
    void expectCurrentSchema() {
        for (const TableInfo* table : tables::all()) {
            const auto columns =
                await(db->select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table->name)));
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
                EXPECT_EQ(row.value(QStringLiteral("dflt_value")).toString(),
                          expected.defaultLiteral)
                    << where;
            }
            QStringList references;
            for (const SqlRow& fk : await(db->select(
                     QStringLiteral("PRAGMA foreign_key_list(\"%1\")").arg(table->name))))
                references.append(fk.value(QStringLiteral("from")).toString() +
                                  QLatin1String("->") +
                                  fk.value(QStringLiteral("table")).toString());
            QStringList expectedReferences;
            for (const ColumnInfo& column : table->columns) {
                if (column.constraint.startsWith(QLatin1String("REFERENCES ")))
                    expectedReferences.append(column.name + QLatin1String("->") +
                                              column.constraint.section(QLatin1Char(' '), 1, 1));
            }
            references.sort();
            expectedReferences.sort();
            EXPECT_EQ(references, expectedReferences) << table->name.toStdString();
        }
        EXPECT_EQ(await(db->select(QStringLiteral("PRAGMA user_version"))).at(0).value(0), 9);
        EXPECT_EQ(await(db->select(QStringLiteral("PRAGMA foreign_keys"))).at(0).value(0), 1);
    }

    QVariant value(const QString& sql) { return await(db->select(sql)).value(0).value(0); }
};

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
    EXPECT_EQ(
        tables::ncPrograms().column(QStringLiteral("missing")).definition(),
        QStringLiteral("\"missing\" INTEGER NOT NULL DEFAULT 0 CHECK (\"missing\" IN (0, 1))"));
    EXPECT_EQ(tables::mails().addColumnStatement(QStringLiteral("analysis_state")),
              QStringLiteral("ALTER TABLE \"mails\" ADD COLUMN \"analysis_state\" TEXT NOT NULL "
                             "DEFAULT 'pending';"));
}

TEST_F(SchemaTest, NewFileHasTheCurrentSchema) {
    open();
    expectCurrentSchema();
}

TEST_F(SchemaTest, EveryOlderVersionReachesNine) {
    for (const int version : {1, 5, 6, 7, 8}) {
        SCOPED_TRACE(version);
        if (db) {
            await(db->close());
            db.reset();
        }
        QFile::remove(file);
        loadFixture(version);
        open();
        expectCurrentSchema();
        // Existing rows stay, under the kept device id.
        EXPECT_EQ(value(QStringLiteral("SELECT value FROM app_meta WHERE key = 'device_id'")),
                  "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
        EXPECT_EQ(value(QStringLiteral("SELECT quantity FROM orders WHERE id = 'o1'")), 20);
        EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM customer_contacts")), 0);
        if (version >= 5) {
            EXPECT_EQ(value(QStringLiteral("SELECT notes FROM customers WHERE id = 'c1'")),
                      "Stammkunde");
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM invoice_exports")), 1);
            EXPECT_EQ(value(QStringLiteral("SELECT unit_price_cents FROM orders")), 1250);
        }
        if (version >= 6) {
            const QString expectedState =
                version == 6 ? QStringLiteral("pending") : QStringLiteral("done");
            EXPECT_EQ(value(QStringLiteral("SELECT analysis_state FROM mails")), expectedState);
            EXPECT_EQ(value(QStringLiteral("SELECT drawing_pages IS NULL FROM mail_attachments")),
                      version == 8 ? 0 : 1);
        }
    }
}

TEST_F(SchemaTest, UpgradeFromOneRunsTheLinkerInsideTheUpgrade) {
    int calls = 0;
    const UnlinkedOrdersLinker linker = [&](SqlConnection& c,
                                            const std::function<QDateTime()>& now) {
        ++calls;
        EXPECT_TRUE(c.inTransaction());
        EXPECT_TRUE(now().isValid());
        // Still the columns of version 2: no price, no notes yet.
        EXPECT_THROW(c.execute(QStringLiteral("SELECT notes FROM orders")), SqlException);
        c.execute(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) "
                                 "VALUES ('k', 'x', 'x', 'Müller GmbH')"));
        c.execute(QStringLiteral("UPDATE orders SET customer_id = 'k'"));
    };
    loadFixture(1);
    open(linker);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM orders WHERE customer_id = 'k'")), 2);
}

TEST_F(SchemaTest, FailedUpgradeKeepsTheOldVersionAndTables) {
    loadFixture(1);
    EXPECT_THROW(open([](SqlConnection&, const std::function<QDateTime()>&) {
                     throw std::runtime_error("Verknüpfen fehlgeschlagen");
                 }),
                 std::runtime_error);
    db.reset();
    {
        RawDatabase raw(file, key);
        EXPECT_EQ(raw.text(QStringLiteral("PRAGMA user_version")), QStringLiteral("1"));
        EXPECT_EQ(
            raw.text(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'customers'")),
            QStringLiteral("0"));
    }
    open();
    expectCurrentSchema();
}

TEST_F(SchemaTest, ForeignKeysAreEnforced) {
    open();
    EXPECT_THROW(await(db->customStatement(QStringLiteral(
                     "INSERT INTO parts (id, created_at, updated_at, customer_id, name) "
                     "VALUES ('p', 'x', 'x', 'niemand', 'Welle')"))),
                 SqlException);
}

} // namespace
