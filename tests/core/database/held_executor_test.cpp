#include "support/test_database.h"

#include <QSignalSpy>
#include <atomic>
#include <memory>
#include <sqlite3.h>

using namespace tervix;
using namespace tervix::testing;
using namespace std::chrono_literals;

namespace {

class HeldExecutorTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        settle();
    }
    // Inserts a customer on the executor and waits for it.
    void insert(quint64 executor, const QString& id) {
        await(db->runOn(executor, [id](SqlConnection& c) {
            c.execute(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) "
                                     "VALUES (?, 'x', 'x', 'Kunde')"),
                      {id});
        }));
    }
    QStringList customers() {
        QStringList ids;
        for (const SqlRow& row :
             await(db->select(QStringLiteral("SELECT id FROM customers ORDER BY id"))))
            ids.append(row.value(0).toString());
        return ids;
    }
    // A statement run as if it came from a paired phone.
    QFuture<void> fromOutside(const QString& sql) {
        return db->run([sql](SqlConnection& c) {
            const SqlConnection::OutsideStatements outside(c);
            c.forEach(sql, {}, {});
        });
    }
};

} // namespace

TEST_F(HeldExecutorTest, AHeldTransactionHoldsBackTheMainExecutorUntilItCommits) {
    QSignalSpy changes(db.get(), &AppDatabase::tablesChanged);
    const quint64 held = await(db->hold(HoldKind::transaction));
    insert(held, QStringLiteral("a"));
    // The program's own work waits for the held transaction ...
    QFuture<SqlRows> waiting = db->select(QStringLiteral("SELECT count(*) FROM customers"));
    settle(150ms);
    EXPECT_FALSE(waiting.isFinished());
    insert(held, QStringLiteral("b"));
    EXPECT_EQ(changes.count(), 0);
    // ... and sees both rows once it is committed.
    await(db->release(held, true));
    EXPECT_EQ(await(waiting).at(0).value(0).toLongLong(), 2);
    settle();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QSet<QString>>(), QSet<QString>{"customers"});
}

TEST_F(HeldExecutorTest, NestedHoldsAreSavepointsAndOnlyTheTopRuns) {
    const quint64 outer = await(db->hold(HoldKind::transaction));
    insert(outer, QStringLiteral("a"));
    const quint64 inner = await(db->hold(HoldKind::transaction, outer));
    // Work of the outer executor waits while the inner one is held.
    QFuture<void> outerWork = db->runOn(outer, [](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) "
                                 "VALUES ('c', 'x', 'x', 'Kunde')"));
    });
    insert(inner, QStringLiteral("b"));
    settle(100ms);
    EXPECT_FALSE(outerWork.isFinished());
    await(db->release(inner, false));
    await(outerWork);
    await(db->release(outer, true));
    EXPECT_EQ(customers(), (QStringList{"a", "c"}));
}

TEST_F(HeldExecutorTest, ExclusiveUseRunsEachStatementOnItsOwnButHoldsOthersBack) {
    QSignalSpy changes(db.get(), &AppDatabase::tablesChanged);
    const quint64 exclusive = await(db->hold(HoldKind::exclusive));
    insert(exclusive, QStringLiteral("a"));
    settle();
    EXPECT_EQ(changes.count(), 1);
    QFuture<SqlRows> waiting = db->select(QStringLiteral("SELECT count(*) FROM customers"));
    settle(100ms);
    EXPECT_FALSE(waiting.isFinished());
    await(db->release(exclusive, true));
    EXPECT_EQ(await(waiting).at(0).value(0).toLongLong(), 1);
}

TEST_F(HeldExecutorTest, AnIdleHoldIsRolledBackSoTheProgramGoesOn) {
    const quint64 outer = await(db->hold(HoldKind::transaction, 0, 200ms));
    insert(outer, QStringLiteral("a"));
    const quint64 inner = await(db->hold(HoldKind::transaction, outer, 200ms));
    insert(inner, QStringLiteral("b"));
    // Held back first, then let through once both have been idle for their limit.
    QFuture<SqlRows> waiting = db->select(QStringLiteral("SELECT count(*) FROM customers"));
    EXPECT_EQ(await(waiting).at(0).value(0).toLongLong(), 0);
    const auto failure =
        awaitFailure<DatabaseStateException>(db->runOn(inner, [](SqlConnection&) {}));
    EXPECT_EQ(failure.message(),
              QStringLiteral("Die Transaktion wurde nach 0.2 s ohne Auftrag zurückgerollt."));
    EXPECT_THROW(await(db->release(outer, true)), DatabaseStateException);
    // Ended executors stay ended: the program's own work runs at once.
    insert(0, QStringLiteral("c"));
    EXPECT_EQ(customers(), QStringList{"c"});
}

TEST_F(HeldExecutorTest, ClosingRollsBackWhatIsStillHeld) {
    const quint64 held = await(db->hold(HoldKind::transaction));
    insert(held, QStringLiteral("a"));
    QFuture<void> waiting = db->customStatement(
        QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) "
                       "VALUES ('b', 'x', 'x', 'Kunde')"));
    await(db->close());
    EXPECT_TRUE(waiting.isFinished());
    db.reset();
    open();
    EXPECT_EQ(customers(), QStringList{"b"});
}

TEST_F(HeldExecutorTest, OutsideStatementsMayOnlyReadAndChangeDataRows) {
    await(db->setMeta(QStringLiteral("files_key"), QStringLiteral("geheim")));
    for (const char* allowed :
         {"SELECT * FROM orders", "SELECT value FROM app_meta WHERE key = 'files_key'",
          "INSERT INTO customers (id, created_at, updated_at, name) VALUES ('x', 'x', 'x', 'K')",
          "UPDATE customers SET name = 'L' WHERE id = 'x'", "DELETE FROM customers WHERE id = 'x'",
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
          "SELECT * FROM n",
          "PRAGMA user_version", "PRAGMA table_info(orders)", "SELECT lower(name) FROM customers"})
        EXPECT_NO_THROW(await(fromOutside(QString::fromUtf8(allowed)))) << allowed;

    for (const char* denied : {
             "ATTACH DATABASE '/tmp/fremd.db' AS fremd",
             "DETACH DATABASE main",
             "VACUUM",
             "  /* leise */ vacuum INTO '/tmp/kopie.db'",
             "PRAGMA hexrekey = '00'",
             "PRAGMA rekey = 'x'",
             "PRAGMA key = 'x'",
             "PRAGMA writable_schema = 1",
             "PRAGMA user_version = 5",
             "PRAGMA cipher",
             "PRAGMA journal_mode = OFF",
             "CREATE TABLE neu (a)",
             "CREATE TEMP TRIGGER t AFTER INSERT ON customers BEGIN SELECT 1; END",
             "DROP TABLE orders",
             "ALTER TABLE orders ADD COLUMN x",
             "CREATE INDEX i ON orders (customer)",
             "INSERT INTO app_meta (key, value) VALUES ('a', 'b')",
             "UPDATE app_meta SET value = 'x' WHERE key = 'files_key'",
             "DELETE FROM app_meta",
             "BEGIN",
             "SAVEPOINT s",
             "ANALYZE",
             "REINDEX",
             "SELECT load_extension('/tmp/x.so')",
             "SELECT sqlite3mc_config('cipher')",
         }) {
        try {
            await(fromOutside(QString::fromUtf8(denied)));
            ADD_FAILURE() << "allowed: " << denied;
        } catch (const SqlException& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Diese Anweisung ist von außen nicht erlaubt."))
                << denied;
        }
    }
    EXPECT_EQ(await(db->getMeta(QStringLiteral("files_key"))), QStringLiteral("geheim"));
    EXPECT_EQ(await(db->select(QStringLiteral("PRAGMA user_version"))).at(0).value(0).toInt(),
              AppDatabase::schemaVersion);
}

TEST_F(HeldExecutorTest, TheProgramsOwnStatementsStayFreeAndAreCachedApart) {
    const QString write = QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('a', 'b')");
    // Prepared (and cached) for the program first: the same text from outside is still refused.
    await(db->customStatement(write));
    EXPECT_THROW(await(fromOutside(write)), SqlException);
    await(db->customStatement(QStringLiteral("DELETE FROM app_meta WHERE key = 'a'")));
    await(db->customStatement(QStringLiteral("PRAGMA user_version = 9")));
}

TEST_F(HeldExecutorTest, TheProgramsTransactionsPassAmongOutsideStatements) {
    const QString insert = QStringLiteral(
        "INSERT INTO customers (id, created_at, updated_at, name) VALUES (?, 'x', 'x', 'K')");
    // On the main executor (BEGIN) and inside a held transaction (a savepoint); a failing step
    // is rolled back with its transaction.
    auto both = [&](quint64 executor) {
        const QString id = QStringLiteral("k%1").arg(executor);
        await(db->runOn(executor, [&](SqlConnection& c) {
            const SqlConnection::OutsideStatements outside(c);
            c.transaction([&](SqlConnection& t) { t.execute(insert, {id}); });
            EXPECT_THROW(c.transaction([&](SqlConnection& t) {
                t.execute(insert, {id + QStringLiteral("-weg")});
                t.execute(QStringLiteral("DELETE FROM app_meta"));
            }),
                         SqlException);
            // The outside statement's own transaction statements are still refused.
            EXPECT_THROW(c.execute(QStringLiteral("SAVEPOINT s")), SqlException);
        }));
    };
    both(0);
    const quint64 held = await(db->hold(HoldKind::transaction));
    both(held);
    await(db->release(held, true));
    EXPECT_EQ(customers(), (QStringList{"k0", QStringLiteral("k%1").arg(held)}));
}

TEST_F(HeldExecutorTest, AStopCheckEndsAnEndlessOutsideStatementOnly) {
    const QString endless = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QFuture<void> running = db->run([endless, stop](SqlConnection& c) {
        const SqlConnection::OutsideStatements outside(c, [stop] { return stop->load(); });
        c.forEach(endless, {}, {});
    });
    settle(100ms);
    EXPECT_FALSE(running.isFinished());
    stop->store(true);
    try {
        await(running);
        ADD_FAILURE() << "not interrupted";
    } catch (const SqlException& error) {
        EXPECT_EQ(error.code(), SQLITE_INTERRUPT);
    }
    // The program's own statements afterwards run without the check.
    EXPECT_EQ(await(db->select(QStringLiteral(
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                        "100000) SELECT count(*) FROM n")))
                  .at(0)
                  .value(0)
                  .toLongLong(),
              100000);
}

TEST_F(HeldExecutorTest, AnInterruptedWriteEndsTheHeldTransactionsItTookAlong) {
    // SQLite rolls back the whole transaction when a writing statement is interrupted: the held
    // executors on it end, and nothing runs later as if it were still inside them.
    const quint64 outer = await(db->hold(HoldKind::transaction));
    insert(outer, QStringLiteral("a"));
    const quint64 inner = await(db->hold(HoldKind::transaction, outer));
    EXPECT_THROW(await(db->runOn(inner,
                                 [](SqlConnection& c) {
                                     const SqlConnection::OutsideStatements outside(
                                         c, [] { return true; });
                                     c.execute(QStringLiteral(
                                         "INSERT INTO customers (id, created_at, updated_at, "
                                         "name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                         "SELECT i + 1 FROM n) SELECT i, 'x', 'x', 'K' FROM n"));
                                 })),
                 SqlException);
    for (const quint64 executor : {inner, outer}) {
        try {
            insert(executor, QStringLiteral("b"));
            ADD_FAILURE() << "still held: " << executor;
        } catch (const DatabaseStateException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Die Transaktion wurde zurückgerollt, weil "
                                                      "eine Anweisung abgebrochen wurde."));
        }
    }
    // The program goes on at once.
    EXPECT_TRUE(customers().isEmpty());
}
