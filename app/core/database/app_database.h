#pragma once

// The program's one database object. Every statement runs on one background worker that owns
// the SQLite connection; the UI thread reaches it with queued calls that return futures. See
// docs/storage.md for a tour with examples.

#include "core/database/database_errors.h"
#include "core/database/database_worker.h"
#include "core/database/schema.h"
#include "core/database/sql_connection.h"
#include "core/database/sql_row.h"
#include "core/database/typed_table.h"
#include "core/object_continuation.h"
#include "core/secrets/secret_store.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tervix {

class DatabaseWorker;

// A query that is run again after every commit that changed a table it read (the tables are
// found by SQLite itself while the query runs). changed() tells that value() is new; failed()
// that the last run failed (value() keeps the previous result). The first run starts at once.
class WatchedQueryBase : public QObject {
    Q_OBJECT
public:
    bool hasValue() const { return _hasValue; }
    const QString& errorMessage() const { return _errorMessage; }
    // The tables the last run read.
    const QSet<QString>& tables() const { return _tables; }

Q_SIGNALS:
    void changed();
    void failed(const QString& message);

protected:
    friend class AppDatabase;
    WatchedQueryBase() = default;
    virtual void start() = 0;
    // Called on the UI thread after tables changed.
    void tablesChanged(const QSet<QString>& tables);
    void finishRun(const QSet<QString>& tables, const QString& error, bool hasValue);

    bool _running = false;
    bool _dirty = false;
    bool _hasValue = false;
    QString _errorMessage;
    QSet<QString> _tables;
};

template <typename T> class WatchedQuery : public WatchedQueryBase {
public:
    // The latest result; nothing before the first run finished.
    const std::optional<T>& value() const { return _value; }

protected:
    std::optional<T> _value;

private:
    friend class AppDatabase;
    std::function<void()> _start;
    void start() override { _start(); }
};

// Steps collected on the UI thread and run on the worker in one transaction.
class Batch {
public:
    void customStatement(const QString& sql, const SqlArgs& args = {}) {
        _steps.push_back([sql, args](SqlConnection& c) { c.execute(sql, args); });
    }
    template <typename R, typename C> void insert(const Table<R, C>& table, const C& companion) {
        _steps.push_back([table, companion](SqlConnection& c) { table.insert(c, companion); });
    }
    template <typename R, typename C>
    void update(const Table<R, C>& table, const C& companion, const QString& where,
                const SqlArgs& whereArgs = {}) {
        _steps.push_back([table, companion, where, whereArgs](SqlConnection& c) {
            table.update(c, companion, where, whereArgs);
        });
    }
    // Any worker-side step.
    void add(std::function<void(SqlConnection&)> step) { _steps.push_back(std::move(step)); }
    bool isEmpty() const { return _steps.empty(); }

private:
    friend class AppDatabase;
    std::vector<std::function<void(SqlConnection&)>> _steps;
};

class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = currentSchemaVersion;

    // A database object on the file, unlocked on its worker with the 64-digit hex key (the
    // object keeps the only copy and wipes it after use). Nothing is opened before the first
    // statement; openEncryptedDatabase is the way the program opens its database. The linker
    // runs in the upgrade of a file of schema version 1.
    AppDatabase(QString path, QByteArray hexKey, UnlinkedOrdersLinker linker = {},
                QObject* parent = nullptr);
    // Gives the 64-digit hex key only when the worker opens the file: `key` runs on the worker
    // before the first statement, so reading a keyring and deriving the page key keep the
    // caller's thread free. What it throws is the failure of every statement.
    using KeySource = std::function<QByteArray()>;
    AppDatabase(QString path, KeySource key, UnlinkedOrdersLinker linker = {},
                QObject* parent = nullptr);
    ~AppDatabase() override;

    const QString& path() const { return _path; }

    // Runs fn(SqlConnection&) on the worker; the future carries its result or its exception.
    template <typename F> auto run(F fn) -> QFuture<std::invoke_result_t<F&, SqlConnection&>> {
        return runOn(0, std::move(fn));
    }
    // Like run, on a held executor (0: the main executor, as run).
    template <typename F>
    auto runOn(quint64 executor, F fn) -> QFuture<std::invoke_result_t<F&, SqlConnection&>> {
        return runWith(executor, std::move(fn), false, nullptr);
    }
    // Like runOn, for work from outside the program (a phone's): the program's own work that
    // waits for the main executor goes before it. `tag` lets withdraw() take it out of the queue
    // while it waits (nullptr: never).
    template <typename F>
    auto runOutside(quint64 executor, F fn, const void* tag = nullptr)
        -> QFuture<std::invoke_result_t<F&, SqlConnection&>> {
        return runWith(executor, std::move(fn), true, tag);
    }
    // Takes waiting work posted with this tag out of the queue; its future fails. False when it
    // has started (or finished) already.
    bool withdraw(const void* tag);
    // Since when the program's own work has waited for the main executor; nothing when none
    // waits. Safe from any thread (an outside statement's stop check asks it).
    std::optional<std::chrono::steady_clock::time_point> ownWorkWaitingSince() const;
    // Like run, inside one transaction: committed when fn returns, rolled back when it throws.
    template <typename F>
    auto transaction(F fn) -> QFuture<std::invoke_result_t<F&, SqlConnection&>> {
        return run([fn = std::move(fn)](SqlConnection& c) mutable { return c.transaction(fn); });
    }

    QFuture<SqlRows> select(const QString& sql, const SqlArgs& args = {});
    // One statement with bound arguments; the future carries the number of changed rows.
    QFuture<int> execute(const QString& sql, const SqlArgs& args = {});
    QFuture<void> customStatement(const QString& sql, const SqlArgs& args = {});
    // Runs every step of the batch in one transaction.
    QFuture<void> batch(const std::function<void(Batch&)>& build);

    // Watches a query that runs on the worker: fn(SqlConnection&) -> T.
    template <typename F>
    std::shared_ptr<WatchedQuery<std::invoke_result_t<F&, SqlConnection&>>> watch(F fn) {
        using T = std::invoke_result_t<F&, SqlConnection&>;
        auto query = std::shared_ptr<WatchedQuery<T>>(new WatchedQuery<T>());
        WatchedQuery<T>* raw = query.get();
        QPointer<WatchedQuery<T>> guard(raw);
        auto shared = std::make_shared<F>(std::move(fn));
        raw->_start = [this, guard, shared] {
            using Result = std::pair<std::optional<T>, QSet<QString>>;
            onUi(run([shared](SqlConnection& c) {
                c.beginReadTracking();
                try {
                    T value = (*shared)(c);
                    return Result(std::move(value), c.endReadTracking());
                } catch (...) {
                    c.endReadTracking();
                    throw;
                }
            })).then(guard.data(), [guard](QFuture<Result> future) {
                if (!guard)
                    return;
                try {
                    // A copy, not takeResult(): taking resets the future while the worker's
                    // promise may still be finishing it (Qt 6.4), which crashed or hung
                    // re-runs.
                    Result result = future.result();
                    guard->_value = std::move(result.first);
                    guard->finishRun(result.second, {}, true);
                } catch (const std::exception& e) {
                    guard->finishRun(guard->_tables, QString::fromUtf8(e.what()), false);
                }
            });
        };
        registerWatch(raw);
        return query;
    }
    std::shared_ptr<WatchedQuery<SqlRows>> watchSelect(const QString& sql,
                                                       const SqlArgs& args = {});

    // Typed table access (tables of rows.h: ordersTable, customersTable, ...). `where` is the SQL
    // after WHERE, `tail` the SQL after FROM; their values are bound from the argument lists.
    template <typename R, typename C>
    QFuture<void> insert(const Table<R, C>& table, const C& companion) {
        return run([table, companion](SqlConnection& c) { table.insert(c, companion); });
    }
    template <typename R, typename C>
    QFuture<int> update(const Table<R, C>& table, const C& companion, const QString& where,
                        const SqlArgs& whereArgs = {}) {
        return run([table, companion, where, whereArgs](SqlConnection& c) {
            return table.update(c, companion, where, whereArgs);
        });
    }
    template <typename R, typename C>
    QFuture<QList<R>> selectRows(const Table<R, C>& table, const QString& tail = {},
                                 const SqlArgs& args = {}) {
        return run([table, tail, args](SqlConnection& c) { return table.select(c, tail, args); });
    }
    template <typename R, typename C>
    std::shared_ptr<WatchedQuery<QList<R>>>
    watchRows(const Table<R, C>& table, const QString& tail = {}, const SqlArgs& args = {}) {
        return watch([table, tail, args](SqlConnection& c) { return table.select(c, tail, args); });
    }

    // The meta table: the value or nothing; insert or replace; delete (an unset key is fine).
    QFuture<std::optional<QString>> getMeta(const QString& key);
    QFuture<void> setMeta(const QString& key, const QString& value);
    QFuture<void> deleteMeta(const QString& key);

    // Held executors (database_worker.h): holds the connection across several runOn calls, with
    // a transaction (a savepoint when `parent` holds one) or as exclusive use. Until it is
    // released, the main executor's work (also every watched query) and that of `parent` waits.
    // After idleLimit without work it is rolled back and released by itself. The future carries
    // the new executor's number.
    static constexpr std::chrono::milliseconds defaultIdleLimit{30000};
    QFuture<quint64> hold(HoldKind kind, quint64 parent = 0,
                          std::chrono::milliseconds idleLimit = defaultIdleLimit);
    // With all limits of database_worker.h (a lifetime, yielding to the program's own work).
    QFuture<quint64> hold(HoldKind kind, quint64 parent, HeldLimits limits);
    // Commits (or rolls back) the held executor and releases it; it is released also when that
    // fails.
    QFuture<void> release(quint64 executor, bool commit);

    // Announces tables changed elsewhere (the phone's writes relayed to us): emits
    // tablesChanged (and changesCommitted without row ids) and re-runs the watched queries, as a
    // local commit would.
    void notifyUpdates(const QSet<QString>& tables);

    // Opens the connection (when no work is queued before it) and calls done on the worker
    // with the opening's failure, or with nullptr once it is open: for a caller that must learn
    // the outcome without the UI thread's event loop.
    void open(std::function<void(std::exception_ptr)> done);

    // Finishes queued work, closes the connection and ends the worker. A closed object cannot
    // be opened again; later calls fail with "Die Datenbank ist geschlossen.".
    QFuture<void> close();
    bool isClosed() const;

Q_SIGNALS:
    // After every commit that changed tables (raw SQL included), with their names. Nothing is
    // reported for a rollback.
    void tablesChanged(const QSet<QString>& tables);
    // Just before tablesChanged, with the row ids of the changed rows where they are all known:
    // a watcher of a long list re-reads only those rows.
    void changesCommitted(const TableChanges& changes);

private:
    template <typename F>
    auto runWith(quint64 executor, F fn, bool outside, const void* tag)
        -> QFuture<std::invoke_result_t<F&, SqlConnection&>> {
        using R = std::invoke_result_t<F&, SqlConnection&>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post(
            executor,
            [promise, fn = std::move(fn)](SqlConnection& connection) mutable {
                if constexpr (std::is_void_v<R>)
                    fn(connection);
                else
                    promise->addResult(fn(connection));
            },
            [promise](std::exception_ptr failure) {
                if (failure)
                    promise->setException(failure);
                promise->finish();
            },
            outside, tag);
        return future;
    }
    void post(quint64 executor, std::function<void(SqlConnection&)> run,
              std::function<void(std::exception_ptr)> done, bool outside, const void* tag);
    void registerWatch(WatchedQueryBase* query);
    void onTablesChanged(const TableChanges& changes);

    QString _path;
    std::unique_ptr<DatabaseWorker> _worker;
    quint64 _nextHeld = 1;
    std::vector<QPointer<WatchedQueryBase>> _watches;
};

// Opens (or creates) the encrypted database file under the key "database-key" of the
// credential store, migrated to the current schema (the linker runs in an upgrade from version
// 1). Failures: DatabaseKeyMissingException, EncryptionUnavailableException,
// DatabaseStateException (key length, newer schema), the SqlException of a wrong key or damaged
// file, or the store's own SecretStoreException.
QFuture<std::shared_ptr<AppDatabase>> openEncryptedDatabase(const QString& databaseFile,
                                                            std::shared_ptr<SecretStore> secrets,
                                                            UnlinkedOrdersLinker linker = {});

// The same opening, with the object at once: it takes statements while it opens (they run once it
// is open, or fail with the opening's failure), and `opened` finishes when the database is open
// or fails, once the worker has closed, with one of the failures above.
struct DatabaseOpening {
    std::shared_ptr<AppDatabase> database;
    QFuture<void> opened;
};
DatabaseOpening beginOpeningEncryptedDatabase(const QString& databaseFile,
                                              std::shared_ptr<SecretStore> secrets,
                                              UnlinkedOrdersLinker linker = {});

} // namespace tervix
