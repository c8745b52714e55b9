#pragma once

// The connection as the database worker sees it. Everything here is synchronous and runs only on
// the worker thread: code reaches it through AppDatabase::run / transaction, which hand a
// SqlConnection& to a function that runs entirely on the worker.

#include "core/database/sql_row.h"
#include "core/database/table_changes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tervix {

// The current row of a running statement; valid only inside the callback that received it.
class SqlCursor {
public:
    explicit SqlCursor(sqlite3_stmt* statement) : _statement(statement) {}
    int columnCount() const;
    QString columnName(int index) const;
    // -1 when no column has this name.
    int indexOf(const QString& column) const;
    bool isNull(int index) const;
    qint64 int64(int index) const;
    double real(int index) const;
    QString text(int index) const;
    // The UTF-8 bytes of a text column as the statement holds them: valid until the next step.
    QByteArrayView utf8(int index) const;
    // The same, or nothing for NULL, asking the statement for the column once.
    std::optional<QByteArrayView> utf8OrNull(int index) const;
    QByteArray blob(int index) const;
    QVariant value(int index) const;

private:
    sqlite3_stmt* _statement;
};

class SqlConnection {
public:
    // Opens the file (read and write, created when missing). The path is made absolute so that it
    // is never taken for a URI.
    explicit SqlConnection(const QString& path);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    sqlite3* handle() const { return _db; }

    // Runs one statement with bound arguments; returns the number of rows it changed.
    int execute(const QString& sql, const SqlArgs& args = {});
    // The same, taking the arguments: each value is let go as soon as it is bound (a text as its
    // UTF-8), so a large text is not held in both forms while the statement runs.
    int execute(const QString& sql, SqlArgs&& args);
    // Runs one statement and collects every row.
    SqlRows select(const QString& sql, const SqlArgs& args = {});
    // Runs one statement and calls onRow for each row.
    void forEach(const QString& sql, const SqlArgs& args,
                 const std::function<void(const SqlCursor&)>& onRow);
    // The first column of the first row, or nothing when there is no row.
    std::optional<QVariant> selectValue(const QString& sql, const SqlArgs& args = {});
    // Several statements without arguments (schema scripts).
    void executeScript(const QString& sql);

    qint64 lastInsertRowId() const;
    bool inTransaction() const;
    int userVersion();
    void setUserVersion(int version);

    // Runs fn in a transaction: committed when it returns, rolled back when it throws (the
    // exception passes on). Nested calls use savepoints.
    template <typename F> auto transaction(F&& fn) -> std::invoke_result_t<F&, SqlConnection&> {
        using R = std::invoke_result_t<F&, SqlConnection&>;
        const Level level = beginLevel();
        try {
            if constexpr (std::is_void_v<R>) {
                fn(*this);
                commitLevel(level);
            } else {
                R result = fn(*this);
                commitLevel(level);
                return result;
            }
        } catch (...) {
            rollbackLevel(level);
            throw;
        }
    }

    // Tables read by the statements that run between begin and end (for watched queries).
    void beginReadTracking();
    QSet<QString> endReadTracking();

    // Tables changed by transactions committed since the last call; empty while a transaction
    // is still open. Rolled-back changes are never reported.
    QSet<QString> takeCommittedChanges();
    // The same with the row ids of the changed rows where they are all known.
    TableChanges takeCommittedTableChanges();

    // Drops cached statements (before closing).
    void clearStatementCache();

    // One level of transaction() taken apart, for a transaction that spans several tasks (the
    // worker's held executors): BEGIN IMMEDIATE, or a savepoint inside an open transaction.
    struct Level {
        int depth;
        bool savepoint;
        QSet<QString> pendingBefore;
    };
    Level beginLevel();
    void commitLevel(const Level& level);
    void rollbackLevel(const Level& level) noexcept;

    // While one of these lives, the statements run come from outside the program (a paired
    // phone). SQLite's authorizer lets them read, and insert, update and delete rows of the data
    // tables, nothing else: no schema change, ATTACH or DETACH, VACUUM, PRAGMA that sets a value,
    // transaction statement, change of the meta table or the cipher's functions. A refused
    // statement fails with SqlException (SQLITE_AUTH) "Diese Anweisung ist von außen nicht
    // erlaubt." They are cached apart from the program's own statements. The program's own
    // transaction statements (transaction(), the levels below) still pass.
    //
    // `stop`, when given, is asked every few thousand steps of a running outside statement
    // (also from another thread's point of view: it may read atomics set elsewhere); when it
    // answers true the statement ends with SqlException SQLITE_INTERRUPT. SQLite then rolls back
    // the whole open transaction if the statement was writing.
    //
    // No value that an outside statement makes or reads may be longer than outsideValueLimit
    // bytes (SQLite's length limit, set for their run): such a statement fails at once with
    // SqlException SQLITE_TOOBIG ("string or blob too big") instead of filling the memory in one
    // step that no stop check can interrupt.
    static constexpr int outsideValueLimit = 16 * 1024 * 1024;
    // The message of a refused outside statement.
    static constexpr const char* outsideRefused = "Diese Anweisung ist von außen nicht erlaubt.";
    class OutsideStatements {
    public:
        explicit OutsideStatements(SqlConnection& connection, std::function<bool()> stop = {});
        ~OutsideStatements();
        OutsideStatements(const OutsideStatements&) = delete;
        OutsideStatements& operator=(const OutsideStatements&) = delete;

    private:
        SqlConnection& _connection;
        bool _stops = false;
        std::function<bool()> _previousStop;
    };

private:
    struct Statement {
        sqlite3_stmt* statement = nullptr;
        QSet<QString> reads;
        QSet<QString> deletes;
        bool cached = false;
    };
    class Use;
    class ProgramStatements;

    Statement* prepare(const QString& sql, std::unique_ptr<Statement>& uncached);
    // Binds the values without copying their bytes again: the texts' UTF-8 and the blobs are
    // kept in `held`, which outlives the statement's run (until its Use resets it).
    void bind(sqlite3_stmt* statement, const SqlArgs& args, QList<QByteArray>& held);
    void bind(sqlite3_stmt* statement, SqlArgs&& args, QList<QByteArray>& held);
    void bindValue(sqlite3_stmt* statement, int index, const QVariant& value,
                   QList<QByteArray>& held);
    [[noreturn]] void fail(int code) const;
    void step(Statement& statement, const std::function<void(const SqlCursor&)>& onRow);

    // Drops the row ids of tables that are no longer pending (after a failure or rollback).
    void dropRowsOfUnpendingTables();
    void addPendingRow(const QString& table, qint64 rowId);
    void markPendingWhole(const QString& table);

    static int authorize(void* self, int action, const char* a, const char* b, const char* c,
                         const char* d);
    static void onUpdate(void* self, int op, const char* database, const char* table, long long);
    static void onRollback(void* self);
    static int onProgress(void* self);

    sqlite3* _db = nullptr;
    QHash<QString, Statement*> _cache;
    QHash<QString, Statement*> _outsideCache;
    int _outside = 0;
    // SQLite's length limit before the outermost OutsideStatements set its own.
    int _lengthLimit = 0;
    std::function<bool()> _stop;
    Statement* _preparing = nullptr;
    std::vector<QSet<QString>*> _readTrackers;
    QSet<QString> _pending;
    QSet<QString> _committed;
    // Row ids of the pending and committed tables; a table in _pending / _committed but not
    // here changed in a way not told row by row (or in too many rows). The ids of a statement
    // that failed or of a rolled-back savepoint may stay: re-reading a row that did not change
    // is harmless.
    QHash<QString, QSet<qint64>> _pendingRows;
    QSet<QString> _pendingWhole;
    QHash<QString, QSet<qint64>> _committedRows;
    QSet<QString> _committedWhole;
    int _depth = 0;
};

} // namespace tervix
