/*
 * Lets code written against OrderSqlSession run its SQL without the application's own database
 * layer. Calls to select and execute go through prepare, which binds the parameters, and finish,
 * which frees the statement and turns an SQLite error into an exception. A test can make a chosen
 * execute call fail through failOnStatement and then check that transaction undid the work before
 * it. The database lives as long as the session object.
 */
#pragma once

// A stand-in for the database connection: an in-memory SQLite database with the tables the order
// code touches, run on the calling thread. Transactions are plain BEGIN/COMMIT/ROLLBACK.

#include "features/orders/data/order_sql_session.h"

#include <functional>
#include <sqlite3.h>

namespace tervix::test {

class SqliteTestSession : public OrderSqlSession {
public:
    SqliteTestSession() {
        sqlite3_open(":memory:", &_db);
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it is
        // set right after opening. Without it the REFERENCES clauses below would not be enforced.
        exec("PRAGMA foreign_keys = ON");
        for (const char* ddl : schema())
            exec(ddl);
    }
    // sqlite3_close refuses while a statement is still open, so statements have to pass through
    // finish before this.
    ~SqliteTestSession() override { sqlite3_close(_db); }

    static std::vector<const char*> schema() {
        return {
            "CREATE TABLE customers (id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT "
            "NOT NULL, deleted_at TEXT NULL, name TEXT NOT NULL, notes TEXT NULL, customer_number "
            "TEXT NULL, street TEXT NULL, postal_code TEXT NULL, city TEXT NULL, country TEXT "
            "NULL, phone TEXT NULL, email TEXT NULL, website TEXT NULL, vat_id TEXT NULL, "
            "PRIMARY KEY (id))",
            "CREATE TABLE parts (id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
            "NULL, deleted_at TEXT NULL, customer_id TEXT NOT NULL REFERENCES customers (id), "
            "name TEXT NOT NULL, drawing_number TEXT NULL, material TEXT NULL, notes TEXT NULL, "
            "PRIMARY KEY (id))",
            "CREATE TABLE mails (id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
            "NULL, deleted_at TEXT NULL, PRIMARY KEY (id))",
            "CREATE TABLE orders (id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
            "NULL, deleted_at TEXT NULL, customer TEXT NOT NULL, part_name TEXT NOT NULL, "
            "drawing_number TEXT NULL, quantity INTEGER NOT NULL, material TEXT NULL, due_date "
            "TEXT NULL, status TEXT NOT NULL, customer_id TEXT NULL REFERENCES customers (id), "
            "part_id TEXT NULL REFERENCES parts (id), unit_price_cents INTEGER NULL, "
            "source_mail_id TEXT NULL REFERENCES mails (id), notes TEXT NULL, PRIMARY KEY (id))",
            "CREATE TABLE customer_contacts (id TEXT NOT NULL, created_at TEXT NOT NULL, "
            "updated_at TEXT NOT NULL, deleted_at TEXT NULL, customer_id TEXT NOT NULL REFERENCES "
            "customers (id), name TEXT NOT NULL, PRIMARY KEY (id))",
            "CREATE TABLE attachments (id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at "
            "TEXT NOT NULL, deleted_at TEXT NULL, part_id TEXT NOT NULL REFERENCES parts (id), "
            "PRIMARY KEY (id))",
            "CREATE TABLE nc_programs (id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at "
            "TEXT NOT NULL, deleted_at TEXT NULL, part_id TEXT NULL REFERENCES parts (id), "
            "assigned_manually INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (id))",
            "CREATE TABLE app_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))",
        };
    }

    std::vector<QVariantList> select(const QString& sql, const QVariantList& params = {}) override {
        sqlite3_stmt* stmt = prepare(sql, params);
        std::vector<QVariantList> rows;
        // Holds the code that ended the loop, either SQLITE_DONE or an error, for finish to judge.
        // An error after some rows therefore throws instead of returning a partial result.
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QVariantList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_NULL:
                    row.append(QVariant());
                    break;
                case SQLITE_INTEGER:
                    // Integers come back as qint64 whatever their size, so expected values are
                    // best written as qint64 too.
                    row.append(QVariant(qint64(sqlite3_column_int64(stmt, i))));
                    break;
                default:
                    // Text lands here, and so would a REAL or BLOB column, read as text. The copy
                    // is needed because SQLite's buffer is valid only until the next step.
                    row.append(QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
                }
            }
            rows.push_back(row);
        }
        finish(stmt, rc);
        return rows;
    }

    qint64 execute(const QString& sql, const QVariantList& params = {}) override {
        // Counted before the check, so failOnStatement = 2 makes the second call throw before its
        // SQL is prepared. Calls to select and exec are not counted, and the counter runs on
        // across transactions unless a test resets it.
        ++statements;
        if (failOnStatement == statements)
            throw std::runtime_error("injected failure");
        sqlite3_stmt* stmt = prepare(sql, params);
        finish(stmt, sqlite3_step(stmt));
        // The number has a meaning only after an INSERT, UPDATE or DELETE; SQLite doesn't update
        // it for other statements.
        return sqlite3_changes(_db);
    }

    // Runs the work in a transaction; rolls back and rethrows on failure.
    template <typename Work> auto transaction(Work work) {
        // Stands outside the try block: SQLite refuses a BEGIN inside an open transaction, and
        // that error must not roll back the outer one.
        exec("BEGIN");
        try {
            // A void result can't be kept in a variable, so work that returns nothing takes its
            // own branch.
            if constexpr (std::is_void_v<decltype(work(*this))>) {
                work(*this);
                exec("COMMIT");
            } else {
                auto result = work(*this);
                // The result is handed out only after the commit. A commit that throws lands in
                // the catch block like a failure of the work itself.
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            exec("ROLLBACK");
            throw;
        }
    }

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied before sqlite3_free releases SQLite's own buffer.
            std::string message = error ? error : "sqlite error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    qint64 count(const QString& sql, const QVariantList& params = {}) {
        // Expects a query that yields at least one row, as count(*) does even on an empty table.
        return select(sql, params).front().front().toLongLong();
    }

    int statements = 0;
    // The counter starts at 0 and is raised before the comparison, so -1 never matches and no
    // failure is injected.
    int failOnStatement = -1;

private:
    sqlite3_stmt* prepare(const QString& sql, const QVariantList& params) {
        sqlite3_stmt* stmt = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(_db, text.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(_db));
        // SQLite numbers parameters from 1, so params[0] goes to position 1.
        for (int i = 0; i < params.size(); ++i) {
            const QVariant& v = params.at(i);
            if (v.isNull())
                sqlite3_bind_null(stmt, i + 1);
            else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
                sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
            else {
                // Other types are bound as their text. The bytes end with this block, before the
                // statement is stepped, so SQLITE_TRANSIENT has SQLite take a copy.
                const QByteArray bytes = v.toString().toUtf8();
                sqlite3_bind_text(stmt, i + 1, bytes.constData(), int(bytes.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        return stmt;
    }

    void finish(sqlite3_stmt* stmt, int rc) {
        // Freed before the check so that the throwing path doesn't leave the statement open.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            throw std::runtime_error(sqlite3_errmsg(_db));
    }

    sqlite3* _db = nullptr;
};

} // namespace tervix::test
