#pragma once

// Real encrypted databases for tests: a fresh file in a temporary folder under a fixed key that
// an in-memory credential store holds, with helpers that run work on the worker and wait for it,
// a raw connection to look behind the database layer, and the seeding of archive rows.

#include "core/database/app_database.h"
#include "core/database/schema.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"
#include "support/temporary_folder.h"

#include <QDateTime>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

struct sqlite3;

namespace tervix::testing {

class TestDatabase {
public:
    enum class Opening { now, later };
    explicit TestDatabase(Opening opening = Opening::now);
    virtual ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Opens the file (the linker runs in an upgrade from schema version 1).
    std::shared_ptr<AppDatabase> open(UnlinkedOrdersLinker linker = {});
    // Closes and drops the open database, if any.
    void close();

    // Runs fn(SqlConnection&) on the worker and waits (plain, or in one transaction).
    template <typename F> auto run(F fn) { return await(db->run(std::move(fn))); }
    template <typename F> auto transaction(F fn) { return await(db->transaction(std::move(fn))); }
    SqlRows select(const QString& sql, const SqlArgs& args = {});
    int execute(const QString& sql, const SqlArgs& args = {});
    // The first column of the first row; invalid when there is no row.
    QVariant value(const QString& sql, const SqlArgs& args = {});
    qint64 count(const QString& sql, const SqlArgs& args = {});

    // A customer, and a part of a customer, as the archive stores them (created and updated at
    // the given time).
    void seedCustomer(const QString& id, const QString& name,
                      const std::optional<QString>& notes = std::nullopt,
                      const QDateTime& at = seedTime());
    void seedPart(const QString& id, const QString& customerId, const QString& name,
                  const std::optional<QString>& notes = std::nullopt,
                  const QDateTime& at = seedTime());
    static QDateTime seedTime();

    TemporaryFolder dir;
    QString file;   // daten.db in dir
    QByteArray key; // 32 bytes, stored as "database-key" in store
    std::shared_ptr<InMemorySecretStore> store;
    std::shared_ptr<AppDatabase> db;
};

// A test with one database, opened by the test itself (open()).
class DatabaseTest : public ::testing::Test, public TestDatabase {
protected:
    DatabaseTest() : TestDatabase(Opening::later) {}
};

// A raw encrypted connection on a file, for preparing fixtures and looking behind the layer.
class RawDatabase {
public:
    RawDatabase(const QString& path, const QByteArray& key);
    ~RawDatabase();
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Runs the statements; throws std::runtime_error with SQLite's message when one fails.
    void exec(const QString& sql);
    // The first column of the first row as text.
    QString text(const QString& sql);

    sqlite3* handle = nullptr;
};

} // namespace tervix::testing
