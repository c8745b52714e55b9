#include "core/database/rows.h"
#include "server_test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;
using namespace std::chrono_literals;

namespace {

LinkValue t(const char* value) {
    return LinkValue(QString::fromUtf8(value));
}

LinkValue list(std::initializer_list<LinkValue> values) {
    return LinkValue(LinkList(values));
}

LinkValue n(qint64 value) {
    return LinkValue(value);
}

// [3, method, sql, arguments, executor]
LinkValue query(qint64 method, const char* sql, LinkList args = {},
                LinkValue executor = LinkValue()) {
    return list({n(3), n(method), t(sql), LinkValue(std::move(args)), executor});
}

LinkValue control(qint64 what, LinkValue executor = LinkValue()) {
    return list({n(5), n(what), executor});
}

LinkValue ok(qint64 id, const LinkValue& payload) {
    return list({n(1), n(id), payload});
}

const char* insertCustomer =
    "INSERT INTO customers (id, created_at, updated_at, name) VALUES (?, 'x', 'x', ?)";

class RemoteDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        paired = f.pairPhone(QStringLiteral("Pixel"));
        ASSERT_TRUE(paired);
        phone = f.session(*paired);
        ASSERT_TRUE(phone);
        // The server's first message on channel 1.
        ASSERT_EQ(phone->receiveOn(1), list({n(0), n(0), list({n(13), t("sqlite")})}));
    }
    // The text of an error response, or "(keine Fehlerantwort)".
    QString errorOf(const std::optional<LinkValue>& answer) {
        if (!answer || answer->asList()->size() != 4 || *answer->asList()->at(0).asInt() != 2)
            return QStringLiteral("(keine Fehlerantwort)");
        return *answer->asList()->at(2).asText();
    }
    qint64 directValue(const std::optional<LinkValue>& answer) {
        return *answer->asList()->at(2).asList()->at(1).asInt();
    }
    QStringList customers() {
        QStringList ids;
        for (const SqlRow& row :
             await(f.store.db->select(QStringLiteral("SELECT id FROM customers ORDER BY id"))))
            ids.append(row.value(0).toString());
        return ids;
    }

    ServerFixture f;
    std::optional<PairedAnswer> paired;
    std::unique_ptr<TestPhone> phone;
};

// The error text of a database answer, or an empty text for any other answer.
QString errorOf(const std::optional<LinkValue>& answer) {
    const LinkList* list = answer ? answer->asList() : nullptr;
    const QString* text = list && list->size() == 4 ? list->at(2).asText() : nullptr;
    return text ? *text : QString();
}

// The id of a new transaction, or -1 (with the answer said) when the PC answered otherwise.
qint64 beginTransaction(TestPhone& phone) {
    const std::optional<LinkValue> answer = phone.database(control(0));
    const LinkList* list = answer ? answer->asList() : nullptr;
    const LinkList* result = list && list->size() > 2 ? list->at(2).asList() : nullptr;
    const qint64* id = result && result->size() > 1 ? result->at(1).asInt() : nullptr;
    EXPECT_TRUE(id) << "no transaction: " << (answer ? qPrintable(errorOf(answer)) : "no answer");
    return id ? *id : -1;
}

} // namespace

TEST_F(RemoteDatabaseTest, StatementsAnswerAsTheProtocolSays) {
    const qint64 a = phone->sendDatabase(query(3, "SELECT 1 WHERE 0"));
    EXPECT_EQ(phone->databaseAnswer(a), ok(a, list({n(11)})));
    const qint64 b = phone->sendDatabase(query(3, "SELECT 1 AS a, 'x' AS b"));
    EXPECT_EQ(phone->databaseAnswer(b),
              ok(b, list({n(11), n(2), t("a"), t("b"), n(1), n(1), t("x")})));
    const qint64 c = phone->sendDatabase(query(2, insertCustomer, {t("k1"), t("Kunde")}));
    EXPECT_EQ(phone->databaseAnswer(c), ok(c, list({n(10), n(1)})));
    const qint64 d =
        phone->sendDatabase(query(1, "UPDATE customers SET name = 'x' WHERE id = 'fehlt'"));
    EXPECT_EQ(phone->databaseAnswer(d), ok(d, list({n(10), n(0)})));
    const qint64 e = phone->sendDatabase(query(0, "DELETE FROM customers"));
    EXPECT_EQ(phone->databaseAnswer(e), ok(e, LinkValue()));
    // Values travel as they are: bytes, floating-point numbers, and big integers as text pairs.
    const qint64 g = phone->sendDatabase(
        query(3, "SELECT ?, ?, ?, ?, typeof(?)",
              {LinkValue(QByteArray("\x00\xff", 2)), LinkValue(0.5), list({t("bigint"), t("42")}),
               list({n(1), n(2)}), list({t("bigint"), t("123456789012345678901234567890")})}));
    const std::optional<LinkValue> values = phone->databaseAnswer(g);
    ASSERT_TRUE(values);
    const LinkList& row = *values->asList()->at(2).asList();
    EXPECT_EQ(row.at(8), LinkValue(QByteArray("\x00\xff", 2)));
    EXPECT_EQ(row.at(9), LinkValue(0.5));
    EXPECT_EQ(row.at(10), n(42));
    EXPECT_EQ(row.at(11), LinkValue(QByteArray("\x01\x02", 2)));
    EXPECT_EQ(row.at(12), t("real"));
    // An SQL error is an error response; the connection goes on.
    EXPECT_EQ(errorOf(phone->database(query(3, "SELECT * FROM gibtsnicht"))),
              QStringLiteral("no such table: gibtsnicht"));
    const qint64 h = phone->sendDatabase(list({n(6), n(9), LinkValue()}));
    EXPECT_EQ(phone->databaseAnswer(h), ok(h, LinkValue(true)));
}

TEST_F(RemoteDatabaseTest, RemoteShutdownIsRefused) {
    phone->sendOn(1, list({n(0), n(7), n(0)}));
    EXPECT_EQ(phone->databaseAnswer(7),
              list({n(2), n(7), t("Bad state: Remote shutdowns not allowed"), LinkValue()}));
}

TEST_F(RemoteDatabaseTest, DeniedStatementsChangeNothing) {
    await(f.store.db->setMeta(QStringLiteral("files_key"), QStringLiteral("geheim")));
    for (const char* denied :
         {"ATTACH DATABASE '/tmp/x.db' AS x", "VACUUM INTO '/tmp/kopie.db'",
          "PRAGMA hexrekey = '0011'", "PRAGMA writable_schema = 1", "DROP TABLE orders",
          "UPDATE app_meta SET value = 'weg' WHERE key = 'files_key'", "BEGIN",
          "SELECT sqlite3mc_config('cipher')"}) {
        EXPECT_EQ(errorOf(phone->database(query(0, denied))),
                  QStringLiteral("Diese Anweisung ist von außen nicht erlaubt."))
            << denied;
    }
    EXPECT_EQ(await(f.store.db->getMeta(QStringLiteral("files_key"))), QStringLiteral("geheim"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/kopie.db")));
    // A batch is refused as a whole when one of its statements is.
    EXPECT_EQ(errorOf(phone->database(
                  list({n(4), list({t(insertCustomer), t("DELETE FROM app_meta")}),
                        list({n(0), t("k1"), t("Kunde")}), list({n(1)}), LinkValue()}))),
              QStringLiteral("Diese Anweisung ist von außen nicht erlaubt."));
    EXPECT_TRUE(customers().isEmpty());
}

TEST_F(RemoteDatabaseTest, TransactionsHoldThePcBackUntilTheyEnd) {
    const std::optional<LinkValue> begun = phone->database(control(0));
    ASSERT_TRUE(begun);
    const qint64 tx = directValue(begun);
    phone->database(query(2, insertCustomer, {t("k1"), t("Kunde")}, n(tx)));
    // The PC's own work waits for the phone's transaction.
    QFuture<SqlRows> pcRead = f.store.db->select(QStringLiteral("SELECT count(*) FROM customers"));
    settle(150ms);
    EXPECT_FALSE(pcRead.isFinished());
    // A nested transaction is a savepoint: rolled back alone.
    const qint64 inner = directValue(phone->database(control(0, n(tx))));
    phone->database(query(2, insertCustomer, {t("k2"), t("Kunde")}, n(inner)));
    EXPECT_EQ(phone->database(control(2, n(inner))).value().asList()->at(0), n(1));
    EXPECT_EQ(phone->database(control(1, n(tx))).value().asList()->at(0), n(1));
    EXPECT_EQ(await(pcRead).at(0).value(0).toLongLong(), 1);
    EXPECT_EQ(customers(), QStringList{"k1"});
    // Committing something that is no transaction.
    EXPECT_EQ(errorOf(phone->database(control(1, n(tx)))),
              QStringLiteral("Invalid argument(s): Does not reference a transaction. This might "
                             "happen if you don't await all operations made inside a "
                             "transaction, in which case the transaction might complete with "
                             "pending operations."));
}

TEST_F(RemoteDatabaseTest, APhoneThatGoesAwayLeavesNothingOpen) {
    const qint64 tx = directValue(phone->database(control(0)));
    phone->database(query(2, insertCustomer, {t("k1"), t("Kunde")}, n(tx)));
    QFuture<SqlRows> pcRead = f.store.db->select(QStringLiteral("SELECT count(*) FROM customers"));
    phone.reset();
    EXPECT_EQ(await(pcRead).at(0).value(0).toLongLong(), 0);
    await(f.store.db->customStatement(QString::fromUtf8(insertCustomer), {"pc", "PC"}));
    EXPECT_EQ(customers(), QStringList{"pc"});
}

TEST_F(RemoteDatabaseTest, ExecutorsBelongToTheirConnection) {
    const std::optional<PairedAnswer> other = f.pairPhone(QStringLiteral("Zweites"));
    std::unique_ptr<TestPhone> second = f.session(*other);
    ASSERT_TRUE(second);
    const qint64 tx = directValue(phone->database(control(0)));
    EXPECT_EQ(errorOf(second->database(query(3, "SELECT 1", {}, n(tx)))),
              QStringLiteral("Bad state: Diese Transaktion gehört zu einer anderen Verbindung."));
    EXPECT_EQ(errorOf(second->database(control(2, n(tx)))),
              QStringLiteral("Bad state: Diese Transaktion gehört zu einer anderen Verbindung."));
    // The other phone's own work waits its turn and then runs.
    const qint64 waiting = second->sendDatabase(query(3, "SELECT count(*) FROM customers"));
    EXPECT_EQ(second->databaseAnswer(waiting, 200), std::nullopt);
    phone->database(query(2, insertCustomer, {t("k1"), t("Kunde")}, n(tx)));
    phone->database(control(1, n(tx)));
    EXPECT_EQ(second->databaseAnswer(waiting),
              ok(waiting, list({n(11), n(1), t("count(*)"), n(1), n(1)})));
}

TEST_F(RemoteDatabaseTest, ACancelledQueryNeverRuns) {
    // The PC holds the connection, so the phone's query has to wait.
    const quint64 held = await(f.store.db->hold(HoldKind::transaction));
    phone->sendOn(1, list({n(0), n(7), query(2, insertCustomer, {t("k1"), t("Kunde")})}));
    phone->sendOn(1, list({n(0), n(8), list({n(12), n(7)})}));
    EXPECT_EQ(phone->databaseAnswer(8), ok(8, LinkValue()));
    // It leaves the queue and is answered at once, not when the PC lets go.
    EXPECT_EQ(phone->databaseAnswer(7), list({n(3), n(7)}));
    await(f.store.db->release(held, true));
    EXPECT_TRUE(customers().isEmpty());
    // The connection goes on.
    EXPECT_EQ(phone->database(query(3, "SELECT count(*) AS n FROM customers"))->asList()->at(2),
              list({n(11), n(1), t("n"), n(1), n(0)}));
}

TEST(RemoteDatabaseLimits, NestingOpenExecutorsAndBatchesAreBounded) {
    ServerFixture f([](DeviceServerSettings& s) {
        s.database.nesting = 2;
        s.database.executorsPerConnection = 3;
        s.database.batchSize = 2;
        s.database.idleLimit = 300ms;
    });
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    const qint64 outer = *phone->database(control(0))->asList()->at(2).asList()->at(1).asInt();
    const qint64 inner =
        *phone->database(control(0, n(outer)))->asList()->at(2).asList()->at(1).asInt();
    EXPECT_EQ(errorOf(phone->database(control(0, n(inner)))),
              QStringLiteral("Bad state: Transaktionen zu tief verschachtelt (höchstens 2)."));
    EXPECT_EQ(errorOf(phone->database(list({n(4), list({t("SELECT 1")}), list({n(0)}), list({n(0)}),
                                            list({n(0)}), n(inner)}))),
              QStringLiteral("Bad state: Zu viele Anweisungen in einem Stapel (höchstens 2)."));
    // Left idle, the transactions are rolled back and the program goes on.
    await(f.store.db->customStatement(QString::fromUtf8(insertCustomer), {"pc", "PC"}));
    EXPECT_EQ(errorOf(phone->database(query(3, "SELECT 1", {}, n(inner)))),
              QStringLiteral("Die Transaktion wurde nach 0.3 s ohne Auftrag zurückgerollt."));
    phone->database(control(2, n(inner)));
    phone->database(control(2, n(outer)));
    for (int i = 0; i < 3; ++i)
        phone->database(list({n(5), n(3), LinkValue()}));
    EXPECT_EQ(errorOf(phone->database(control(0))),
              QStringLiteral("Bad state: Zu viele offene Transaktionen (höchstens 3)."));
}

TEST_F(RemoteDatabaseTest, ChangesReachEverySideOnce) {
    const std::optional<PairedAnswer> other = f.pairPhone(QStringLiteral("Zweites"));
    std::unique_ptr<TestPhone> second = f.session(*other);
    ASSERT_TRUE(second);
    second->receiveOn(1);
    // A tables-updated request of the server naming the table.
    auto updateOf = [](const char* table) {
        return [table](const LinkValue& envelope) {
            const LinkList* message = envelope.asList();
            if (!message || message->size() != 3 || *message->at(0).asInt() != 0)
                return false;
            const LinkList* payload = message->at(2).asList();
            if (!payload || *payload->at(0).asInt() != 8)
                return false;
            for (std::size_t i = 1; i < payload->size(); ++i) {
                if (payload->at(i).asList()->at(0) == LinkValue(QString::fromUtf8(table)))
                    return true;
            }
            return false;
        };
    };
    // The PC's own screen follows the orders as the board does.
    auto board = f.store.db->watchRows(ordersTable, QStringLiteral("WHERE deleted_at IS NULL"));
    ASSERT_TRUE(waitUntil([&] { return board->hasValue(); }));

    // A phone writes an order: the board shows it at once, both phones hear of it.
    phone->database(query(0, "INSERT INTO orders (id, created_at, updated_at, customer, part_name, "
                             "quantity, status) VALUES ('o1', '2025-03-15T10:00:00.000Z', "
                             "'2025-03-15T10:00:00.000Z', 'Kunde', 'Welle', 3, 'inquiry')"));
    EXPECT_TRUE(waitUntil([&] { return board->value() && board->value()->size() == 1; }));
    EXPECT_EQ(second->receiveOn(1, updateOf("orders"))->asList()->at(2),
              list({n(8), list({t("orders"), LinkValue()})}));
    EXPECT_TRUE(phone->receiveOn(1, updateOf("orders")));

    // A phone announces a change: the other phone hears it at once, the PC's screens refresh,
    // and through the PC's change stream it comes back once to the phone that sent it.
    QSignalSpy changes(f.store.db.get(), &AppDatabase::tablesChanged);
    const qint64 id = phone->sendDatabase(list({n(8), list({t("customers"), n(1)})}));
    EXPECT_EQ(phone->databaseAnswer(id), ok(id, LinkValue()));
    // The other phone hears it once, with its kind; the PC's echo goes to the sender only.
    EXPECT_EQ(second->receiveOn(1, updateOf("customers"))->asList()->at(2),
              list({n(8), list({t("customers"), n(1)})}));
    EXPECT_EQ(second->receiveOn(1, updateOf("customers"), 200), std::nullopt);
    EXPECT_EQ(phone->receiveOn(1, updateOf("customers"))->asList()->at(2),
              list({n(8), list({t("customers"), LinkValue()})}));
    EXPECT_EQ(phone->receiveOn(1, updateOf("customers"), 200), std::nullopt);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(RemoteDatabaseTest, BatchesRunOnTheirOwnAndInsideATransaction) {
    // [4, [sql, …], [index, argument, …], …, executor]
    auto batch = [](LinkList statements, std::vector<LinkList> executions, LinkValue executor) {
        LinkList payload{n(4), LinkValue(std::move(statements))};
        for (LinkList& execution : executions)
            payload.push_back(LinkValue(std::move(execution)));
        payload.push_back(executor);
        return LinkValue(std::move(payload));
    };
    const qint64 a = phone->sendDatabase(
        batch({t(insertCustomer), t("UPDATE customers SET name = ? WHERE id = ?")},
              {{n(0), t("b1"), t("Kunde")}, {n(0), t("b2"), t("Kunde")}, {n(1), t("Neu"), t("b1")}},
              LinkValue()));
    EXPECT_EQ(phone->databaseAnswer(a), ok(a, LinkValue()));
    const qint64 tx = directValue(phone->database(control(0)));
    const qint64 b =
        phone->sendDatabase(batch({t(insertCustomer)}, {{n(0), t("b3"), t("K")}}, n(tx)));
    EXPECT_EQ(phone->databaseAnswer(b), ok(b, LinkValue()));
    EXPECT_EQ(phone->database(control(1, n(tx))), ok(b + 1, LinkValue()));
    EXPECT_EQ(customers(), (QStringList{"b1", "b2", "b3"}));
    EXPECT_EQ(
        await(f.store.db->select(QStringLiteral("SELECT name FROM customers WHERE id = 'b1'")))
            .at(0)
            .value(0),
        QVariant(QStringLiteral("Neu")));
    // The phone's own transaction statements stay refused, in a batch as anywhere.
    for (const char* own : {"BEGIN", "SAVEPOINT s", "COMMIT"}) {
        EXPECT_EQ(errorOf(phone->database(batch({t(own)}, {{n(0)}}, LinkValue()))),
                  QStringLiteral("Diese Anweisung ist von außen nicht erlaubt."))
            << own;
    }
    EXPECT_EQ(customers(), (QStringList{"b1", "b2", "b3"}));
}

TEST_F(RemoteDatabaseTest, PayloadsAreAnsweredAsTheProtocolGivesThem) {
    struct Case {
        LinkValue payload;
        const char* answer;
    };
    for (const Case& c : {
             Case{list({n(9)}), "Invalid argument(s) (tag): Tag was unknown"},
             Case{list({n(99), t("x")}), "Invalid argument(s) (tag): Tag was unknown"},
             Case{n(5), "Invalid argument(s) (tag): Tag was unknown"},
             Case{list({t("select")}), "Invalid argument(s) (tag): Tag was unknown"},
             Case{list({n(13), t("sqlite")}), "Invalid argument(s) (tag): Keine Anfrage an den PC"},
         }) {
        EXPECT_EQ(errorOf(phone->database(c.payload)), QString::fromUtf8(c.answer))
            << ::testing::PrintToString(c.payload);
    }
    // The connection goes on.
    EXPECT_EQ(phone->database(query(3, "SELECT 1 AS a"))->asList()->at(2),
              list({n(11), n(1), t("a"), n(1), n(1)}));
}

TEST_F(RemoteDatabaseTest, TheExecutorOfAGoneConnectionAnswersOwnerClosed) {
    const std::optional<PairedAnswer> other = f.pairPhone(QStringLiteral("Zweites"));
    std::unique_ptr<TestPhone> second = f.session(*other);
    ASSERT_TRUE(second);
    const qint64 tx = directValue(phone->database(control(0)));
    phone.reset();
    // Once the phone's transaction is rolled back, the PC goes on ...
    await(f.store.db->customStatement(QString::fromUtf8(insertCustomer), {"pc", "PC"}));
    // ... and its executor is known as one whose owner has gone.
    for (const LinkValue& payload : {query(3, "SELECT 1", {}, n(tx)), control(1, n(tx)),
                                     control(2, n(tx)), control(0, n(tx))}) {
        EXPECT_EQ(errorOf(second->database(payload)), QStringLiteral("Bad state: Owner closed"))
            << ::testing::PrintToString(payload);
    }
}

TEST_F(RemoteDatabaseTest, AnAnnouncedUpdatePassesOnItsKind) {
    const std::optional<PairedAnswer> other = f.pairPhone(QStringLiteral("Zweites"));
    std::unique_ptr<TestPhone> second = f.session(*other);
    ASSERT_TRUE(second);
    second->receiveOn(1);
    const LinkValue announced = list({n(8), list({t("customers"), n(1)}),
                                      list({t("orders"), LinkValue()}), list({t("parts"), n(2)})});
    const qint64 id = phone->sendDatabase(announced);
    EXPECT_EQ(phone->databaseAnswer(id), ok(id, LinkValue()));
    // A change of the PC's own (its meta table) may be relayed first on a slow machine.
    std::optional<LinkValue> relayed = second->receiveOn(1);
    for (int i = 0; i < 5 && relayed && !(relayed->asList()->at(2) == announced); ++i)
        relayed = second->receiveOn(1);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->asList()->at(2), announced);
}

namespace {

// Counts rows for ever: only an interruption ends it.
const char* endless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

// A phone session whose statements may run a minute, so that only what the test does ends one.
struct LongStatements {
    LongStatements()
        : f([](DeviceServerSettings& s) { s.database.statementLimit = 60s; }),
          paired(f.pairPhone(QStringLiteral("Pixel"))), phone(f.session(*paired)) {
        EXPECT_TRUE(phone);
        phone->receiveOn(1);
    }
    // The PC's own query, started while the phone's statement runs; it waits for the worker.
    QFuture<SqlRows> pcQueryBehind(qint64 request) {
        // The phone's statement has started once the worker is busy with it.
        settle(150ms);
        QFuture<SqlRows> pc = f.store.db->select(QStringLiteral("SELECT count(*) FROM orders"));
        settle(150ms);
        EXPECT_FALSE(pc.isFinished()) << request;
        return pc;
    }

    ServerFixture f;
    std::optional<PairedAnswer> paired;
    std::unique_ptr<TestPhone> phone;
};

} // namespace

TEST(RemoteDatabaseStatements, ACancelledStatementStopsWhileItRuns) {
    LongStatements s;
    const qint64 id = s.phone->sendDatabase(query(3, endless));
    QFuture<SqlRows> pc = s.pcQueryBehind(id);
    s.phone->sendOn(1, list({n(0), n(900), list({n(12), n(id)})}));
    EXPECT_EQ(s.phone->databaseAnswer(900), ok(900, LinkValue()));
    EXPECT_EQ(s.phone->databaseAnswer(id), list({n(3), n(id)}));
    EXPECT_EQ(await(pc, 10s).at(0).value(0).toLongLong(), 0);
}

TEST(RemoteDatabaseStatements, APhoneThatGoesStopsItsRunningStatement) {
    LongStatements s;
    // Inside a transaction too: it is rolled back, and the PC goes on.
    const qint64 tx = *s.phone->database(control(0))->asList()->at(2).asList()->at(1).asInt();
    s.phone->database(query(2, insertCustomer, {t("k1"), t("Kunde")}, n(tx)));
    const qint64 id = s.phone->sendDatabase(query(3, endless, {}, n(tx)));
    settle(150ms);
    QFuture<SqlRows> pc = s.f.store.db->select(QStringLiteral("SELECT count(*) FROM customers"));
    s.phone.reset();
    EXPECT_EQ(await(pc, 10s).at(0).value(0).toLongLong(), 0) << id;
}

TEST(RemoteDatabaseStatements, AnEndlessResultIsRefusedOnceItCannotFitAFrame) {
    LongStatements s;
    auto answer = s.phone->database(
        query(3, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n"),
        30000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->asList()->at(2), t("Die Nachricht ist zu groß."));
}

TEST(RemoteDatabaseStatements, AStatementEndsAtItsTimeLimitOrTheIdleLimit) {
    ServerFixture f([](DeviceServerSettings& s) {
        s.database.statementLimit = 1500ms;
        s.database.idleLimit = 1000ms;
    });
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    phone->receiveOn(1);
    auto begin = [&] { return beginTransaction(*phone); };
    EXPECT_EQ(errorOf(phone->database(query(3, endless))),
              QStringLiteral("Die Anweisung wurde nach 1.5 s abgebrochen."));
    // Inside a transaction the shorter idle limit counts.
    const qint64 reading = begin();
    EXPECT_EQ(errorOf(phone->database(query(3, endless, {}, n(reading)))),
              QStringLiteral("Die Anweisung wurde nach 1 s abgebrochen."));
    phone->database(control(2, n(reading)));
    // A writing statement that is stopped takes its transaction along.
    const qint64 writing = begin();
    phone->database(query(2, insertCustomer, {t("k1"), t("Kunde")}, n(writing)));
    EXPECT_EQ(errorOf(phone->database(query(
                  0,
                  "INSERT INTO customers (id, created_at, updated_at, name) WITH RECURSIVE n(i) AS "
                  "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i, 'x', 'x', 'K' FROM n",
                  {}, n(writing)))),
              QStringLiteral("Die Anweisung wurde nach 1 s abgebrochen."));
    EXPECT_EQ(errorOf(phone->database(query(3, "SELECT 1", {}, n(writing)))),
              QStringLiteral("Die Transaktion wurde zurückgerollt, weil eine Anweisung abgebrochen "
                             "wurde."));
    EXPECT_EQ(await(f.store.db->select(QStringLiteral("SELECT count(*) FROM customers")))
                  .at(0)
                  .value(0)
                  .toLongLong(),
              0);
}

TEST_F(RemoteDatabaseTest, AValueBeyondTheFrameLimitFailsAtOnce) {
    // SQLite makes such a value in one step that no stop check interrupts; the length limit of a
    // phone's statements refuses it before it is made.
    for (const char* big : {
             "SELECT randomblob(999999999) AS a, randomblob(999999999) AS b",
             "SELECT zeroblob(16777217)",
             "SELECT length(printf('%.*c', 20000000, 'x'))",
             "SELECT 1 WHERE length(zeroblob(16777216) || 'x') > 0",
         }) {
        EXPECT_EQ(errorOf(phone->database(query(3, big))),
                  QStringLiteral("Ein Wert wäre größer als 16 MiB."))
            << big;
    }
    // A value up to the limit is made (its answer is refused for the frame only).
    EXPECT_EQ(phone->database(query(3, "SELECT length(zeroblob(16777216)) AS n"))->asList()->at(2),
              list({n(11), n(1), t("n"), n(1), n(16777216)}));
    // The program's own statements keep SQLite's own limit.
    EXPECT_EQ(await(f.store.db->select(QStringLiteral("SELECT length(zeroblob(20000000))")))
                  .at(0)
                  .value(0)
                  .toLongLong(),
              20000000);
}

TEST(RemoteDatabaseStatements, APhoneQueuesABoundedNumberAndThePcGoesFirst) {
    LongStatements s;
    std::vector<qint64> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(s.phone->sendDatabase(query(3, endless)));
    // Beyond eight waiting or running requests, a phone is refused at once.
    for (std::size_t i = 8; i < ids.size(); ++i) {
        EXPECT_EQ(errorOf(s.phone->databaseAnswer(ids[i])),
                  QStringLiteral("Bad state: Zu viele Anfragen auf einmal (höchstens 8)."));
    }
    // The PC's own save waits for the statement that runs, not for the ones queued behind it.
    QFuture<int> save = s.f.store.db->execute(QString::fromUtf8(insertCustomer), {"pc", "PC"});
    s.phone->sendOn(1, list({n(0), n(900), list({n(12), n(ids[0])})}));
    EXPECT_EQ(s.phone->databaseAnswer(ids[0]), list({n(3), n(ids[0])}));
    EXPECT_EQ(await(save, 10s), 1);
    EXPECT_EQ(s.phone->databaseAnswer(ids[1], 0), std::nullopt);
}

TEST(RemoteDatabaseLimits, APhoneTransactionGivesWayToThePcAndEndsAtItsLifetime) {
    ServerFixture f([](DeviceServerSettings& s) {
        s.database.statementLimit = 500ms;
        s.database.executorLifetime = 1500ms;
    });
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Pixel"));
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);
    phone->receiveOn(1);
    auto begin = [&] { return beginTransaction(*phone); };
    // A phone that keeps its transaction busy until the given end (or an error ends it).
    auto keepBusy = [&](qint64 tx, const std::function<bool()>& until) {
        QString error;
        QElapsedTimer clock;
        clock.start();
        while (error.isEmpty() && !until() && clock.elapsed() < 20000)
            error = errorOf(phone->database(query(3, "SELECT 1", {}, n(tx))));
        return error;
    };

    // The PC's own save waits at most a statement's time limit, then the phone's transaction is
    // rolled back.
    const qint64 tx = begin();
    ASSERT_GE(tx, 0);
    phone->database(query(2, insertCustomer, {t("k1"), t("Kunde")}, n(tx)));
    QFuture<int> save = f.store.db->execute(QString::fromUtf8(insertCustomer), {"pc", "PC"});
    keepBusy(tx, [&] { return save.isFinished(); });
    ASSERT_TRUE(save.isFinished());
    EXPECT_EQ(errorOf(phone->database(query(3, "SELECT 1", {}, n(tx)))),
              QStringLiteral("Die Transaktion wurde zurückgerollt, weil der PC die Datenbank "
                             "braucht."));
    EXPECT_EQ(await(f.store.db->select(QStringLiteral("SELECT id FROM customers"))).size(), 1);

    // Without the PC's work, a transaction kept busy ends at its lifetime.
    const qint64 busy = begin();
    ASSERT_GE(busy, 0);
    EXPECT_EQ(keepBusy(busy, [] { return false; }),
              QStringLiteral("Die Transaktion wurde zurückgerollt, weil sie länger als 1.5 s offen "
                             "war."));
}

TEST_F(RemoteDatabaseTest, ABatchOfTheMostStatementsWithManyColumnsIsAnswered) {
    // 5,000 inserts of 14 arguments each: 75,000 values and more in one message.
    const char* insert = "INSERT INTO customers (id, created_at, updated_at, name) "
                         "VALUES (?1, ?2, ?3, ?4 || ?5 || ?6 || ?7 || ?8 || ?9 || ?10 || ?11 || "
                         "?12 || ?13 || ?14)";
    LinkList payload{n(4), list({t(insert)})};
    for (int row = 0; row < 5000; ++row) {
        LinkList execution{n(0), LinkValue(QStringLiteral("k%1").arg(row, 4, 10, QLatin1Char('0'))),
                           t("x"), t("x")};
        for (int column = 4; column <= 14; ++column)
            execution.push_back(n(column % 10));
        payload.push_back(LinkValue(std::move(execution)));
    }
    payload.push_back(LinkValue());
    const qint64 id = phone->sendDatabase(LinkValue(std::move(payload)));
    EXPECT_EQ(phone->databaseAnswer(id, 30000), ok(id, LinkValue()));
    const QStringList ids = customers();
    ASSERT_EQ(ids.size(), 5000);
    EXPECT_EQ(ids.front(), QStringLiteral("k0000"));
    EXPECT_EQ(ids.back(), QStringLiteral("k4999"));
    EXPECT_EQ(
        await(f.store.db->select(QStringLiteral("SELECT name FROM customers WHERE id = 'k4999'")))
            .at(0)
            .value(0),
        QVariant(QStringLiteral("45678901234")));
}
