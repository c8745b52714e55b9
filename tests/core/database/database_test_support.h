/*
 * Shared tools for database tests: helpers that run the event loop or await futures, a raw
 * connection that bypasses AppDatabase, and a fixture. DatabaseTest puts a fixed key into an
 * in-memory secret store and picks a file path; a test then calls open, or points a RawDatabase at
 * the same file and key to prepare or inspect it.
 */
#pragma once

#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tervix::testing {

// Lets queued notifications arrive.
inline void settle(int milliseconds = 50) {
    // processEvents returns as soon as nothing is pending, so the loop keeps polling until the
    // full time has passed.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// E comes first so that callers name only the exception type and T is deduced. Exceptions of other
// types pass through to the test.
template <typename E, typename T> E awaitFailure(QFuture<T> future) {
    try {
        await(std::move(future));
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "expected a failure";
    // ADD_FAILURE does not leave the function, and there is no E to return.
    throw std::runtime_error("no failure");
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A raw encrypted connection on a file, for preparing fixtures and looking behind the layer.
class RawDatabase {
public:
    RawDatabase(const QString& path, const QByteArray& key) {
        const QByteArray file = path.toUtf8();
        sqlite3_open_v2(file.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr);
        // The key has to be set before the first statement, since the encrypted pages cannot be
        // read without it.
        unlockDatabase(handle, hexKey(key));
    }
    ~RawDatabase() { sqlite3_close_v2(handle); }
    void exec(const QString& sql) {
        char* error = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_exec(handle, text.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied before sqlite3_free, which releases the buffer that error points to.
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }
    // Answers the first column of the first row; no row and an SQL NULL both give a null string.
    // The text is copied before sqlite3_finalize, which ends the life of SQLite's buffer.
    QString text(const QString& sql) {
        sqlite3_stmt* statement = nullptr;
        const QByteArray query = sql.toUtf8();
        sqlite3_prepare_v2(handle, query.constData(), -1, &statement, nullptr);
        QString result;
        if (sqlite3_step(statement) == SQLITE_ROW)
            result =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return result;
    }
    sqlite3* handle = nullptr;
};

// A database on a fresh file in a temporary folder under a fixed test key.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<InMemorySecretStore>();
        key = QByteArray(32, '\x07');
        store->values.insert(QStringLiteral("database-key"), key);
        file = dir.filePath(QStringLiteral("daten.db"));
    }
    void TearDown() override {
        // db is null if the test never opened one. Waiting for the close ensures it is done before
        // the temporary folder is deleted with the fixture.
        if (db)
            await(db->close());
    }
    // db holds only the latest database, and TearDown closes just that one; a test that opens
    // again closes the earlier one itself.
    std::shared_ptr<AppDatabase> open(UnlinkedOrdersLinker linker = {}) {
        db = await(openEncryptedDatabase(file, store, std::move(linker)));
        return db;
    }

    QTemporaryDir dir;
    QString file;
    QByteArray key;
    std::shared_ptr<InMemorySecretStore> store;
    std::shared_ptr<AppDatabase> db;
};

} // namespace tervix::testing
