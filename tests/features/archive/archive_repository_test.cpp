/*
 * Runs the archive repository against a real database: renaming customers, editing parts, details,
 * notes and contacts, and the watched lists that follow changes. Conflicts arrive as exceptions
 * through the returned future, and the tests then read the tables with plain SQL to see what was
 * written. Watched lists fill and update asynchronously, so tests wait for the expected state
 * instead of reading it straight after a write. The last test goes through the providers and shows
 * that an order created elsewhere reaches the archive.
 */
#include "core/database/rows.h"
#include "core/root_providers.h"
#include "features/archive/archive_providers.h"
#include "features/archive/data/archive_repository.h"
#include "features/orders/data/order_repository.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The repository on a real encrypted database with two customers, their parts and orders.
class ArchiveRepositoryTest : public DatabaseTest {
protected:
    // The base class must be set up and the database opened before the statements below can use
    // db.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        // Written with plain SQL so that the starting state does not depend on the repository
        // under test. Customer x and order o2 are soft-deleted: their rows remain but carry
        // deleted_at. p1 has the orders o1 and o2, p2 has neither a drawing number nor orders, and
        // p3 belongs to the other customer.
        for (const char* sql : {
                 "INSERT INTO customers (id, created_at, updated_at, name) VALUES "
                 "('a', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'Alpha GmbH'), "
                 "('b', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'Beta AG'), "
                 "('x', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'Gelöscht KG')",
                 "UPDATE customers SET deleted_at = '2025-02-01T00:00:00.000Z' WHERE id = 'x'",
                 "INSERT INTO parts (id, created_at, updated_at, customer_id, name, "
                 "drawing_number) VALUES "
                 "('p1', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'a', 'Welle', "
                 "'ZN 100-1'), "
                 "('p2', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'a', 'Flansch', "
                 "NULL), "
                 "('p3', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'b', 'Buchse', "
                 "'ZN-200')",
                 "INSERT INTO orders (id, created_at, updated_at, customer, part_name, quantity, "
                 "status, customer_id, part_id) VALUES "
                 "('o1', '2025-01-02T00:00:00.000Z', '2025-01-02T00:00:00.000Z', 'Alpha GmbH', "
                 "'Welle', 5, 'inquiry', 'a', 'p1'), "
                 "('o2', '2025-01-03T00:00:00.000Z', '2025-01-03T00:00:00.000Z', 'Alpha GmbH', "
                 "'welle alt', 2, 'done', 'a', 'p1'), "
                 "('o3', '2025-01-04T00:00:00.000Z', '2025-01-04T00:00:00.000Z', 'Beta AG', "
                 "'Buchse', 1, 'quote', 'b', 'p3')",
                 "UPDATE orders SET deleted_at = '2025-01-05T00:00:00.000Z' WHERE id = 'o2'",
             })
            await(db->customStatement(QString::fromUtf8(sql)));
        // The clock moves on by one second at each reading, so a later write gets a later time and
        // a changed updated_at can be recognised.
        repository = std::make_shared<ArchiveRepository>(db, [this] {
            now = now.addSecs(1);
            return now;
        });
    }

    // First column of the first row. No row, NULL and an empty text all come back as an empty
    // string, so tests that must tell them apart use isNull or count(*) instead.
    QString text(const QString& sql, const SqlArgs& args = {}) {
        const SqlRows rows = await(db->select(sql, args));
        return rows.isEmpty() ? QString() : rows.front().value(0).toString();
    }
    // Returns the message of an expected exception of type E. Another exception type is not caught
    // and fails the test, and a future that succeeds yields a marker that equals none of the
    // expected messages.
    template <typename E> QString failure(QFuture<void> future) {
        try {
            await(future);
        } catch (const E& error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("<kein Fehler>");
    }

    // A fixed start in 2025, later than all the times in the test data, so results do not depend
    // on the day the tests run.
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 0));
    std::shared_ptr<ArchiveRepository> repository;
};

} // namespace

TEST_F(ArchiveRepositoryTest, RenameCarriesTheNameIntoTheOrdersOrRefusesAnotherCustomersName) {
    // The name is compared without regard to case and outer blanks, so it collides with Beta AG.
    // The message quotes the trimmed input, not the stored spelling.
    EXPECT_EQ(failure<ArchiveConflict>(
                  repository->renameCustomer(QStringLiteral("a"), QStringLiteral("  beta ag "))),
              QStringLiteral("Es gibt schon einen Kunden „beta ag“."));
    // The refusal must leave the customer untouched.
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM customers WHERE id = 'a'")),
              QStringLiteral("Alpha GmbH"));

    // The name of a deleted customer is free; deleted orders take the new name too.
    await(repository->renameCustomer(QStringLiteral("a"), QStringLiteral(" Gelöscht KG ")));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM customers WHERE id = 'a'")),
              QStringLiteral("Gelöscht KG"));
    // Both orders of the customer are listed, o1 and the soft-deleted o2, since the query does not
    // filter on deleted_at.
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(customer) FROM orders WHERE customer_id = "
                                  "'a' ORDER BY id")),
              QStringLiteral("Gelöscht KG,Gelöscht KG"));
    EXPECT_EQ(text(QStringLiteral("SELECT customer FROM orders WHERE id = 'o3'")),
              QStringLiteral("Beta AG"));

    // Only case and spacing: allowed, and the orders follow.
    await(repository->renameCustomer(QStringLiteral("a"), QStringLiteral("gelöscht kg")));
    EXPECT_EQ(text(QStringLiteral("SELECT customer FROM orders WHERE id = 'o1'")),
              QStringLiteral("gelöscht kg"));
}

TEST_F(ArchiveRepositoryTest, UpdatePartRefusesADrawingNumberOfTheSameCustomer) {
    // Edits p2, which belongs to the same customer as p1. Material and name stay the same in all
    // calls, so just the drawing number decides whether the update succeeds.
    const auto update = [&](const char* drawing) {
        return repository->updatePart(
            QStringLiteral("p2"), PartInput{QString::fromUtf8(drawing), QStringLiteral("1.4301"),
                                            QStringLiteral("Flansch"), QString()});
    };
    // White space and case are ignored when comparing: " zn100 -1 " and the stored ZN 100-1 of p1
    // both come to ZN100-1. The message shows the input with its outer blanks removed but the
    // inner one kept.
    EXPECT_EQ(failure<ArchiveConflict>(update(" zn100 -1 ")),
              QStringLiteral("Dieser Kunde hat schon ein Teil mit der Zeichnung „zn100 -1“."));
    // The material was part of the refused input. That it is still empty shows that the fields are
    // not written one by one before the check.
    EXPECT_EQ(text(QStringLiteral("SELECT material FROM parts WHERE id = 'p2'")), QString());
    // Another customer's drawing number, and no drawing number at all, never conflict.
    await(update("ZN-200"));
    EXPECT_EQ(text(QStringLiteral("SELECT drawing_number FROM parts WHERE id = 'p2'")),
              QStringLiteral("ZN-200"));
    // A blank drawing number is stored as NULL rather than as empty text, and that is why isNull
    // is checked here instead of using text().
    await(update("   "));
    EXPECT_TRUE(
        await(db->select(QStringLiteral("SELECT drawing_number FROM parts WHERE id = 'p2'")))
            .front()
            .value(0)
            .isNull());
    // A part that does not exist: a failure, nothing written.
    EXPECT_EQ(failure<DatabaseStateException>(repository->updatePart(
                  QStringLiteral("fehlt"), PartInput{{}, {}, QStringLiteral("X"), {}})),
              QStringLiteral("Das Teil gibt es nicht mehr."));
}

TEST_F(ArchiveRepositoryTest, UpdatePartCarriesTheNameIntoChangedOrdersOnly) {
    // Gives o1 the future name in advance, so that of the two orders of p1 just o2, still called
    // "welle alt", has to change.
    await(db->customStatement(QStringLiteral("UPDATE orders SET part_name = 'Welle 2' WHERE id = "
                                             "'o1'")));
    // Read after the statement above, so the later comparison covers the repository's update
    // alone.
    const QString before = text(QStringLiteral("SELECT updated_at FROM orders WHERE id = 'o1'"));
    // The drawing number is the one p1 already has, which must not count as a conflict with
    // itself. Outer blanks are removed from name and material, and blank notes become NULL.
    await(repository->updatePart(QStringLiteral("p1"),
                                 PartInput{QStringLiteral("ZN 100-1"), QStringLiteral(" Stahl "),
                                           QStringLiteral("  Welle 2 "), QStringLiteral("  ")}));
    const SqlRow part =
        await(db->select(QStringLiteral("SELECT name, material, notes FROM parts WHERE id = 'p1'")))
            .front();
    EXPECT_EQ(part.value(0).toString(), QStringLiteral("Welle 2"));
    EXPECT_EQ(part.value(1).toString(), QStringLiteral("Stahl"));
    EXPECT_TRUE(part.value(2).isNull());
    // The deleted order o2 takes the name; o1 already had it and keeps its change time.
    EXPECT_EQ(text(QStringLiteral("SELECT part_name FROM orders WHERE id = 'o2'")),
              QStringLiteral("Welle 2"));
    // An order that already carries the name is not written again, otherwise it would look changed
    // without a reason.
    EXPECT_EQ(text(QStringLiteral("SELECT updated_at FROM orders WHERE id = 'o1'")), before);
    EXPECT_NE(text(QStringLiteral("SELECT updated_at FROM orders WHERE id = 'o2'")),
              QStringLiteral("2025-01-03T00:00:00.000Z"));
}

TEST_F(ArchiveRepositoryTest, DetailsNotesAndContacts) {
    CustomerDetails details;
    details.vatId = QStringLiteral(" de 123 456 789 ");
    details.city = QStringLiteral("Ulm");
    // The details are normalized on saving, so the VAT id is stored in upper case and without
    // blanks.
    await(repository->setCustomerDetails(QStringLiteral("a"), details));
    EXPECT_EQ(text(QStringLiteral("SELECT vat_id FROM customers WHERE id = 'a'")),
              QStringLiteral("DE123456789"));
    // Cleared fields are cleared.
    await(repository->setCustomerDetails(QStringLiteral("a"), CustomerDetails{}));
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM customers WHERE id = 'a' AND vat_id IS "
                                  "NULL AND city IS NULL")),
              QStringLiteral("1"));

    // Notes are trimmed as well, and blank notes end up as NULL, which the count below tells apart
    // from empty text.
    await(repository->setCustomerNotes(QStringLiteral("a"),
                                       QStringLiteral("  Nur mit Lieferschein ")));
    EXPECT_EQ(text(QStringLiteral("SELECT notes FROM customers WHERE id = 'a'")),
              QStringLiteral("Nur mit Lieferschein"));
    await(repository->setCustomerNotes(QStringLiteral("a"), QStringLiteral("   ")));
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM customers WHERE id = 'a' AND notes IS "
                                  "NULL")),
              QStringLiteral("1"));

    // The watch has no value until its first read is done. Waiting for it here lets the later
    // conditions dereference the value directly.
    auto contacts = repository->watchContacts();
    ASSERT_TRUE(waitUntil([&] { return contacts->value().has_value(); }));
    // Without an id a new contact is created. The blank phone number becomes absent and the e-mail
    // address loses its trailing blank.
    await(repository->saveContact(ContactInput{
        QStringLiteral("a"), std::nullopt, QStringLiteral(" Erika Muster "),
        QStringLiteral("Einkauf"), QStringLiteral(" "), QString(), QStringLiteral("e@alpha.de ")}));
    ASSERT_TRUE(waitUntil([&] { return contacts->value()->size() == 1; }));
    // A copy, because the watched list is replaced by later changes while the id is still needed.
    const CustomerContact erika = contacts->value()->front();
    EXPECT_EQ(erika.name, QStringLiteral("Erika Muster"));
    EXPECT_EQ(erika.phone, std::nullopt);
    EXPECT_EQ(erika.email, std::optional<QString>(QStringLiteral("e@alpha.de")));
    // Remembered to show that editing keeps the time of creation.
    const QString created =
        text(QStringLiteral("SELECT created_at FROM customer_contacts WHERE id = ?"), {erika.id});

    // With an id the existing contact is overwritten. The empty role clears the earlier "Einkauf".
    await(repository->saveContact(ContactInput{QStringLiteral("a"), erika.id,
                                               QStringLiteral("Erika Muster-Schmidt"), QString(),
                                               QStringLiteral("0731 1"), QString(), QString()}));
    EXPECT_EQ(
        text(QStringLiteral("SELECT created_at FROM customer_contacts WHERE id = ?"), {erika.id}),
        created);
    // The number of contacts does not change with an edit, so the new name is what tells that the
    // list has caught up.
    ASSERT_TRUE(waitUntil(
        [&] { return contacts->value()->front().name == QStringLiteral("Erika Muster-Schmidt"); }));
    EXPECT_EQ(contacts->value()->front().role, std::nullopt);

    await(repository->deleteContact(erika.id));
    ASSERT_TRUE(waitUntil([&] { return contacts->value()->isEmpty(); }));
}

// The three lists are opened once and followed through a chain of changes. After each step they
// must equal a list that was read afresh, which shows that applying single changed rows loses
// nothing, duplicates nothing and keeps the order.
TEST_F(ArchiveRepositoryTest, WatchedListsPatchedByChangedRowsEqualAFullRead) {
    // The common test data has no contacts, so two are added before the lists are opened.
    await(db->customStatement(QStringLiteral(
        "INSERT INTO customer_contacts (id, created_at, updated_at, customer_id, name) VALUES "
        "('k1', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'a', 'Erika'), "
        "('k2', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'b', 'Hans')")));
    const auto customers = repository->watchCustomers();
    const auto parts = repository->watchParts();
    const auto contacts = repository->watchContacts();
    // A fresh watch reads its list whole; the followed lists must come to the same.
    const auto same = [](const auto& followed, const auto& fresh) {
        return waitUntil([&] { return fresh->value().has_value(); }) &&
               waitUntil([&] { return followed->value() == fresh->value(); });
    };
    // EXPECT lets the remaining lists and steps run after a mismatch, and the step name in the
    // message tells which change caused it.
    const auto expectFullRead = [&](const char* step) {
        EXPECT_TRUE(same(customers, repository->watchCustomers())) << step << ": Kunden";
        EXPECT_TRUE(same(parts, repository->watchParts())) << step << ": Teile";
        EXPECT_TRUE(same(contacts, repository->watchContacts())) << step << ": Kontakte";
    };
    const auto sql = [&](const char* statement) {
        await(db->customStatement(QString::fromUtf8(statement)));
    };
    expectFullRead("first read");
    // Alpha and Beta; the soft-deleted customer x must not appear.
    ASSERT_EQ(customers->value()->size(), 2);

    // The name appears in failure messages. The steps run in the given order and build on each
    // other: k3, for example, is inserted in the first step and deleted in a later one.
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const QList<Step> steps{
        {"insert",
         [&] {
             sql("INSERT INTO customers (id, created_at, updated_at, name) VALUES "
                 "('c', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'Gamma OHG')");
             sql("INSERT INTO parts (id, created_at, updated_at, customer_id, name) VALUES "
                 "('p4', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'c', 'Hülse')");
             sql("INSERT INTO customer_contacts (id, created_at, updated_at, customer_id, name) "
                 "VALUES ('k3', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'c', "
                 "'Jana')");
         }},
        {"update",
         [&] {
             sql("UPDATE customers SET name = 'Alpha Neu GmbH', city = 'Ulm' WHERE id = 'a'");
             sql("UPDATE parts SET material = '1.4404' WHERE id = 'p1'");
             sql("UPDATE customer_contacts SET role = 'Einkauf' WHERE id = 'k1'");
         }},
        {"soft delete",
         [&] {
             // For the table this is an ordinary update, yet the row has to leave the list. The
             // restore step is the reverse: an update makes a row appear that the list did not
             // hold before.
             sql("UPDATE customers SET deleted_at = '2025-03-01T00:00:00.000Z' WHERE id = 'b'");
             sql("UPDATE parts SET deleted_at = '2025-03-01T00:00:00.000Z' WHERE id = 'p3'");
             sql("UPDATE customer_contacts SET deleted_at = '2025-03-01T00:00:00.000Z' "
                 "WHERE id = 'k2'");
         }},
        {"restore", [&] { sql("UPDATE customers SET deleted_at = NULL WHERE id = 'x'"); }},
        {"hard delete",
         [&] {
             // p2 has no orders, so no order is left pointing to a missing part.
             sql("DELETE FROM parts WHERE id = 'p2'");
             sql("DELETE FROM customer_contacts WHERE id = 'k3'");
         }},
        {"replaced under a new rowid",
         [&] {
             // REPLACE deletes the row of k1 and inserts it again with the same content and id.
             // The list must show k1 once, neither losing it with the old row nor doubling it with
             // the new one.
             sql("INSERT OR REPLACE INTO customer_contacts SELECT * FROM customer_contacts "
                 "WHERE id = 'k1'");
         }},
        {"several tables in one transaction",
         [&] {
             // The updates have no WHERE and so also touch the soft-deleted rows of b, p3 and k2.
             // Those must stay out of the lists although they changed.
             await(db->batch([](Batch& b) {
                 b.customStatement(QStringLiteral("UPDATE customers SET notes = 'eilig'"));
                 b.customStatement(QStringLiteral("UPDATE parts SET notes = 'entgraten'"));
                 b.customStatement(QStringLiteral("UPDATE customer_contacts SET phone = '0731'"));
             }));
         }},
        {"relayed from the phone",
         [&] {
             // Nothing is written here. Just the table names are announced, without saying which
             // rows changed, and the lists must still come out right.
             db->notifyUpdates({QStringLiteral("customers"), QStringLiteral("parts"),
                                QStringLiteral("customer_contacts")});
         }},
        {"every row deleted", [&] { sql("DELETE FROM customer_contacts"); }},
    };
    for (const Step& step : steps) {
        step.change();
        expectFullRead(step.name);
    }
    EXPECT_TRUE(contacts->value()->isEmpty());
    // Alpha, the inserted Gamma and the restored x; Beta is still soft-deleted.
    EXPECT_EQ(customers->value()->size(), 3);
}

TEST_F(ArchiveRepositoryTest, TheArchiveFollowsOrdersSavedOnTheBoard) {
    // The scope gets the test's database and clock, so the archive and the order repository read
    // below work on the same data.
    Scope scope({Override::value(databaseProvider, db),
                 Override::value(clockProvider, Clock([this] { return now; }))});
    ASSERT_TRUE(waitUntil([&] { return scope.read(archiveProvider).hasData(); }));
    // Returns -1 for a customer that is not in the archive, to tell that from a customer without
    // parts. The cast is needed because both returns of the lambda must have the same type as
    // size().
    const auto partsOf = [&](const QString& customerId) {
        for (const CustomerOverview& c : scope.read(archiveProvider).value()) {
            if (c.customer.id == customerId)
                return c.parts.size();
        }
        return qsizetype(-1);
    };
    EXPECT_EQ(partsOf(QStringLiteral("b")), 1);

    OrderInput input;
    // The customer is given by name alone and in another case. It must be recognised as Beta AG,
    // or the new part would not turn up under b.
    input.customer = QStringLiteral("beta ag");
    input.partName = QStringLiteral("Deckel");
    input.quantity = 3;
    await(scope.read(orderRepositoryProvider)->create(input));
    // With "Deckel" beside "Buchse" the customer has two parts. The archive learns of the new
    // order through its watched lists, so the result may arrive after create has finished.
    EXPECT_TRUE(waitUntil([&] { return partsOf(QStringLiteral("b")) == 2; }));
}
