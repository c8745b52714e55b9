/*
 * Checks the operations that create, change, delete, restore and read orders in SQL, and the text
 * form in which times are stored in their columns. Each test gets its own session and a clock it
 * moves by hand. Creating and updating touch customers and parts as well as orders, so they run in
 * a transaction, while the other operations are mostly called on the session directly. Some
 * expected texts carry +01:00 or +02:00, so the local zone has to be one hour ahead of UTC in
 * March and two in July.
 */
#include "features/orders/data/order_operations.h"
#include "sqlite_test_session.h"

#include <gtest/gtest.h>

using namespace tervix;
using tervix::test::SqliteTestSession;

namespace {

class OrderOperationsTest : public ::testing::Test {
protected:
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15, 30));
    // Reads now at each call, so a test moves the time by assigning now.
    Clock clock = [this] { return now; };
    SqliteTestSession db;

    // The outer blanks and the notes made only of blanks are intended: creating the order has to
    // trim the customer and the drawing number and store the notes as no value.
    OrderInput input(const QString& customer = QStringLiteral(" Weber GmbH "),
                     const QString& part = QStringLiteral("Flansch DN50")) {
        OrderInput in;
        in.customer = customer;
        in.partName = part;
        in.drawingNumber = QStringLiteral(" MM-1 ");
        in.quantity = 12;
        in.material = QStringLiteral("1.4404");
        in.dueDate = QDate(2025, 3, 20);
        in.status = OrderStatus::quote;
        in.unitPriceCents = 1990;
        in.notes = QStringLiteral("  ");
        return in;
    }
    Order create(const OrderInput& in) {
        return db.transaction([&](OrderSqlSession& s) { return orderSql::create(s, clock, in); });
    }
    // Dereferences without a check, so the id has to exist. A deleted order is found too, which
    // the update test relies on.
    Order read(const QString& id) { return *orderSql::orderById(db, id); }
};

TEST_F(OrderOperationsTest, CreateStoresNormalisedAndLinkedOrder) {
    const Order created = create(input());
    const Order stored = read(created.id);
    // The order returned by create() already holds the trimmed texts, the links and the times
    // exactly as a later read gives them.
    EXPECT_EQ(stored, created);
    EXPECT_EQ(stored.customer, QStringLiteral("Weber GmbH"));
    EXPECT_EQ(stored.drawingNumber, QStringLiteral("MM-1"));
    EXPECT_EQ(stored.notes, std::nullopt);
    EXPECT_EQ(stored.dueDate, QDate(2025, 3, 20));
    EXPECT_EQ(stored.createdAt, now);
    EXPECT_EQ(stored.updatedAt, now);
    EXPECT_EQ(stored.sourceMailId, std::nullopt);
    ASSERT_TRUE(stored.customerId && stored.partId);
    EXPECT_EQ(
        db.select(QStringLiteral("SELECT name FROM customers WHERE id = ?"), {*stored.customerId})
            .front()
            .front(),
        QVariant(QStringLiteral("Weber GmbH")));
    // Looks at the raw columns: the creation time keeps its offset, while the due date is a plain
    // day without time or zone.
    EXPECT_EQ(db.select(QStringLiteral("SELECT created_at, status, due_date FROM orders")).front(),
              (QVariantList{QStringLiteral("2025-03-14T08:15:30.000 +01:00"),
                            QStringLiteral("quote"), QStringLiteral("2025-03-20")}));

    // A second order of the same customer in other spelling links to the same rows.
    const Order second =
        create(input(QStringLiteral("weber  gmbh"), QStringLiteral("flansch dn50")));
    EXPECT_EQ(second.customerId, stored.customerId);
    EXPECT_EQ(second.partId, stored.partId);
    // Only the links are shared. The order keeps its own spelling, including the double blank
    // inside the name.
    EXPECT_EQ(second.customer, QStringLiteral("weber  gmbh"));
}

TEST_F(OrderOperationsTest, FailureRollsBackTheLinkedRowsToo) {
    db.failOnStatement = 3; // customer and part inserted, then the order insert fails
    EXPECT_THROW(create(input()), std::runtime_error);
    // Customer and part had already been inserted when the third statement failed, so zero rows
    // show that the transaction took them back.
    for (const char* table : {"orders", "customers", "parts"})
        EXPECT_EQ(db.count(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)), 0)
            << table;
}

TEST_F(OrderOperationsTest, UpdateRelinksAndRefusesDeletedOrMissingOrders) {
    const Order created = create(input());
    // A day later, so that the new updatedAt can be told from createdAt, which has to stay.
    now = now.addDays(1);
    OrderInput changed = input(QStringLiteral("Neu AG"));
    changed.quantity = 3;
    db.transaction([&](OrderSqlSession& s) { orderSql::update(s, clock, created.id, changed); });
    const Order updated = read(created.id);
    EXPECT_EQ(updated.customer, QStringLiteral("Neu AG"));
    EXPECT_EQ(updated.quantity, 3);
    EXPECT_EQ(updated.createdAt, created.createdAt);
    EXPECT_EQ(updated.updatedAt, now);
    EXPECT_NE(updated.customerId, created.customerId);

    db.transaction([&](OrderSqlSession& s) { orderSql::softDelete(s, clock, created.id); });
    // Counted before the refused updates. They name a customer that does not exist yet, and the
    // attempt must not leave a row for it.
    const qint64 customers = db.count(QStringLiteral("SELECT count(*) FROM customers"));
    for (const QString& id : {created.id, QStringLiteral("fehlt")}) {
        try {
            db.transaction([&](OrderSqlSession& s) {
                orderSql::update(s, clock, id, input(QStringLiteral("Dritte KG")));
            });
            // Reached only if the update did not throw; the loop still goes on to the other id.
            ADD_FAILURE() << "update succeeded for " << id.toStdString();
        } catch (const OrderException& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    EXPECT_EQ(db.count(QStringLiteral("SELECT count(*) FROM customers")), customers);
    EXPECT_EQ(read(created.id).customer, QStringLiteral("Neu AG"));
}

TEST_F(OrderOperationsTest, StatusDeleteAndRestore) {
    const Order created = create(input());
    const QDateTime created_at = now;
    now = now.addSecs(3600);
    // The order already has this status from input(), so nothing is written and updatedAt stays,
    // although the clock has moved on by an hour.
    orderSql::setStatus(db, clock, created.id, OrderStatus::quote);
    EXPECT_EQ(read(created.id).updatedAt, created_at);
    orderSql::setStatus(db, clock, created.id, OrderStatus::done);
    EXPECT_EQ(read(created.id).status, OrderStatus::done);
    EXPECT_EQ(read(created.id).updatedAt, now);

    now = now.addSecs(60);
    orderSql::softDelete(db, clock, created.id);
    EXPECT_TRUE(orderSql::liveOrders(db).isEmpty());
    now = now.addSecs(60);
    orderSql::restore(db, clock, created.id);
    const QList<Order> live = orderSql::liveOrders(db);
    ASSERT_EQ(live.size(), 1);
    // Restoring counts as a change: updatedAt is the time of the restore, two minutes after the
    // status change, and not the earlier value.
    EXPECT_EQ(live.front().updatedAt, now);
    EXPECT_EQ(live.front().quantity, 12);

    // Unknown ids change nothing and report nothing.
    orderSql::setStatus(db, clock, QStringLiteral("fehlt"), OrderStatus::done);
    orderSql::softDelete(db, clock, QStringLiteral("fehlt"));
    orderSql::restore(db, clock, QStringLiteral("fehlt"));
}

TEST_F(OrderOperationsTest, ReadsUnlinkedOrdersAndRefusesUnknownStatus) {
    // Written by hand without customer and part links, with a creation time that has no zone.
    db.execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, "
                              "part_name, quantity, status) VALUES ('alt', "
                              "'2020-01-01T10:00:00.000', '2020-01-01T10:00:00.000Z', 'K', 'T', "
                              "1, 'inProgress')"));
    const QList<Order> live = orderSql::liveOrders(db);
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live.front().partId, std::nullopt);
    // A text without a zone is read as UTC, so 10:00 stays 10:00 UTC whatever the local zone is.
    EXPECT_EQ(live.front().createdAt, QDateTime(QDate(2020, 1, 1), QTime(10, 0), Qt::UTC));
    // The known spelling is inProgress. A single row with another one makes the whole read throw;
    // it is not skipped.
    db.execute(QStringLiteral("UPDATE orders SET status = 'in_progress'"));
    EXPECT_THROW(orderSql::liveOrders(db), OrderException);
}

TEST(DateTimeColumnTest, WritesOffsetsAndReadsInstants) {
    // Local times get a blank and their offset, one hour in March and two in July; UTC times get a
    // Z. Each text also has to read back as the same instant.
    const std::vector<std::pair<QDateTime, QString>> table = {
        {QDateTime(QDate(2025, 3, 14), QTime(8, 15, 30, 5)),
         QStringLiteral("2025-03-14T08:15:30.005 +01:00")},
        {QDateTime(QDate(2025, 7, 1), QTime(23, 0)),
         QStringLiteral("2025-07-01T23:00:00.000 +02:00")},
        {QDateTime(QDate(2025, 7, 1), QTime(23, 0), Qt::UTC),
         QStringLiteral("2025-07-01T23:00:00.000Z")},
    };
    for (const auto& [value, text] : table) {
        EXPECT_EQ(dateTimeColumnText(value), text);
        EXPECT_EQ(dateTimeFromColumn(text), value);
    }
    // An offset without a colon is read as well. It is negative, so it is added: 10:30 at -02:30
    // is 13:00 UTC.
    EXPECT_EQ(dateTimeFromColumn(QStringLiteral("2025-03-14T10:30:00.000 -0230")).toUTC(),
              QDateTime(QDate(2025, 3, 14), QTime(13, 0), Qt::UTC));
}

} // namespace
