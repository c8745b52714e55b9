/*
 * Wraps one SQLite connection: it compiles and caches statements, binds values, runs them and
 * keeps track of which tables and rows changed. A call goes through prepare, bind and step, and
 * step hands each row to a callback through a SqlCursor. While a statement is compiled, the
 * authorizer notes the tables it reads and deletes from; while it runs, the update hook collects
 * changed rows as pending. Once no transaction is open, step moves them to the committed sets,
 * which takeCommittedTableChanges empties. A counter of outside guards switches on the stricter
 * authorizer rules, and transaction levels map onto BEGIN and nested savepoints.
 */
#include "core/database/sql_connection.h"

#include "core/database/database_errors.h"
#include "core/database/date_time_codec.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <cctype>
#include <sqlite3.h>
#include <utility>

namespace tervix {

namespace {

// More distinct statements than this drop the whole cache; the program uses far fewer.
constexpr int maxCachedStatements = 200;

// More changed rows of one table than this are reported as a change of the whole table: a
// watcher reads it again whole, which is then no slower than re-reading each row.
constexpr int maxTrackedRows = 512;

// A missing name counts as internal, so callers may use the name without a further null check once
// this returns false.
bool isInternalTable(const char* name) {
    return name == nullptr || qstrncmp(name, "sqlite_", 7) == 0;
}

bool oneOf(const char* name, std::initializer_list<const char*> names) {
    if (name == nullptr)
        return false;
    for (const char* candidate : names) {
        if (qstricmp(name, candidate) == 0)
            return true;
    }
    return false;
}

// Rows of the data tables may change; the meta table (keys, settings) and SQLite's own may not.
bool isDataTable(const char* name) {
    return !isInternalTable(name) && qstricmp(name, "app_meta") != 0;
}

// What a statement from outside the program may do (see SqlConnection::OutsideStatements).
bool outsideMay(int action, const char* a, const char* b) {
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
        return true;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return isDataTable(a);
    case SQLITE_FUNCTION:
        // The cipher's functions change how files are encrypted; extensions stay off anyway.
        return b != nullptr && qstrnicmp(b, "sqlite3mc", 9) != 0 &&
               qstricmp(b, "load_extension") != 0 && qstricmp(b, "fts3_tokenizer") != 0;
    case SQLITE_PRAGMA:
        // Reading the schema and a few values; any pragma that sets something is refused.
        if (oneOf(a, {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
                      "foreign_key_list"}))
            return true;
        return b == nullptr &&
               oneOf(a, {"user_version", "schema_version", "data_version", "foreign_keys"});
    default:
        return false;
    }
}

// The first keyword of a statement, after white space and comments, in upper case.
QByteArray leadingKeyword(const QByteArray& sql) {
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // Stops at the line break, which the white space branch then skips on the next round.
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const qsizetype end = sql.indexOf("*/", i + 2);
            i = end < 0 ? n : end + 2;
        } else {
            break;
        }
    }
    qsizetype j = i;
    while (j < n && (std::isalpha(static_cast<unsigned char>(sql[j])) || sql[j] == '_'))
        ++j;
    return sql.mid(i, j - i).toUpper();
}

[[noreturn]] void refuseOutside() {
    throw SqlException(SQLITE_AUTH, SQLITE_AUTH, QString::fromUtf8(SqlConnection::outsideRefused),
                       QString());
}

} // namespace

// A row without column names gives a shared empty list, so the reference returned is valid in
// either case.
const QStringList& SqlRow::columns() const {
    static const QStringList none;
    return _columns ? *_columns : none;
}

// Unknown names throw, so a misspelt column cannot pass for a NULL value. The comparison is exact,
// including case.
QVariant SqlRow::value(const QString& column) const {
    const int index = columns().indexOf(column);
    if (index < 0)
        throw DatabaseStateException(
            QStringLiteral("Die Spalte %1 fehlt im Ergebnis.").arg(column));
    return _values.value(index);
}

int SqlCursor::columnCount() const {
    return sqlite3_column_count(_statement);
}

QString SqlCursor::columnName(int index) const {
    return QString::fromUtf8(sqlite3_column_name(_statement, index));
}

// Returns the first match when two result columns share a name, and -1 when there is none, where
// SqlRow::value throws.
int SqlCursor::indexOf(const QString& column) const {
    const QByteArray name = column.toUtf8();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        if (qstrcmp(sqlite3_column_name(_statement, i), name.constData()) == 0)
            return i;
    }
    return -1;
}

bool SqlCursor::isNull(int index) const {
    return sqlite3_column_type(_statement, index) == SQLITE_NULL;
}

qint64 SqlCursor::int64(int index) const {
    return sqlite3_column_int64(_statement, index);
}

double SqlCursor::real(int index) const {
    return sqlite3_column_double(_statement, index);
}

QString SqlCursor::text(int index) const {
    return QString::fromUtf8(utf8(index));
}

namespace {

// The text of a column's value. The value comes from sqlite3_column_value, which finds the
// column once for its type, text and size; every connection is used by one thread only.
QByteArrayView utf8Of(sqlite3_value* value) {
    // The text is asked for before the size: SQLite may first have to convert the value to UTF-8,
    // and the byte count must be that of the converted text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return QByteArrayView(data, sqlite3_value_bytes(value));
}

} // namespace

// The view points into SQLite's memory and ends with the next step or reset, so a callback that
// keeps the text must copy it. NULL comes out as an empty view; utf8OrNull tells the two apart.
QByteArrayView SqlCursor::utf8(int index) const {
    return utf8Of(sqlite3_column_value(_statement, index));
}

std::optional<QByteArrayView> SqlCursor::utf8OrNull(int index) const {
    // The type is read before the text, because converting a value to text can leave its reported
    // type undefined.
    sqlite3_value* value = sqlite3_column_value(_statement, index);
    if (sqlite3_value_type(value) == SQLITE_NULL)
        return std::nullopt;
    return utf8Of(value);
}

// Copies the bytes, so the result outlives the row, unlike the view from utf8.
QByteArray SqlCursor::blob(int index) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(_statement, index));
    return QByteArray(data, sqlite3_column_bytes(_statement, index));
}

// Follows the type stored in this row, not the declared type of the column, so one column can give
// different types in different rows. Booleans, which bindValue stores as 0 or 1, come back as
// integers, and NULL as an invalid QVariant.
QVariant SqlCursor::value(int index) const {
    switch (sqlite3_column_type(_statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(int64(index));
    case SQLITE_FLOAT:
        return QVariant(real(index));
    case SQLITE_TEXT:
        return QVariant(text(index));
    case SQLITE_BLOB:
        return QVariant(blob(index));
    default:
        return QVariant();
    }
}

// The program's own statements inside a run of outside ones (the transaction levels): the
// authorizer and the stop check leave them alone.
class SqlConnection::ProgramStatements {
public:
    // Sets the counter of outside guards to 0 and later puts back the exact number, so it works at
    // any depth of nested guards. With the counter at 0, prepare also uses the program's own
    // cache.
    explicit ProgramStatements(SqlConnection& connection)
        : _connection(connection), _outside(std::exchange(connection._outside, 0)) {}
    ~ProgramStatements() { _connection._outside = _outside; }
    ProgramStatements(const ProgramStatements&) = delete;
    ProgramStatements& operator=(const ProgramStatements&) = delete;

private:
    SqlConnection& _connection;
    int _outside;
};

SqlConnection::OutsideStatements::OutsideStatements(SqlConnection& connection,
                                                    std::function<bool()> stop)
    : _connection(connection) {
    // Only the outermost guard lowers the length limit and remembers the old one. A nested guard
    // would otherwise remember the lowered limit and leave it in place at the end.
    if (_connection._outside++ == 0)
        _connection._lengthLimit =
            sqlite3_limit(_connection._db, SQLITE_LIMIT_LENGTH, outsideValueLimit);
    if (!stop)
        return;
    // Marks that this guard installed a stop function and must put the previous one back. Until
    // then an inner guard's function is asked instead of the outer one's.
    _stops = true;
    _previousStop = std::exchange(_connection._stop, std::move(stop));
    // Asked every few thousand virtual machine steps: often enough to end a statement within a
    // millisecond, rarely enough to cost nothing measurable.
    sqlite3_progress_handler(_connection._db, 4096, &SqlConnection::onProgress, &_connection);
}

SqlConnection::OutsideStatements::~OutsideStatements() {
    if (--_connection._outside == 0)
        sqlite3_limit(_connection._db, SQLITE_LIMIT_LENGTH, _connection._lengthLimit);
    if (!_stops)
        return;
    // The progress handler stays installed as long as an outer guard still has a stop function to
    // ask.
    _connection._stop = std::move(_previousStop);
    if (!_connection._stop)
        sqlite3_progress_handler(_connection._db, 0, nullptr, nullptr);
}

int SqlConnection::onProgress(void* self) {
    auto* connection = static_cast<SqlConnection*>(self);
    // Returning 1 makes SQLite end the running statement with SQLITE_INTERRUPT, which step reports
    // as a failure. With the counter at 0 the stop function is not asked, so a COMMIT or ROLLBACK
    // of the program runs to its end.
    return connection->_outside > 0 && connection->_stop && connection->_stop() ? 1 : 0;
}

// Marks a statement as in use for the duration of one run and resets it afterwards.
class SqlConnection::Use {
public:
    explicit Use(sqlite3_stmt* statement) : _statement(statement) {}
    // Resetting ends the run, so the statement no longer counts as busy and prepare can hand it
    // out again. The bindings are cleared because they point into the caller's `held` bytes, which
    // are about to go away.
    ~Use() {
        sqlite3_reset(_statement);
        sqlite3_clear_bindings(_statement);
    }

private:
    sqlite3_stmt* _statement;
};

SqlConnection::SqlConnection(const QString& path) {
    // An absolute path never starts with "file:", so it is never read as a URI.
    const QByteArray file = QFileInfo(path).absoluteFilePath().toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening failed. The message must be read
        // from it before it is closed, and it must be closed, since the destructor does not run
        // after a constructor throws.
        const QString message =
            _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw SqlException(rc & 0xff, rc, message);
    }
    sqlite3_extended_result_codes(_db, 1);
    // No statement may load a shared library into the program.
    sqlite3_db_config(_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // The three callbacks get this object's address, so it must not move while the handle is open.
    sqlite3_set_authorizer(_db, &SqlConnection::authorize, this);
    sqlite3_update_hook(_db, &SqlConnection::onUpdate, this);
    sqlite3_rollback_hook(_db, &SqlConnection::onRollback, this);
}

SqlConnection::~SqlConnection() {
    // Statements are finalized before the handle is closed, since sqlite3_close_v2 keeps a
    // connection alive while any remain. The callbacks are removed for the same reason: none may
    // reach this object once it is gone.
    clearStatementCache();
    if (_db) {
        sqlite3_update_hook(_db, nullptr, nullptr);
        sqlite3_rollback_hook(_db, nullptr, nullptr);
        sqlite3_set_authorizer(_db, nullptr, nullptr);
        sqlite3_close_v2(_db);
    }
}

void SqlConnection::clearStatementCache() {
    for (QHash<QString, Statement*>* cache : {&_cache, &_outsideCache}) {
        for (Statement* entry : std::as_const(*cache)) {
            sqlite3_finalize(entry->statement);
            delete entry;
        }
        cache->clear();
    }
}

// The low byte is the primary code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives 19, SQLITE_CONSTRAINT.
// Call it right after the failing call, because the next SQLite call on this connection can
// replace the message.
void SqlConnection::fail(int code) const {
    throw SqlException(code & 0xff, sqlite3_extended_errcode(_db),
                       QString::fromUtf8(sqlite3_errmsg(_db)));
}

int SqlConnection::authorize(void* self, int action, const char* a, const char* b, const char*,
                             const char*) {
    auto* connection = static_cast<SqlConnection*>(self);
    // Also when SQLite prepares an outside statement again while it runs.
    if (connection->_outside > 0 && !outsideMay(action, a, b))
        return SQLITE_DENY;
    // Null unless prepare or executeScript is compiling right now. When SQLite compiles a
    // statement again during a run, the sets noted the first time stay as they are.
    Statement* target = connection->_preparing;
    if (target == nullptr)
        return SQLITE_OK;
    // Reads are noted for the read trackers. Deletes are noted because SQLite can empty a table
    // without reporting its rows to the update hook; step makes up for that.
    if (action == SQLITE_READ && !isInternalTable(a))
        target->reads.insert(QString::fromUtf8(a));
    else if (action == SQLITE_DELETE && !isInternalTable(a))
        target->deletes.insert(QString::fromUtf8(a));
    return SQLITE_OK;
}

// Inserts, updates and deletes are recorded alike, by table and row id. SQLite forbids using the
// connection inside this hook, so it touches only the sets.
void SqlConnection::onUpdate(void* self, int, const char*, const char* table, long long rowId) {
    if (isInternalTable(table))
        return;
    auto* connection = static_cast<SqlConnection*>(self);
    const QString name = QString::fromUtf8(table);
    connection->_pending.insert(name);
    connection->addPendingRow(name, rowId);
}

// SQLite calls this when a whole transaction is rolled back, but not for ROLLBACK TO a savepoint,
// so rollbackLevel puts the sets right itself.
void SqlConnection::onRollback(void* self) {
    auto* connection = static_cast<SqlConnection*>(self);
    connection->_pending.clear();
    connection->_pendingRows.clear();
    connection->_pendingWhole.clear();
}

void SqlConnection::addPendingRow(const QString& table, qint64 rowId) {
    if (_pendingWhole.contains(table))
        return;
    QSet<qint64>& rows = _pendingRows[table];
    rows.insert(rowId);
    // Counts distinct rows: changing one row a thousand times keeps it at one entry, while the
    // 513th different row turns the entry into a change of the whole table. `rows` is no longer
    // valid after that call.
    if (rows.size() > maxTrackedRows)
        markPendingWhole(table);
}

// Keeps a table in one of the two containers, never in both.
void SqlConnection::markPendingWhole(const QString& table) {
    _pendingWhole.insert(table);
    _pendingRows.remove(table);
}

// Brings the row sets back in line after _pending was set back to an earlier state. A table that
// was already pending keeps all its row ids, including those from the undone part, so the report
// may name a row too many but misses none.
void SqlConnection::dropRowsOfUnpendingTables() {
    for (auto it = _pendingRows.begin(); it != _pendingRows.end();) {
        if (_pending.contains(it.key()))
            ++it;
        else
            it = _pendingRows.erase(it);
    }
    for (auto it = _pendingWhole.begin(); it != _pendingWhole.end();) {
        if (_pending.contains(*it))
            ++it;
        else
            it = _pendingWhole.erase(it);
    }
}

SqlConnection::Statement* SqlConnection::prepare(const QString& sql,
                                                 std::unique_ptr<Statement>& uncached) {
    // SQLite checks permissions when a statement is compiled. A separate cache makes sure that an
    // outside statement with the same text as one of the program's is compiled under the stricter
    // rules.
    QHash<QString, Statement*>& cache = _outside > 0 ? _outsideCache : _cache;
    const auto it = cache.constFind(sql);
    // A statement is busy while its rows are still being read, for instance when a forEach
    // callback runs the same SQL again. Stepping it here would move the outer loop on.
    if (it != cache.constEnd() && !sqlite3_stmt_busy((*it)->statement))
        return *it;

    auto entry = std::make_unique<Statement>();
    const QByteArray text = sql.toUtf8();
    // VACUUM (also INTO a file) passes no authorizer check.
    if (_outside > 0 && leadingKeyword(text) == "VACUUM")
        refuseOutside();
    const char* tail = nullptr;
    // Tells the authorizer where to note the tables. It is set back to null right after compiling,
    // before any exit by exception.
    _preparing = entry.get();
    const int rc = sqlite3_prepare_v3(_db, text.constData(), int(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &entry->statement, &tail);
    _preparing = nullptr;
    // A refused function reports a plain error with SQLite's "not authorized" text.
    if (rc != SQLITE_OK && _outside > 0 &&
        ((rc & 0xff) == SQLITE_AUTH || qstrncmp(sqlite3_errmsg(_db), "not authorized", 14) == 0))
        refuseOutside();
    if (rc != SQLITE_OK)
        fail(rc);
    // SQLite compiles empty text or a lone comment without an error, but to no statement.
    if (entry->statement == nullptr)
        throw DatabaseStateException(QStringLiteral("Die Anweisung ist leer."));
    // SQLite compiles only the first statement and leaves the rest in `tail`. "SELECT 1; " passes;
    // "SELECT 1; SELECT 2" throws instead of dropping the second, and so does a comment behind the
    // semicolon.
    for (const char* p = tail; p && *p; ++p) {
        if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
            sqlite3_finalize(entry->statement);
            throw DatabaseStateException(
                QStringLiteral("Nur eine Anweisung auf einmal (für mehrere: executeScript)."));
        }
    }
    if (it != cache.constEnd()) {
        // The cached one is running (a nested use of the same text): this one stays private.
        uncached = std::move(entry);
        return uncached.get();
    }
    if (_cache.size() + _outsideCache.size() >= maxCachedStatements)
        clearStatementCache();
    entry->cached = true;
    // From here on the cache owns the entry, and clearStatementCache finalizes and deletes it.
    Statement* raw = entry.release();
    cache.insert(sql, raw);
    return raw;
}

namespace {

// SQLite reads an unbound parameter as NULL, so a list that is too short would otherwise run with
// missing values unnoticed.
void checkArgCount(sqlite3_stmt* statement, qsizetype given) {
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != given)
        throw DatabaseStateException(
            QStringLiteral("Die Anweisung erwartet %1 Werte, bekommen hat sie %2.")
                .arg(expected)
                .arg(given));
}

} // namespace

void SqlConnection::bind(sqlite3_stmt* statement, const SqlArgs& args, QList<QByteArray>& held) {
    checkArgCount(statement, args.size());
    held.reserve(args.size());
    // SQLite counts parameters from 1, the list from 0.
    for (int i = 0; i < args.size(); ++i)
        bindValue(statement, i + 1, args.at(i), held);
}

void SqlConnection::bind(sqlite3_stmt* statement, SqlArgs&& args, QList<QByteArray>& held) {
    checkArgCount(statement, args.size());
    held.reserve(args.size());
    // Taken over only after the count was checked, so a wrong count leaves the caller's list as it
    // was. Emptying each entry after binding avoids holding all texts in both encodings at once.
    SqlArgs taken = std::move(args);
    for (int i = 0; i < taken.size(); ++i) {
        bindValue(statement, i + 1, taken.at(i), held);
        // What the statement reads is in `held` now: a text in UTF-16 goes at once.
        taken[i] = QVariant();
    }
}

void SqlConnection::bindValue(sqlite3_stmt* statement, int index, const QVariant& value,
                              QList<QByteArray>& held) {
    // The bytes stay in `held` until the statement is reset, so SQLite reads them where they
    // are (SQLITE_STATIC) instead of taking a copy of its own.
    const auto bindText = [&](QByteArray text) {
        held.append(std::move(text));
        const QByteArray& kept = held.constLast();
        return sqlite3_bind_text64(statement, index, kept.constData(), sqlite3_uint64(kept.size()),
                                   SQLITE_STATIC, SQLITE_UTF8);
    };
    int rc = SQLITE_OK;
    // Comes before the switch on the type, so a null variant is bound as NULL whatever type it
    // carries.
    if (value.isNull() || !value.isValid()) {
        rc = sqlite3_bind_null(statement, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(statement, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            // SQLite's integers are signed 64-bit. 9223372036854775807 is stored; one more would
            // turn negative in the cast, so it throws.
            const qulonglong unsignedValue = value.toULongLong();
            if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
                throw DatabaseStateException(QStringLiteral("Die Zahl ist zu groß."));
            rc = sqlite3_bind_int64(statement, index, qint64(unsignedValue));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            // The copy shares its bytes with the variant by reference count, so they stay valid
            // even after the moving bind has cleared that argument.
            held.append(value.toByteArray());
            const QByteArray& kept = held.constLast();
            rc = sqlite3_bind_blob64(statement, index, kept.constData(),
                                     sqlite3_uint64(kept.size()), SQLITE_STATIC);
            break;
        }
        case QMetaType::QDateTime:
            rc = bindText(encodeDateTime(value.toDateTime()).toUtf8());
            break;
        case QMetaType::QDate:
            rc = bindText(encodeDate(value.toDate()).toUtf8());
            break;
        default:
            // Strings and all remaining types go through QVariant's text conversion; a type that
            // has none is stored as empty text.
            rc = bindText(value.toString().toUtf8());
            break;
        }
    }
    if (rc != SQLITE_OK)
        fail(rc);
}

void SqlConnection::step(Statement& entry, const std::function<void(const SqlCursor&)>& onRow) {
    // Done before the first step, so a query that finds no rows, or fails, still counts as having
    // read its tables. Each open tracker gets the names, which lets an outer one include what an
    // inner one sees.
    for (QSet<QString>* tracker : _readTrackers)
        tracker->unite(entry.reads);
    // Kept so that a failure takes back only this statement's tables and leaves those changed
    // earlier in the transaction.
    const QSet<QString> pendingBefore = _pending;
    const SqlCursor cursor(entry.statement);
    for (;;) {
        const int rc = sqlite3_step(entry.statement);
        if (rc == SQLITE_ROW) {
            if (onRow)
                onRow(cursor);
            continue;
        }
        if (rc == SQLITE_DONE)
            break;
        // A failed statement undid its own changes.
        _pending = pendingBefore;
        dropRowsOfUnpendingTables();
        if ((rc & 0xff) == SQLITE_AUTH && _outside > 0)
            refuseOutside();
        fail(rc);
    }
    // A delete without a condition may empty the table without calling the update hook; its
    // rows are then not known.
    if (!entry.deletes.isEmpty() && sqlite3_changes(_db) > 0) {
        // The authorizer notes the table for a DELETE with a condition too, so deleting a single
        // row also reports the whole table as changed.
        _pending.unite(entry.deletes);
        for (const QString& table : std::as_const(entry.deletes))
            markPendingWhole(table);
    }
    // True when no transaction is open: after a single statement outside one, and after the COMMIT
    // itself, which also passes through here. Inside a transaction the changes stay pending, so
    // none is reported that could still be rolled back.
    if (sqlite3_get_autocommit(_db)) {
        for (const QString& table : std::as_const(_pending)) {
            if (_committedWhole.contains(table))
                continue;
            const auto rows = _pendingRows.constFind(table);
            // A table without a row set counts as changed as a whole, so a change whose rows are
            // unknown is not lost.
            if (_pendingWhole.contains(table) || rows == _pendingRows.constEnd()) {
                _committedWhole.insert(table);
                _committedRows.remove(table);
                continue;
            }
            QSet<qint64>& committed = _committedRows[table];
            // The limit holds across transactions as well: two commits with 300 different rows
            // each make 600, and the table is then reported whole.
            committed.unite(*rows);
            if (committed.size() > maxTrackedRows) {
                _committedWhole.insert(table);
                _committedRows.remove(table);
            }
        }
        _committed.unite(_pending);
        _pending.clear();
        _pendingRows.clear();
        _pendingWhole.clear();
    }
}

int SqlConnection::execute(const QString& sql, const SqlArgs& args) {
    std::unique_ptr<Statement> uncached;
    Statement* entry = prepare(sql, uncached);
    // The order of these locals matters. They are destroyed in reverse, so `use` resets the
    // statement while the bytes in `held` that it points to, and an uncached entry, still exist.
    // The other run methods keep the same order.
    QList<QByteArray> held;
    Use use(entry->statement);
    bind(entry->statement, args, held);
    step(*entry, {});
    // SQLite counts only INSERT, UPDATE and DELETE here; after any other statement the number is
    // still that of an earlier one.
    return sqlite3_changes(_db);
}

// The same run for arguments the caller gives up, so large texts can be released while they are
// being bound.
int SqlConnection::execute(const QString& sql, SqlArgs&& args) {
    std::unique_ptr<Statement> uncached;
    Statement* entry = prepare(sql, uncached);
    QList<QByteArray> held;
    Use use(entry->statement);
    bind(entry->statement, std::move(args), held);
    step(*entry, {});
    return sqlite3_changes(_db);
}

SqlRows SqlConnection::select(const QString& sql, const SqlArgs& args) {
    std::unique_ptr<Statement> uncached;
    Statement* entry = prepare(sql, uncached);
    QList<QByteArray> held;
    Use use(entry->statement);
    bind(entry->statement, args, held);
    SqlRows rows;
    const int count = sqlite3_column_count(entry->statement);
    auto columns = std::make_shared<QStringList>();
    for (int i = 0; i < count; ++i)
        columns->append(QString::fromUtf8(sqlite3_column_name(entry->statement, i)));
    // All rows share one list of names instead of carrying a copy each.
    std::shared_ptr<const QStringList> shared = columns;
    step(*entry, [&](const SqlCursor& cursor) {
        QVariantList values;
        values.reserve(count);
        for (int i = 0; i < count; ++i)
            values.append(cursor.value(i));
        rows.append(SqlRow(shared, std::move(values)));
    });
    return rows;
}

// Rows are handed out one at a time without being collected. The cursor reads the statement's
// current row, so neither it nor a view taken from it may be kept after the callback returns.
void SqlConnection::forEach(const QString& sql, const SqlArgs& args,
                            const std::function<void(const SqlCursor&)>& onRow) {
    std::unique_ptr<Statement> uncached;
    Statement* entry = prepare(sql, uncached);
    QList<QByteArray> held;
    Use use(entry->statement);
    bind(entry->statement, args, held);
    step(*entry, onRow);
}

// No row gives an empty optional, while a NULL in the first row gives an optional that holds an
// invalid QVariant. Further rows are stepped through but ignored.
std::optional<QVariant> SqlConnection::selectValue(const QString& sql, const SqlArgs& args) {
    std::optional<QVariant> result;
    forEach(sql, args, [&](const SqlCursor& cursor) {
        if (!result)
            result = cursor.value(0);
    });
    return result;
}

void SqlConnection::executeScript(const QString& sql) {
    // `next` moves through these bytes, so they have to live until the loop ends.
    const QByteArray text = sql.toUtf8();
    const char* next = text.constData();
    while (next && *next) {
        Statement entry;
        const char* tail = nullptr;
        _preparing = &entry;
        const int rc = sqlite3_prepare_v2(_db, next, -1, &entry.statement, &tail);
        _preparing = nullptr;
        if (rc != SQLITE_OK)
            fail(rc);
        // The rest of the text is compiled only after this statement has run, so a later one can
        // use a table an earlier one created. A failure ends the loop, and what earlier statements
        // did stays unless the caller has a transaction open.
        next = tail;
        if (entry.statement == nullptr)
            continue;
        // These statements do not go into the cache, so they are finalized here on both paths.
        // Rows they return are dropped.
        try {
            step(entry, {});
        } catch (...) {
            sqlite3_finalize(entry.statement);
            throw;
        }
        sqlite3_finalize(entry.statement);
    }
}

qint64 SqlConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(_db);
}

// Asks SQLite rather than _depth, so it also sees a transaction opened by a plain BEGIN, and one
// that SQLite has ended by itself.
bool SqlConnection::inTransaction() const {
    return sqlite3_get_autocommit(_db) == 0;
}

int SqlConnection::userVersion() {
    return int(selectValue(QStringLiteral("PRAGMA user_version")).value_or(0).toLongLong());
}

void SqlConnection::setUserVersion(int version) {
    // PRAGMA takes no bound values; the number is formatted by us, never taken from outside.
    executeScript(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// Trackers form a stack: each begin needs its own end, and an end returns the innermost set.
void SqlConnection::beginReadTracking() {
    _readTrackers.push_back(new QSet<QString>());
}

QSet<QString> SqlConnection::endReadTracking() {
    if (_readTrackers.empty())
        return {};
    // Takes ownership back from the raw pointer, so the set is freed on return.
    std::unique_ptr<QSet<QString>> tracker(_readTrackers.back());
    _readTrackers.pop_back();
    return *tracker;
}

// Empties the row sets as well, so the row ids of these changes are lost to a later call of
// takeCommittedTableChanges.
QSet<QString> SqlConnection::takeCommittedChanges() {
    return takeCommittedTableChanges().tables;
}

TableChanges SqlConnection::takeCommittedTableChanges() {
    TableChanges result;
    // Swapping hands over the sets and leaves empty ones, so each change is delivered once. A
    // table listed without an entry in rows changed as a whole.
    result.tables.swap(_committed);
    result.rows.swap(_committedRows);
    _committedWhole.clear();
    return result;
}

SqlConnection::Level SqlConnection::beginLevel() {
    const ProgramStatements own(*this);
    // SQLite allows no BEGIN inside a transaction, so a nested level, or one inside a transaction
    // opened elsewhere, becomes a savepoint. The outermost level normally runs BEGIN at depth 0;
    // the next one creates tervix_1. BEGIN IMMEDIATE takes the write lock at once, so a lock
    // conflict appears here and not halfway through the work.
    const bool savepoint = _depth > 0 || inTransaction();
    Level level{_depth, savepoint, _pending};
    if (savepoint)
        execute(QStringLiteral("SAVEPOINT tervix_%1").arg(_depth));
    else
        execute(QStringLiteral("BEGIN IMMEDIATE"));
    // Raised only after the statement succeeded, so a failed BEGIN leaves the depth unchanged.
    ++_depth;
    return level;
}

// Releasing a savepoint leaves its changes pending in the outer transaction; step publishes them
// when the outermost COMMIT has run. If the statement throws, the depth is not lowered here but by
// rollbackLevel.
void SqlConnection::commitLevel(const Level& level) {
    const ProgramStatements own(*this);
    if (level.savepoint)
        execute(QStringLiteral("RELEASE tervix_%1").arg(level.depth));
    else
        execute(QStringLiteral("COMMIT"));
    _depth = level.depth;
}

void SqlConnection::rollbackLevel(const Level& level) noexcept {
    const ProgramStatements own(*this);
    _depth = level.depth;
    try {
        if (!level.savepoint) {
            // After some errors, such as a full disk, SQLite has already rolled back the
            // transaction by itself, and a second ROLLBACK would fail.
            if (inTransaction())
                execute(QStringLiteral("ROLLBACK"));
        } else {
            // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE has to
            // follow to remove it.
            execute(QStringLiteral("ROLLBACK TO tervix_%1").arg(level.depth));
            execute(QStringLiteral("RELEASE tervix_%1").arg(level.depth));
        }
    } catch (...) {
        // The original failure is what the caller needs to see.
    }
    // Needed for savepoints, where the rollback hook does not run: tables first changed inside
    // this level are no longer pending, and those changed before it remain.
    _pending = level.pendingBefore;
    dropRowsOfUnpendingTables();
}

} // namespace tervix
