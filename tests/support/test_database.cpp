/*
 * Gives tests two ways into an encrypted SQLite file: TestDatabase goes through the application's
 * database layer and blocks on await() until the work is done, RawDatabase talks to SQLite
 * directly. The select, execute and seed helpers use db unchecked, so open() has to come before
 * them; close() also copes with no open database.
 */
#include "support/test_database.h"

#include "core/database/database_key.h"
#include "core/database/rows.h"

#include <sqlite3.h>
#include <stdexcept>

namespace tervix::testing {

TestDatabase::TestDatabase(Opening opening)
    : file(dir.filePath(QStringLiteral("daten.db"))), key(32, '\x07'),
      store(std::make_shared<InMemorySecretStore>()) {
    // Goes in before open(), which hands the store, not the key itself, to
    // openEncryptedDatabase().
    store->values.insert(QStringLiteral("database-key"), key);
    if (opening == Opening::now)
        open();
}

TestDatabase::~TestDatabase() {
    close();
}

std::shared_ptr<AppDatabase> TestDatabase::open(UnlinkedOrdersLinker linker) {
    db = await(openEncryptedDatabase(file, store, std::move(linker)));
    return db;
}

void TestDatabase::close() {
    // Waits for the close before letting go of the pointer. A second call finds db empty and does
    // nothing, so a test may close the database itself before the destructor does.
    if (db)
        await(db->close());
    db.reset();
}

SqlRows TestDatabase::select(const QString& sql, const SqlArgs& args) {
    return await(db->select(sql, args));
}

int TestDatabase::execute(const QString& sql, const SqlArgs& args) {
    return await(db->execute(sql, args));
}

QVariant TestDatabase::value(const QString& sql, const SqlArgs& args) {
    const SqlRows rows = select(sql, args);
    // Without a row the QVariant is invalid, and toLongLong() makes 0 of it, so count() gives 0
    // both for no row and for a stored 0.
    return rows.isEmpty() ? QVariant() : rows.front().value(0);
}

qint64 TestDatabase::count(const QString& sql, const SqlArgs& args) {
    return value(sql, args).toLongLong();
}

QDateTime TestDatabase::seedTime() {
    return QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
}

void TestDatabase::seedCustomer(const QString& id, const QString& name,
                                const std::optional<QString>& notes, const QDateTime& at) {
    CustomersCompanion customer = CustomersCompanion::insert(id, at, at, name);
    customer.notes = notes;
    await(db->insert(customersTable, customer));
}

void TestDatabase::seedPart(const QString& id, const QString& customerId, const QString& name,
                            const std::optional<QString>& notes, const QDateTime& at) {
    PartsCompanion part = PartsCompanion::insert(id, at, at, customerId, name);
    part.notes = notes;
    await(db->insert(partsTable, part));
}

RawDatabase::RawDatabase(const QString& path, const QByteArray& key) {
    const QByteArray file = path.toUtf8();
    sqlite3_open_v2(file.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    unlockDatabase(handle, hexKey(key));
}

RawDatabase::~RawDatabase() {
    sqlite3_close_v2(handle);
}

void RawDatabase::exec(const QString& sql) {
    char* error = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_exec(handle, text.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before sqlite3_free() releases the buffer that error points to.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

QString RawDatabase::text(const QString& sql) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray query = sql.toUtf8();
    sqlite3_prepare_v2(handle, query.constData(), -1, &statement, nullptr);
    QString result;
    if (sqlite3_step(statement) == SQLITE_ROW)
        result =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    // The column's text belongs to the statement, so it is converted to a QString before this
    // call.
    sqlite3_finalize(statement);
    return result;
}

} // namespace tervix::testing
