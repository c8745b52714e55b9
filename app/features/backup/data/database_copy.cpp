/*
 * Makes, re-encrypts and examines copies of the encrypted database. Apart from vacuumInto, which
 * works on the open database's connection, the functions take a path and a key in hex and open a
 * connection of their own that closes before they return. A backup calls rekey and then quickCheck
 * under the new key, which also shows that the new key opens the file; a restore calls rekey and
 * then checkAndCount.
 */
#include "features/backup/data/database_copy.h"

#include "core/database/database_errors.h"
#include "core/database/database_key.h"
#include "core/database/sql_connection.h"
#include "features/backup/data/backup_io.h"
#include "features/orders/data/order_operations.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace tervix::database_copy {

namespace {

// Opens an existing copy (never creates one) and unlocks it.
class Copy {
public:
    Copy(const QString& path, const QByteArray& hex) {
        // SQLite's usual way of opening creates a missing file, and an empty database could then
        // pass for a copy.
        if (!backup_io::exists(path))
            backup_io::fail(path, ENOENT);
        _connection = std::make_unique<SqlConnection>(path);
        unlockDatabase(_connection->handle(), hex);
    }
    SqlConnection& connection() { return *_connection; }

private:
    std::unique_ptr<SqlConnection> _connection;
};

void rekeyOpen(SqlConnection& connection, const QByteArray& toHex) {
    QByteArray statement;
    // The finished statement has 19 + 64 + 2 = 85 characters, so the buffer never grows and leaves
    // no unwiped piece of the key behind.
    statement.reserve(96);
    statement.append("PRAGMA hexrekey = '");
    statement.append(toHex);
    statement.append("';");
    const int result =
        sqlite3_exec(connection.handle(), statement.constData(), nullptr, nullptr, nullptr);
    wipe(statement);
    // The low byte of an extended result code is its primary code: 266 & 0xff gives 10,
    // SQLITE_IOERR.
    if (result != SQLITE_OK)
        // SQLite's own message could quote the statement.
        throw SqlException(result & 0xff, result,
                           QStringLiteral("Die Kopie der Datenbank ließ sich nicht neu "
                                          "verschlüsseln."));
}

} // namespace

void vacuumInto(SqlConnection& connection, const QString& path) {
    connection.execute(QStringLiteral("VACUUM INTO ?"), {QFileInfo(path).absoluteFilePath()});
}

void rekey(const QString& path, const QByteArray& fromHex, const QByteArray& toHex) {
    // The key is spliced into the statement as text, so anything but 64 lower-case hex digits is
    // refused before the file is opened.
    bool validKey = toHex.size() == 64;
    for (const char c : toHex)
        validKey = validKey && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!validKey)
        throw DatabaseStateException(QStringLiteral("Der neue Schlüssel hat eine ungültige Form."));
    {
        // The block closes the connection before the file is synced below.
        Copy copy(path, fromHex);
        // The copy is ours alone and thrown away when anything fails: no journal, no syncing of
        // every page; one sync of the whole file below makes the result durable.
        copy.connection().executeScript(
            QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"));
        rekeyOpen(copy.connection(), toHex);
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        backup_io::fail(path, errno);
    const int synced = ::fsync(fd);
    // Saved at once, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0)
        backup_io::fail(path, error);
}

CopyCheck checkAndCount(const QString& path, const QByteArray& hex) {
    Copy copy(path, hex);
    CopyCheck result;
    result.answer = copy.connection()
                        .selectValue(QStringLiteral("PRAGMA quick_check"))
                        .value_or(QVariant())
                        .toString();
    // A copy that fails is not read further: the count stays 0 and the set empty. No answer at all
    // becomes an empty text and ends here too.
    if (result.answer != QLatin1String("ok"))
        return result;
    result.orderCount = orderSql::liveOrderCount(copy.connection());
    // The tables whose rows each name one sealed file by their id; a backup of an early schema
    // may lack some of them.
    for (const SqlRow& table : copy.connection().select(
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('attachments', 'mail_attachments', 'nc_versions')"))) {
        // A table name cannot be bound as a parameter; this one can only be one of the three
        // listed above.
        for (const SqlRow& row : copy.connection().select(
                 QStringLiteral("SELECT id FROM \"%1\"").arg(table.value(0).toString())))
            result.namedFiles.insert(row.value(0).toString());
    }
    return result;
}

QString quickCheck(const QString& path, const QByteArray& hex) {
    Copy copy(path, hex);
    return copy.connection()
        .selectValue(QStringLiteral("PRAGMA quick_check"))
        .value_or(QVariant())
        .toString();
}

// Runs no quick_check first, unlike checkAndCount.
qint64 countLiveOrders(const QString& path, const QByteArray& hex) {
    Copy copy(path, hex);
    return orderSql::liveOrderCount(copy.connection());
}

} // namespace tervix::database_copy
