/*
 * Builds an encrypted database file from the version 1 schema script, opens it through
 * openEncryptedDatabase with linkUnlinkedOrders, and reads the linked rows back with a join.
 */
#include "core/database/database_key.h"
#include "features/orders/data/order_operations.h"
#include "support/test_database.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// A database left by version 1 of the program (orders only) gets its orders linked to new
// archive customers and parts when it is opened with the orders feature's linker.
TEST(UpgradeLinkingTest, OrdersOfVersionOneAreLinkedOnOpen) {
    TemporaryFolder dir;
    const QString file = dir.filePath(QStringLiteral("daten.db"));
    // Writes the file and also goes into the secret store below; with two different keys the
    // second opening could not read the file.
    const QByteArray key(32, '\x2a');
    QFile fixture(QStringLiteral(TERVIX_TEST_DATA_DIR "/database/schema_v1.sql"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        // Comes before the script, so that what the script writes is already encrypted.
        unlockDatabase(raw, hexKey(key));
        ASSERT_EQ(sqlite3_exec(raw, fixture.readAll().constData(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The raw connection ends before the program's own opening takes over the file.
        sqlite3_close(raw);
    }
    auto store = std::make_shared<tervix::testing::InMemorySecretStore>();
    store->values.insert(QStringLiteral("database-key"), key);
    auto db = await(openEncryptedDatabase(file, store, orderSql::linkUnlinkedOrders));

    // Inner joins drop an order without a customer or part, so two rows mean that both orders were
    // linked.
    const SqlRows rows = await(db->select(QStringLiteral(
        "SELECT o.id, o.customer_id, o.updated_at, c.name, p.name, p.drawing_number, p.material "
        "FROM orders o JOIN customers c ON c.id = o.customer_id JOIN parts p ON p.id = o.part_id "
        "ORDER BY o.id")));
    ASSERT_EQ(rows.size(), 2);
    // Both orders resolve to one customer row instead of a duplicate each.
    EXPECT_EQ(rows[0].value(1), rows[1].value(1));
    // The old timestamp shows that linking doesn't mark an order as edited.
    EXPECT_EQ(rows[0].value(2).toString(), QStringLiteral("2024-01-10T08:00:00.000 +01:00"));
    EXPECT_EQ(rows[0].values().mid(3),
              (QVariantList{QStringLiteral("Müller GmbH"), QStringLiteral("Flansch"),
                            QStringLiteral("Z-100"), QStringLiteral("S235")}));
    EXPECT_EQ(rows[1].value(4).toString(), QStringLiteral("Welle"));
    await(db->close());
}

} // namespace
