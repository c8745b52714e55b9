/*
 * Tests how the database layer runs SQL and tells listeners what changed. Work goes through
 * AppDatabase as statements, transactions, batches or functions on a SqlConnection, and its result
 * or exception comes back through a future that await() resolves. Commits lead to change signals,
 * which in turn make watched queries run again. Since signals and reruns can arrive after the
 * write has finished, tests call settle() or waitUntil() before they count them.
 */
#include "support/test_database.h"

#include <QSignalSpy>

using namespace tervix;
using namespace tervix::testing;

namespace {

class SqlLayerTest : public DatabaseTest {
protected:
    // Each test starts with one customer, c1 named 'A'. settle() lets the notification of this
    // insert pass first; otherwise a listener connected by the test could count it as its own.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        await(
            db->customStatement(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, "
                                               "name) VALUES ('c1', 'x', 'x', 'A')")));
        settle();
    }
    // Gives one set per signal, so the length of the list is the number of notifications and an
    // empty list means that none was sent. settle() runs before the listener is removed, so late
    // signals are still caught.
    QList<QSet<QString>> collectChanges(const std::function<void()>& action) {
        QList<QSet<QString>> seen;
        auto connection = QObject::connect(db.get(), &AppDatabase::tablesChanged,
                                           [&](const QSet<QString>& t) { seen.append(t); });
        action();
        settle();
        // The listener writes to the local list, so it must be gone before this function returns.
        QObject::disconnect(connection);
        return seen;
    }
    // A table name cannot be bound as an argument, so it is joined to the text; callers pass fixed
    // names.
    qint64 count(const QString& table) {
        return await(db->select(QStringLiteral("SELECT count(*) FROM ") + table))
            .at(0)
            .value(0)
            .toLongLong();
    }
};

// The cases run in order on the same database and build on each other: the DELETE finds the two
// rows inserted by the cases before it, and the final check depends on the second case having set
// the name to 'B'.
TEST_F(SqlLayerTest, CommitsReportTheirTablesAndRollbacksNothing) {
    struct Case {
        const char* name;
        std::function<QFuture<void>(AppDatabase&)> write;
        QList<QSet<QString>> expected;
    };
    const QList<Case> cases{
        {"raw insert",
         [](AppDatabase& d) {
             return d.customStatement(
                 QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?)"), {"k", "v"});
         },
         {{"app_meta"}}},
        {"transaction over two tables",
         [](AppDatabase& d) {
             // Both tables arrive in a single set, because one commit gives one signal however
             // many statements it holds.
             return d.transaction([](SqlConnection& c) {
                 c.execute(QStringLiteral("UPDATE customers SET name = 'B'"));
                 c.execute(QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('a', 'b')"));
             });
         },
         {{"customers", "app_meta"}}},
        {"delete without condition",
         [](AppDatabase& d) { return d.customStatement(QStringLiteral("DELETE FROM app_meta")); },
         {{"app_meta"}}},
        {"rolled back transaction",
         [](AppDatabase& d) {
             return d.transaction([](SqlConnection& c) {
                 c.execute(QStringLiteral("UPDATE customers SET name = 'C'"));
                 throw std::runtime_error("Abbruch");
             });
         },
         {}},
        {"statement that fails",
         [](AppDatabase& d) {
             // No customer 'fehlt' exists, so the foreign key stops the insert and nothing is
             // committed.
             return d.customStatement(
                 QStringLiteral("INSERT INTO parts (id, created_at, updated_at, customer_id, name) "
                                "VALUES ('p', 'x', 'x', 'fehlt', 'n')"));
         },
         {}},
        {"select only",
         [](AppDatabase& d) {
             return d.run(
                 [](SqlConnection& c) { c.select(QStringLiteral("SELECT * FROM orders")); });
         },
         {}},
    };
    for (const Case& c : cases) {
        const auto seen = collectChanges([&] {
            // Two of the cases fail on purpose. The exception is swallowed here so that the list
            // of signals is compared in either event.
            try {
                await(c.write(*db));
            } catch (const std::exception&) {
            }
        });
        EXPECT_EQ(seen, c.expected) << c.name;
    }
    // The name is still 'B', so the 'C' of the rolled back transaction was undone and not just
    // left unreported.
    EXPECT_EQ(await(db->select(QStringLiteral("SELECT name FROM customers"))).at(0).value(0), "B");
}

TEST_F(SqlLayerTest, CommitsNameTheirChangedRowsWhereAllAreKnown) {
    QList<TableChanges> seen;
    auto connection = QObject::connect(db.get(), &AppDatabase::changesCommitted,
                                       [&](const TableChanges& t) { seen.append(t); });
    // Changes are reported by SQLite's integer rowid. The id of customers is text and so a
    // separate value, which is why the rowid has to be looked up.
    const auto rowIdOf = [&](const char* id) {
        return await(db->select(QStringLiteral("SELECT rowid FROM customers WHERE id = ?"),
                                {QLatin1String(id)}))
            .at(0)
            .value(0)
            .toLongLong();
    };
    // Empties the list first, so that each call leaves only the signals of its own transaction,
    // and settles before the caller looks at them.
    const auto write = [&](std::function<void(SqlConnection&)> fn) {
        seen.clear();
        try {
            await(db->transaction(std::move(fn)));
        } catch (const std::exception&) {
        }
        settle();
    };

    // An update and an insert in one transaction; a savepoint rolled back inside it, whose
    // table does not change at all.
    write([](SqlConnection& c) {
        c.execute(QStringLiteral("UPDATE customers SET name = 'B' WHERE id = 'c1'"));
        c.execute(QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) VALUES "
                                 "('c2', 'x', 'x', 'C')"));
        // The inner exception is caught inside the outer function, so only the savepoint is undone
        // and the two customer rows are still committed.
        try {
            c.transaction([](SqlConnection& inner) {
                inner.execute(
                    QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('a', 'b')"));
                throw std::runtime_error("Abbruch");
            });
        } catch (const std::runtime_error&) {
        }
    });
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].tables, QSet<QString>{QStringLiteral("customers")});
    // A null result means that no rows are listed, so it is ruled out before the pointer is read.
    ASSERT_NE(seen[0].rowsOf(QStringLiteral("customers")), nullptr);
    EXPECT_EQ(*seen[0].rowsOf(QStringLiteral("customers")),
              (QSet<qint64>{rowIdOf("c1"), rowIdOf("c2")}));
    // Null here because app_meta is not among the changed tables. Null is also the answer for a
    // changed table whose rows are unknown, as below; only the set of tables tells the two apart.
    EXPECT_EQ(seen[0].rowsOf(QStringLiteral("app_meta")), nullptr);

    // A delete of every row, and more rows than are worth listing: the table, without rows.
    write([](SqlConnection& c) {
        for (int i = 0; i < 600; ++i)
            c.execute(QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, 'v')"),
                      {QStringLiteral("k%1").arg(i)});
    });
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].tables.contains(QStringLiteral("app_meta")));
    EXPECT_EQ(seen[0].rowsOf(QStringLiteral("app_meta")), nullptr);
    write([](SqlConnection& c) { c.execute(QStringLiteral("DELETE FROM app_meta")); });
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].tables.contains(QStringLiteral("app_meta")));
    EXPECT_EQ(seen[0].rowsOf(QStringLiteral("app_meta")), nullptr);

    // Changes relayed from elsewhere name no rows.
    seen.clear();
    // There is no settle() before the check, so the signal has to be sent before notifyUpdates()
    // returns.
    db->notifyUpdates({QStringLiteral("customers")});
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].rowsOf(QStringLiteral("customers")), nullptr);
    QObject::disconnect(connection);
}

// If the inner exception were not caught within the outer function, it would end the outer
// transaction as well and 'outer' would be missing too.
TEST_F(SqlLayerTest, NestedTransactionRollsBackOnlyItsSavepoint) {
    await(db->transaction([](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('outer', '1')"));
        try {
            c.transaction([](SqlConnection& inner) {
                inner.execute(
                    QStringLiteral("INSERT INTO app_meta (key, value) VALUES ('inner', '1')"));
                throw std::runtime_error("innen");
            });
        } catch (const std::runtime_error&) {
        }
    }));
    EXPECT_EQ(await(db->getMeta(QStringLiteral("outer"))), QStringLiteral("1"));
    EXPECT_EQ(await(db->getMeta(QStringLiteral("inner"))), std::nullopt);
}

TEST_F(SqlLayerTest, BatchIsOneTransaction) {
    // Counted instead of assumed to be zero, since opening the database may already have stored
    // entries.
    const auto before = count(QStringLiteral("app_meta"));
    EXPECT_THROW(
        await(db->batch([](Batch& b) {
            // The first insert succeeds by itself, and the second breaks the primary key with the
            // same 'x1'. The count must stay as it was, so the first insert is undone too.
            b.customStatement(QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?)"),
                              {"x1", "1"});
            b.customStatement(QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?)"),
                              {"x1", "dup"});
        })),
        SqlException);
    EXPECT_EQ(count(QStringLiteral("app_meta")), before);
    await(db->batch([](Batch& b) {
        b.customStatement(QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?)"),
                          {"y1", "1"});
        b.customStatement(QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?)"),
                          {"y2", "2"});
    }));
    EXPECT_EQ(count(QStringLiteral("app_meta")), before + 2);
}

TEST_F(SqlLayerTest, ArgumentsAreBoundNeverPasted) {
    // Joined into a statement, this text would close the string literal and drop the customers
    // table. As a bound key and value it has to come back unchanged, with the one customer still
    // there.
    const QString hostile = QStringLiteral("x'); DROP TABLE customers; --");
    await(db->setMeta(hostile, hostile));
    EXPECT_EQ(await(db->getMeta(hostile)), hostile);
    EXPECT_EQ(count(QStringLiteral("customers")), 1);
    // A placeholder without an argument and a second statement after the first are both refused as
    // wrong use, with DatabaseStateException and not SqlException.
    EXPECT_THROW(await(db->execute(QStringLiteral("SELECT ?"), {})), DatabaseStateException);
    EXPECT_THROW(await(db->execute(QStringLiteral("SELECT 1; SELECT 2"))), DatabaseStateException);
}

// Values are bound where they lie, not copied by SQLite: each statement's values are stored as
// given, also when the arguments are handed over (and let go while the statement runs) and when
// the cached statement runs again with other values.
TEST_F(SqlLayerTest, BoundValuesAreStoredAsGivenAlsoWhenHandedOver) {
    // 1 << 20 is 1,048,576 characters, each two bytes long in UTF-8, so about 2 MiB of text.
    const QString large(1 << 20, QChar(0x00e4));
    // Covers the pairs that are easily confused: an empty string is text and an empty byte array a
    // blob, while only an empty QVariant is NULL. The length 3 is given explicitly because the
    // zero byte would otherwise end the array after "a".
    const QList<std::pair<QVariant, QString>> cases = {
        {QStringLiteral("Grüße 😀"), QStringLiteral("text")},
        {QVariant(), QStringLiteral("null")},
        {QStringLiteral(""), QStringLiteral("text")},
        {QByteArray("a\0b", 3), QStringLiteral("blob")},
        {QByteArray(""), QStringLiteral("blob")},
        {QDate(2025, 3, 3), QStringLiteral("text")},
        {large, QStringLiteral("text")},
    };
    const QList<std::pair<QVariant, QString>> stored = await(db->run([&](SqlConnection& c) {
        // A temporary table is visible only to the connection that made it, so creating, filling
        // and reading it happen in one run(). Column v has no declared type, so SQLite converts
        // nothing and typeof() shows what was bound.
        c.executeScript(QStringLiteral("CREATE TEMP TABLE werte (n INTEGER, v)"));
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const SqlArgs given{i, cases[i].first};
            // Each value is inserted twice with the same SQL text: first from a named list that
            // lives on, then from a temporary that is handed over.
            c.execute(QStringLiteral("INSERT INTO werte (n, v) VALUES (?, ?)"), given);
            c.execute(QStringLiteral("INSERT INTO werte (n, v) VALUES (?, ?)"),
                      SqlArgs{i + 100, cases[i].first});
        }
        QList<std::pair<QVariant, QString>> rows;
        for (const SqlRow& row :
             c.select(QStringLiteral("SELECT v, typeof(v) FROM werte ORDER BY n")))
            rows.append({row.value(0), row.value(1).toString()});
        return rows;
    }));
    ASSERT_EQ(stored.size(), 2 * cases.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // Sorting by n puts the seven named inserts (0 to 6) before the seven temporaries (100 to
        // 106). The remainder finds the case again: row 9 belongs to case 2, the empty string.
        const auto& [value, type] = cases[i % cases.size()];
        EXPECT_EQ(stored[i].second, type) << i;
        // A date is stored as ISO text and comes back as a string, so it is compared in that form.
        // For NULL the type check above is enough.
        if (value.typeId() == QMetaType::QDate) {
            EXPECT_EQ(stored[i].first.toString(), QStringLiteral("2025-03-03")) << i;
        } else if (type != QStringLiteral("null")) {
            EXPECT_EQ(stored[i].first, value) << i;
        }
    }
}

TEST_F(SqlLayerTest, MetaTableSetReplaceDelete) {
    EXPECT_EQ(await(db->getMeta(QStringLiteral("nie"))), std::nullopt);
    await(db->setMeta(QStringLiteral("k"), QStringLiteral("1")));
    // Setting an existing key replaces its value, and the count below shows that no second row
    // appears. Deleting a key that is already gone is no error.
    await(db->setMeta(QStringLiteral("k"), QStringLiteral("2")));
    EXPECT_EQ(await(db->getMeta(QStringLiteral("k"))), QStringLiteral("2"));
    EXPECT_EQ(await(db->select(QStringLiteral("SELECT count(*) FROM app_meta WHERE key = 'k'")))
                  .at(0)
                  .value(0),
              1);
    await(db->deleteMeta(QStringLiteral("k")));
    await(db->deleteMeta(QStringLiteral("k")));
    EXPECT_EQ(await(db->getMeta(QStringLiteral("k"))), std::nullopt);
}

TEST_F(SqlLayerTest, WatchedQueryRunsAgainOnlyForItsTables) {
    auto watch = db->watchSelect(QStringLiteral("SELECT name FROM customers ORDER BY name"));
    int emissions = 0;
    QObject::connect(watch.get(), &WatchedQueryBase::changed, [&] { ++emissions; });
    ASSERT_TRUE(waitUntil([&] { return watch->hasValue(); }));
    EXPECT_EQ(watch->value()->size(), 1);
    EXPECT_EQ(watch->tables(), QSet<QString>{"customers"});
    // Taken as the starting point, so the test does not depend on how many signals the first
    // result caused.
    const int first = emissions;

    // Writes to app_meta, which the query does not read; settle() gives an unwanted rerun time to
    // show itself.
    await(db->setMeta(QStringLiteral("other"), QStringLiteral("table")));
    settle();
    EXPECT_EQ(emissions, first);

    await(db->customStatement(QStringLiteral(
        "INSERT INTO customers (id, created_at, updated_at, name) VALUES ('c2', 'x', 'x', 'Z')")));
    ASSERT_TRUE(waitUntil([&] { return emissions == first + 1; }));
    EXPECT_EQ(watch->value()->size(), 2);
    // Sorted by name, the new 'Z' comes after 'A'.
    EXPECT_EQ(watch->value()->at(1).value(QStringLiteral("name")), "Z");

    // The rows have not changed, yet a signal is expected: the query reruns and reports for each
    // notice of its table, without comparing results.
    db->notifyUpdates({QStringLiteral("customers")});
    EXPECT_TRUE(waitUntil([&] { return emissions == first + 2; }));
}

TEST_F(SqlLayerTest, WatchedFunctionTracksEveryTableItReads) {
    auto watch = db->watch([](SqlConnection& c) {
        const auto customers = c.selectValue(QStringLiteral("SELECT count(*) FROM customers"));
        const auto meta = c.selectValue(QStringLiteral("SELECT count(*) FROM app_meta"));
        // Packs both counts into one number: one customer and m entries give 1000 + m, so one new
        // entry raises it by exactly 1.
        return customers->toLongLong() * 1000 + meta->toLongLong();
    });
    ASSERT_TRUE(waitUntil([&] { return watch->hasValue(); }));
    EXPECT_EQ(watch->tables(), (QSet<QString>{"customers", "app_meta"}));
    const qint64 before = *watch->value();
    await(db->setMeta(QStringLiteral("neu"), QStringLiteral("1")));
    EXPECT_TRUE(waitUntil([&] { return *watch->value() == before + 1; }));
}

TEST_F(SqlLayerTest, ClosedDatabaseRefusesWork) {
    await(db->close());
    EXPECT_TRUE(db->isClosed());
    // The call itself must not throw; the refusal comes through the returned future, where
    // awaitFailure() picks it up.
    const auto error = awaitFailure<DatabaseStateException>(db->getMeta(QStringLiteral("k")));
    EXPECT_EQ(error.message(), QStringLiteral("Die Datenbank ist geschlossen."));
}

} // namespace
