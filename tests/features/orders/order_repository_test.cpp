/*
 * Runs the SQL order repository against a test database and checks what its writes store, what the
 * watched list shows and how stored rows are read back. The fixture hands the repository a clock
 * that reads a field, so a test moves time by assigning that field before the next write. Writes
 * are awaited and then checked through the repository, through plain SQL or through the list
 * stream, which follows later and is therefore polled. Where a test needs stored text of its own
 * choosing, it inserts the row with SQL. The last test compares the board's short preview with the
 * board built from the whole list.
 */
#include "core/database/date_time_codec.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/widgets/board_model.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

class OrderRepositoryTest : public ::testing::Test {
protected:
    // Read afresh at each clock call, so assigning it between two writes gives them different
    // timestamps. It has no zone of its own and counts as local time.
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15, 30));
    TestDatabase db;
    // Must stay declared after db, because members are initialised in declaration order and this
    // one takes its connection from db.
    SqlOrderRepository repository{db.db, [this] { return now; }};

    // The spaces around the customer and drawing number and the blank notes are there on purpose:
    // the create test expects them trimmed or dropped. Tidying these texts would leave that test
    // with nothing to prove.
    static OrderInput input(const QString& customer = QStringLiteral(" Weber GmbH "),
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
    // The result is dereferenced unchecked, so the id must belong to a stored order. A
    // soft-deleted order still counts as stored here; the update test reads one back.
    Order read(const QString& id) { return *await(repository.byId(id)); }
    // Counts soft-deleted rows too, since there is no filter. The table name is joined into the
    // SQL because a name cannot be bound as a parameter.
    qint64 rows(const char* table) {
        return db.count(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table));
    }
};

TEST_F(OrderRepositoryTest, CreateStoresTheNormalisedOrderLinked) {
    const Order created = await(repository.create(input()));
    const Order stored = read(created.id);
    // Comparing whole orders means create must return the normalised values it stored, not the
    // input as it was given.
    EXPECT_EQ(stored, created);
    EXPECT_EQ(stored.customer, QStringLiteral("Weber GmbH"));
    EXPECT_EQ(stored.drawingNumber, QStringLiteral("MM-1"));
    EXPECT_EQ(stored.notes, std::nullopt);
    EXPECT_EQ(stored.unitPriceCents, 1990);
    EXPECT_EQ(stored.createdAt, now);
    EXPECT_EQ(stored.updatedAt, now);
    // Both links are dereferenced further down, so the test has to stop here if either is absent.
    ASSERT_TRUE(stored.customerId && stored.partId);
    EXPECT_EQ(
        db.value(QStringLiteral("SELECT name FROM customers WHERE id = ?"), {*stored.customerId}),
        QVariant(QStringLiteral("Weber GmbH")));
    // Reads the raw columns to pin the stored text, not just the value after decoding. The offset
    // +01:00 is that of a local zone one hour ahead of UTC on 14 March, before summer time begins.
    // Taking the front row is enough because one order exists so far.
    EXPECT_EQ(
        db.select(QStringLiteral("SELECT created_at, status, due_date, source_mail_id, "
                                 "deleted_at FROM orders"))
            .front()
            .values(),
        (QVariantList{QStringLiteral("2025-03-14T08:15:30.000 +01:00"), QStringLiteral("quote"),
                      QStringLiteral("2025-03-20"), QVariant(), QVariant()}));

    // Another spelling of the same customer and part links to the same rows; the order keeps
    // its own spelling.
    const Order second = await(
        repository.create(input(QStringLiteral("weber  gmbh"), QStringLiteral("flansch dn50"))));
    EXPECT_EQ(second.customerId, stored.customerId);
    EXPECT_EQ(second.partId, stored.partId);
    // The doubled inner space survives in the order, while the lookup that links customers ignores
    // both it and the letter case.
    EXPECT_EQ(read(second.id).customer, QStringLiteral("weber  gmbh"));
}

TEST_F(OrderRepositoryTest, AFailedCreateRollsBackTheLinkedRowsToo) {
    // The trigger makes the insert into orders fail whatever its values are. Customer or part rows
    // written outside the order's own transaction would survive that failure and show up in the
    // counts below.
    db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON orders BEGIN "
                              "SELECT RAISE(ABORT, 'abgelehnt'); END"));
    EXPECT_ANY_THROW(await(repository.create(input())));
    EXPECT_EQ(rows("orders"), 0);
    EXPECT_EQ(rows("customers"), 0);
    EXPECT_EQ(rows("parts"), 0);
}

TEST_F(OrderRepositoryTest, UpdateRelinksAndRefusesDeletedOrMissingOrders) {
    const Order created = await(repository.create(input()));
    // A day's step keeps updatedAt apart from createdAt; with an unmoved clock the two checks
    // below could not tell them apart.
    now = now.addDays(1);
    OrderInput changed = input(QStringLiteral("Neu AG"));
    changed.quantity = 3;
    await(repository.update(created.id, changed));
    const Order updated = read(created.id);
    EXPECT_EQ(updated.customer, QStringLiteral("Neu AG"));
    EXPECT_EQ(updated.quantity, 3);
    EXPECT_EQ(updated.createdAt, created.createdAt);
    EXPECT_EQ(updated.updatedAt, now);
    EXPECT_NE(updated.customerId, created.customerId);

    await(repository.softDelete(created.id));
    // Counted before the refused updates. "Dritte KG" is a customer not used before, so an update
    // that linked first and refused afterwards without rolling back would raise this number.
    const qint64 customers = rows("customers");
    // One id is soft-deleted, the other never existed; both must end in an OrderException with a
    // message. ADD_FAILURE lets the loop go on to the second id.
    for (const QString& id : {created.id, QStringLiteral("fehlt")}) {
        try {
            await(repository.update(id, input(QStringLiteral("Dritte KG"))));
            ADD_FAILURE() << "update succeeded for " << id.toStdString();
        } catch (const OrderException& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    EXPECT_EQ(rows("customers"), customers);
    EXPECT_EQ(read(created.id).customer, QStringLiteral("Neu AG"));
}

TEST_F(OrderRepositoryTest, StatusDeleteAndRestoreAsWatchAllSeesThem) {
    const auto stream = repository.watchAll();
    // No value means the first read is still under way, an empty list means it found no orders.
    // The later waits dereference current(), so they depend on this one.
    ASSERT_TRUE(waitUntil([&] { return stream->current().has_value(); }));
    EXPECT_TRUE(stream->current()->isEmpty());

    const Order created = await(repository.create(input()));
    ASSERT_TRUE(waitUntil([&] { return stream->current()->size() == 1; }));

    now = now.addSecs(3600);
    // The order already has this status. Although the clock is an hour further on, updatedAt must
    // stay as it was, so setting the same status again does not count as a change.
    await(repository.setStatus(created.id, OrderStatus::quote));
    EXPECT_EQ(read(created.id).updatedAt, created.updatedAt);
    await(repository.setStatus(created.id, OrderStatus::done));
    EXPECT_EQ(read(created.id).status, OrderStatus::done);
    EXPECT_EQ(read(created.id).updatedAt, now);

    now = now.addSecs(60);
    await(repository.softDelete(created.id));
    ASSERT_TRUE(waitUntil([&] { return stream->current()->isEmpty(); }));
    // The row stays in the table and just carries the time of deletion. The query needs no
    // condition because this is the only order.
    EXPECT_EQ(db.value(QStringLiteral("SELECT deleted_at FROM orders")).toString(),
              encodeDateTime(now));

    now = now.addSecs(60);
    await(repository.restore(created.id));
    ASSERT_TRUE(waitUntil([&] { return stream->current()->size() == 1; }));
    // Restoring counts as a change and stamps updatedAt: 08:15:30 plus one hour and twice 60
    // seconds gives 09:17:30.
    EXPECT_EQ(stream->current()->front().updatedAt, now);
    EXPECT_EQ(stream->current()->front().quantity, 12);
    EXPECT_TRUE(db.value(QStringLiteral("SELECT deleted_at FROM orders")).isNull());

    // Unknown ids change nothing and report nothing.
    await(repository.setStatus(QStringLiteral("fehlt"), OrderStatus::done));
    await(repository.softDelete(QStringLiteral("fehlt")));
    await(repository.restore(QStringLiteral("fehlt")));
}

// The list follows single changes by re-reading only the changed rows; after each change it is
// the list a full read gives, in the same order.
TEST_F(OrderRepositoryTest, WatchAllPatchedByChangedRowsEqualsAFullRead) {
    QList<Order> created;
    for (int i = 0; i < 6; ++i)
        created.append(await(repository.create(input(QStringLiteral("Kunde %1").arg(i)))));
    const auto stream = repository.watchAll();
    int emissions = 0;
    QObject::connect(stream.get(), &OrderListStream::changed, [&] { ++emissions; });
    ASSERT_TRUE(waitUntil([&] { return stream->current().has_value(); }));

    // The yardstick: a fresh read of the whole table, independent of the stream's patched list.
    const auto full = [&] {
        return db.run([](SqlConnection& c) { return orderSql::liveOrders(c); });
    };
    // Equality alone is not enough. A step that leaves the rows as they are would pass before the
    // stream had reacted, so at least one emission after the step is required as well.
    const auto expectFullRead = [&](const char* step, int before) {
        const bool same =
            waitUntil([&] { return emissions > before && *stream->current() == full(); });
        if (!same) {
            const QList<Order> expected = full();
            // On failure both lists are printed as the first eight characters of each id plus the
            // status number, which is enough to spot a missing, misplaced or stale row.
            QStringList got, want;
            for (const Order& o : *stream->current())
                got.append(o.id.left(8) + QString::number(int(o.status)));
            for (const Order& o : expected)
                want.append(o.id.left(8) + QString::number(int(o.status)));
            ADD_FAILURE() << step << " emissions " << emissions - before << "\n"
                          << got.join(QLatin1Char(' ')).toStdString() << "\n"
                          << want.join(QLatin1Char(' ')).toStdString();
        }
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on each other and must keep their order: order 3 is deleted before it is
    // restored, and the last step empties the table for the final check. They hold created by
    // reference, and the create step appends to it, so the indexes used stay valid.
    const QList<Step> steps{
        {"edit", [&] { await(repository.update(created[2].id, input(QStringLiteral("Neu")))); }},
        {"status", [&] { await(repository.setStatus(created[0].id, OrderStatus::done)); }},
        {"soft delete", [&] { await(repository.softDelete(created[3].id)); }},
        {"restore", [&] { await(repository.restore(created[3].id)); }},
        {"create", [&] { created.append(await(repository.create(input()))); }},
        {"hard delete",
         [&] {
             // Goes past the repository straight to the database, so the stream must learn of the
             // change from there.
             await(db.db->customStatement(QStringLiteral("DELETE FROM orders WHERE id = ?"),
                                          {created[1].id}));
         }},
        {"replaced under a new rowid",
         [&] {
             // The row is deleted and inserted again with the same contents: its id stays, its
             // rowid is new. A list patched by rowid has to drop the old entry, or the order would
             // appear twice.
             await(db.db->customStatement(
                 QStringLiteral("INSERT OR REPLACE INTO orders SELECT * FROM orders WHERE id = ?"),
                 {created[4].id}));
         }},
        {"two transactions back to back",
         [&] {
             // The first future is kept and awaited last, so the second change is started before
             // the first is known to be finished.
             auto first = repository.setStatus(created[5].id, OrderStatus::invoiced);
             await(repository.softDelete(created[0].id));
             await(first);
         }},
        {"relayed from the phone", [&] { db.db->notifyUpdates({QStringLiteral("orders")}); }},
        {"every row deleted",
         [&] { await(db.db->customStatement(QStringLiteral("DELETE FROM orders"))); }},
    };
    for (const Step& step : steps) {
        // Taken before the change, because the stream may already emit while the step is awaiting.
        const int before = emissions;
        step.change();
        expectFullRead(step.name, before);
    }
    EXPECT_TRUE(stream->current()->isEmpty());
}

// A large order book names the same customers and parts again and again: the whole list holds
// each of those texts once, whatever the rows brought.
TEST_F(OrderRepositoryTest, TheWholeListHoldsEachRepeatedTextOnce) {
    for (int i = 0; i < 3; ++i)
        await(repository.create(input()));
    const orderSql::RowIdOrders whole =
        db.run([](SqlConnection& c) { return orderSql::liveOrdersWithRowIds(c); });
    ASSERT_EQ(whole.items.size(), 3);
    EXPECT_EQ(whole.items, db.run([](SqlConnection& c) { return orderSql::liveOrders(c); }));
    const Order& first = whole.items.front();
    for (const Order& other : whole.items.mid(1)) {
        // Compares buffer addresses, not text. Equal strings in separate buffers would pass an
        // ordinary comparison; the same address shows that the rows share one copy through Qt's
        // implicit sharing.
        EXPECT_EQ(other.customer.constData(), first.customer.constData());
        EXPECT_EQ(other.partName.constData(), first.partName.constData());
        EXPECT_EQ(other.material->constData(), first.material->constData());
        EXPECT_EQ(other.customerId->constData(), first.customerId->constData());
        EXPECT_EQ(other.partId->constData(), first.partId->constData());
        EXPECT_NE(other.id.constData(), first.id.constData());
    }
}

TEST_F(OrderRepositoryTest, ReadsUnlinkedOrdersAndRefusesUnknownStatus) {
    // The row names no customer or part link, and its created_at has no offset. The check below
    // expects such a time to be read as UTC, so 10:00 stays 10:00 UTC.
    db.execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, "
                              "part_name, quantity, status) VALUES ('alt', "
                              "'2020-01-01T10:00:00.000', '2020-01-01T10:00:00.000Z', 'K', 'T', "
                              "1, 'inProgress')"));
    const QList<Order> live = db.run([](SqlConnection& c) { return orderSql::liveOrders(c); });
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live.front().partId, std::nullopt);
    EXPECT_EQ(live.front().createdAt, QDateTime(QDate(2020, 1, 1), QTime(10, 0), Qt::UTC));
    // This spelling is not a status name. One such row makes the whole read throw instead of being
    // skipped.
    db.execute(QStringLiteral("UPDATE orders SET status = 'in_progress'"));
    EXPECT_THROW(db.run([](SqlConnection& c) { return orderSql::liveOrders(c); }), OrderException);
}

TEST_F(OrderRepositoryTest, StoredDueDatesAreReadOnlyWhenWellFormed) {
    struct Case {
        const char* stored;
        std::optional<QDate> read;
    };
    // 29 February exists in 2024 but not in 2025. The other refused texts have a one-digit month,
    // a trailing time, no content or a letter in the year. In each case the order is still listed,
    // just without a due date.
    for (const Case& c : {Case{"2025-03-20", QDate(2025, 3, 20)},
                          Case{"2024-02-29", QDate(2024, 2, 29)}, Case{"2025-02-29", std::nullopt},
                          Case{"2025-3-20", std::nullopt}, Case{"2025-03-20T00:00", std::nullopt},
                          Case{"", std::nullopt}, Case{"20x5-03-20", std::nullopt}}) {
        // Each case reuses the id 'a', so the previous row has to go first.
        db.execute(QStringLiteral("DELETE FROM orders"));
        db.execute(
            QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, part_name, "
                           "quantity, status, due_date) VALUES ('a', '2020-01-01T10:00:00.000Z', "
                           "'2020-01-01T10:00:00.000Z', 'K', 'T', 1, 'inquiry', ?)"),
            {QString::fromLatin1(c.stored)});
        const QList<Order> live = db.run([](SqlConnection& s) { return orderSql::liveOrders(s); });
        ASSERT_EQ(live.size(), 1);
        EXPECT_EQ(live.front().dueDate, c.read) << c.stored;
    }
}

} // namespace

// The board's first screen read alone must show what the whole list shows: the top of every
// column in board order and the whole list's counts, however the rows lie in the table.
TEST_F(OrderRepositoryTest, BoardPreviewIsTheTopOfEachColumnWithTheWholeListsCounts) {
    const QDate today = now.date();
    struct Row {
        const char* id;
        const char* status;
        std::optional<QString> due; // as stored
        bool deleted = false;
    };
    const QString past = QStringLiteral("2025-03-01");
    const QString future = QStringLiteral("2025-04-01");
    // The rows are deliberately not in board order. In the inquiry column undated, future, overdue
    // and due-today orders are mixed, so a preview that simply took the first rows of the table
    // would differ from the board.
    const QList<Row> rows = {
        {"u1", "inquiry", std::nullopt},
        {"f1", "inquiry", future},
        {"p1", "inquiry", past},   // overdue
        {"f2", "inquiry", future}, // same day as f1: after it, in storage order
        {"d1", "inquiry", QStringLiteral("2025-01-01"), true}, // deleted: neither shown nor counted
        {"bad", "inquiry", QStringLiteral("2025-02-29")},      // no calendar date: undated
        {"empty", "inquiry", QString()},                       // likewise
        {"t1", "inquiry", QStringLiteral("2025-03-14")},       // due today: not overdue
        {"q1", "quote", std::nullopt},
        {"q2", "quote", past},     // overdue
        {"dn", "done", past},      // overdue while not delivered
        {"dl", "delivered", past}, // past but closed: not overdue
        {"i1", "invoiced", std::nullopt},
    };
    for (const Row& r : rows) {
        // All rows share the same timestamps, so these cannot decide the order between rows with
        // equal due dates. The id doubles as the part name.
        db.execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, "
                                  "part_name, quantity, status, due_date, deleted_at) VALUES (?, "
                                  "'2025-01-01T10:00:00.000Z', '2025-01-01T10:00:00.000Z', 'K', "
                                  "?, 1, ?, ?, ?)"),
                   {QString::fromLatin1(r.id), QString::fromLatin1(r.id),
                    QString::fromLatin1(r.status), r.due ? QVariant(*r.due) : QVariant(),
                    r.deleted ? QVariant(QStringLiteral("2025-02-01T10:00:00.000Z")) : QVariant()});
    }
    const QList<Order> live = db.run([](SqlConnection& c) { return orderSql::liveOrders(c); });
    const BoardColumns board = filterBoard(std::make_shared<BoardData>(live), QString());

    // Seven live inquiries and two quotes are stored. A limit of 1 cuts both columns, 3 cuts just
    // the inquiries, and 24 cuts nothing.
    for (const int perStatus : {1, 3, 24}) {
        const OrderBoardPreview preview =
            db.run([&](SqlConnection& c) { return orderSql::boardPreview(c, perStatus, today); });
        EXPECT_EQ(preview.countedOn, today);
        // Statuses without rows are checked too: inProgress must give an empty list and a count of
        // 0.
        for (OrderStatus status : allOrderStatuses()) {
            QStringList expected;
            for (int index : board.column(status)) {
                if (expected.size() < perStatus)
                    expected.append(board.entry(index).order().id);
            }
            QStringList shown;
            for (const Order& order : preview.first(status))
                shown.append(order.id);
            EXPECT_EQ(shown, expected) << orderStatusName(status).toStdString() << perStatus;
            // The count covers the whole column, not the rows shown: with a limit of 1 the
            // inquiries still count 7.
            EXPECT_EQ(preview.count(status), board.count(status));
        }
        EXPECT_EQ(orderSummaryText(preview.open(), preview.overdue, preview.total()),
                  *orderSummaryLine(&live, now));
    }
    // Thirteen rows less the deleted one make 12. Taking off one delivered and one invoiced order
    // leaves 10 open. Overdue are p1, q2 and dn.
    EXPECT_EQ(*orderSummaryLine(&live, now),
              QStringLiteral("10 offen · 3 überfällig · 12 insgesamt"));
}
