#pragma once

// A real encrypted database on a fresh file for the order tests, with helpers that run work on
// its worker and wait for it.

#include "core/database/app_database.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tervix::test {

using testing::await;
using testing::waitUntil;

class OrderDatabase {
public:
    OrderDatabase() {
        auto store = std::make_shared<tervix::testing::InMemorySecretStore>();
        store->values.insert(QStringLiteral("database-key"), QByteArray(32, '\x2a'));
        database = await(openEncryptedDatabase(dir.filePath(QStringLiteral("daten.db")), store));
    }
    ~OrderDatabase() {
        if (database)
            await(database->close());
    }

    // Runs fn(SqlConnection&) on the worker and waits (plain, or in one transaction).
    template <typename F> auto run(F fn) { return await(database->run(std::move(fn))); }
    template <typename F> auto transaction(F fn) {
        return await(database->transaction(std::move(fn)));
    }

    SqlRows select(const QString& sql, const SqlArgs& args = {}) {
        return await(database->select(sql, args));
    }
    int execute(const QString& sql, const SqlArgs& args = {}) {
        return await(database->execute(sql, args));
    }
    QVariant value(const QString& sql, const SqlArgs& args = {}) {
        const SqlRows rows = select(sql, args);
        return rows.isEmpty() ? QVariant() : rows.front().value(0);
    }
    qint64 count(const QString& sql, const SqlArgs& args = {}) {
        return value(sql, args).toLongLong();
    }

    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
};

} // namespace tervix::test
