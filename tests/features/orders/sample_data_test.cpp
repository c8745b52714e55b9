/*
 * Runs SampleData against real test databases to pin down when the welcome page is due, what
 * seeding writes, which orders still count as samples and what removal leaves behind. The fixture
 * shares one database between SampleData, which seeds, counts and removes, and the order
 * repository, which plays the user's part. Both read the time from the fixture's now through one
 * clock, so a test can move time forward between steps. Checks go through raw SQL counts where
 * soft-deleted rows matter and through the live order list where they don't.
 */
#include "core/database/date_time_codec.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/data/sample_data.h"
#include "features/orders/data/sample_data_operations.h"
#include "features/orders/data/sample_orders.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class SampleDataTest : public ::testing::Test {
protected:
    // Declared before the clock and the two objects that use it, because members are built in this
    // order. The lambda reads now at the time of the call, so a later change reaches SampleData
    // and the repository.
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15));
    TestDatabase db;
    Clock clock = [this] { return now; };
    SampleData sample{db.db, clock};
    SqlOrderRepository repository{db.db, clock};

    void seed() { await(sample.start(true)); }
    int remove() { return await(sample.remove()); }
    qint64 count(const char* sql) { return db.count(QString::fromUtf8(sql)); }
    int present() { return await(sample.count()); }
    QList<Order> live() {
        return db.run([](SqlConnection& c) { return orderSql::liveOrders(c); });
    }
};

TEST_F(SampleDataTest, WelcomeIsDueOnlyOnAFreshDatabase) {
    EXPECT_TRUE(await(sample.needsWelcome()));
    // Declining the samples also settles the welcome question, without writing an order.
    await(sample.start(false));
    EXPECT_FALSE(await(sample.needsWelcome()));
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 0);

    // A soft-deleted order is enough to show that the database has been used, so the check can't
    // look at live orders alone.
    TestDatabase withDeletedOrder;
    withDeletedOrder.execute(QStringLiteral(
        "INSERT INTO orders (id, created_at, updated_at, deleted_at, customer, part_name, "
        "quantity, status) VALUES ('o', 'c', 'u', 'd', 'K', 'T', 1, 'inquiry')"));
    EXPECT_FALSE(await(SampleData(withDeletedOrder.db, clock).needsWelcome()));

    // The seeding mark alone also rules the welcome page out, even with no orders in the database.
    TestDatabase seededOnly;
    seededOnly.execute(
        QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('sample_data_seeded', 'x')"));
    EXPECT_FALSE(await(SampleData(seededOnly.db, clock).needsWelcome()));
}

TEST_F(SampleDataTest, SeedsOnceAndLinksEverything) {
    seed();
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 14);
    EXPECT_EQ(count("SELECT count(*) FROM customers"), 6);
    EXPECT_EQ(count("SELECT count(*) FROM parts"), 14);
    EXPECT_EQ(count("SELECT count(*) FROM orders WHERE part_id IS NULL OR customer_id IS NULL"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM app_meta WHERE key IN ('sample_data_seeded', "
                    "'welcome_done')"),
              2);
    EXPECT_FALSE(await(sample.needsWelcome()));
    EXPECT_EQ(present(), 14);

    EXPECT_EQ(remove(), 14);
    seed(); // never again, also after removal
    // Removal only sets deleted_at, so the 14 rows are still there. A second seeding would have
    // made them 28.
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 14);
    EXPECT_EQ(count("SELECT count(*) FROM orders WHERE deleted_at IS NULL"), 0);
    EXPECT_EQ(remove(), 0);
}

TEST_F(SampleDataTest, AFailedSeedingLeavesTheWelcomePageDue) {
    // Seeding sets part_id by an update of orders, so this trigger makes it fail midway. The
    // customers must then be gone too and the welcome page still due, which holds only if the rows
    // and the marks are written in one transaction.
    db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF part_id ON orders BEGIN "
                              "SELECT RAISE(ABORT, 'abgelehnt'); END"));
    EXPECT_ANY_THROW(seed());
    EXPECT_TRUE(await(sample.needsWelcome()));
    EXPECT_EQ(count("SELECT count(*) FROM customers"), 0);
}

TEST_F(SampleDataTest, CountFollowsEditsOfTheKeyFieldsOnly) {
    seed();
    const QList<Order> orders = live();
    // A new status or quantity leaves an order a sample, so the count stays at 14. Deleting one
    // gives 13, and renaming the part of another gives 12.
    await(repository.setStatus(orders[0].id, OrderStatus::done));
    db.execute(QStringLiteral("UPDATE orders SET quantity = 99 WHERE id = ?"), {orders[1].id});
    EXPECT_EQ(present(), 14);
    await(repository.softDelete(orders[2].id));
    EXPECT_EQ(present(), 13);
    db.execute(QStringLiteral("UPDATE orders SET part_name = 'Umbenannt' WHERE id = ?"),
               {orders[3].id});
    EXPECT_EQ(present(), 12);
}

TEST_F(SampleDataTest, RemovesOnlySeededOrdersAndUnusedArchiveRows) {
    seed();
    const QList<Order> samples = live();
    // The user's own order with the customer, part and drawing of sample 1, and a mail's order.
    OrderInput same;
    // Upper case still has to find the existing customer, which the equal part id below confirms.
    same.customer = samples[0].customer.toUpper();
    same.partName = samples[0].partName;
    same.drawingNumber = samples[0].drawingNumber;
    same.quantity = 5;
    const Order users = await(repository.create(same));
    EXPECT_EQ(users.partId, samples[0].partId);
    OrderInput fromMail = same;
    fromMail.partName = samples[1].partName;
    fromMail.customer = samples[1].customer;
    fromMail.drawingNumber = samples[1].drawingNumber;
    const Order mailOrder = await(repository.create(fromMail));
    db.execute(QStringLiteral(
        "INSERT INTO mails (id, created_at, updated_at, from_address, subject, received_at, "
        "body, state, uid_validity, uid) VALUES ('m', 'c', 'u', 'a@b.de', 'Anfrage', "
        "'r', '', 'open', 1, 1)"));
    db.execute(QStringLiteral("UPDATE orders SET source_mail_id = 'm' WHERE id = ?"),
               {mailOrder.id});
    // Neither added order is counted, although the mail's order repeats the customer, part name
    // and drawing number of a sample exactly.
    EXPECT_EQ(present(), 14);

    // A file keeps sample 5's part; a phone number keeps sample 4's customer (Hagedorn, whose
    // other parts go); a contact keeps sample 3's customer; an NC program is detached.
    db.execute(QStringLiteral("INSERT INTO attachments (id, created_at, updated_at, part_id, kind, "
                              "file_name, size, content_hash) VALUES ('f', 'c', 'u', ?, 'drawing', "
                              "'z.pdf', 1, 'h')"),
               {*samples[4].partId});
    db.execute(QStringLiteral("UPDATE customers SET phone = '' WHERE id = ?"),
               {*samples[3].customerId});
    db.execute(QStringLiteral("INSERT INTO customer_contacts (id, created_at, updated_at, "
                              "customer_id, name) VALUES ('c', 'c', 'u', ?, 'Frau Wendt')"),
               {*samples[2].customerId});
    db.execute(QStringLiteral("INSERT INTO nc_programs (id, created_at, updated_at, part_id, "
                              "assigned_manually, path, file_size, file_modified_at, missing) "
                              "VALUES ('nc', 'c', 'u', ?, 1, 'p.nc', 1, 'm', 0)"),
               {*samples[5].partId});
    // Moves the clock past the seeding time, so the timestamp checked on the NC program can only
    // come from the removal.
    now = now.addSecs(60);

    EXPECT_EQ(remove(), 14);
    const QList<Order> left = live();
    ASSERT_EQ(left.size(), 2);
    // Both orders were created at the same clock time, so the test doesn't rely on their order in
    // the list.
    EXPECT_TRUE(left[0].id == users.id || left[1].id == users.id);

    // Hides the fixture's live() from here on, which is why the remaining orders are read above. A
    // table name can't be bound as a parameter and is joined into the text, while the id is bound.
    auto live = [&](const char* table, const QString& id) {
        return db.count(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table) +
                            QStringLiteral(" WHERE id = ? AND deleted_at IS NULL"),
                        {id}) == 1;
    };
    EXPECT_TRUE(live("parts", *samples[0].partId)); // the user's order still uses it
    EXPECT_TRUE(live("customers", *samples[0].customerId));
    EXPECT_TRUE(live("parts", *samples[1].partId)); // the mail's order still uses it
    EXPECT_TRUE(live("parts", *samples[4].partId)); // it has a file
    // Nothing was attached to this customer itself; it stays because its part stays.
    EXPECT_TRUE(live("customers", *samples[4].customerId));
    EXPECT_TRUE(live("customers", *samples[3].customerId)); // phone entered
    // Keeping a customer doesn't keep its parts: this one has no file and no remaining order.
    EXPECT_FALSE(live("parts", *samples[3].partId));
    EXPECT_TRUE(live("customers", *samples[2].customerId)); // contact
    // An NC program doesn't hold a part back the way a file does, so both the part and its
    // customer go.
    EXPECT_FALSE(live("parts", *samples[5].partId));
    EXPECT_FALSE(live("customers", *samples[5].customerId));
    // The program's row survives with no part, the manual mark back at 0 and the removal's time in
    // updated_at.
    EXPECT_EQ(db.select(QStringLiteral("SELECT part_id, assigned_manually, updated_at FROM "
                                       "nc_programs"))
                  .front()
                  .values(),
              (QVariantList{QVariant(), qint64(0), encodeDateTime(now)}));
    EXPECT_EQ(remove(), 0);
}

} // namespace
