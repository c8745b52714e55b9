#pragma once

// The database copies of backup and restore. Keys reach SQLite only as lower-case hexadecimal
// text of random bytes, in statement buffers that are wiped right after use; no error text ever
// quotes a key statement.

#include <QByteArray>
#include <QSet>
#include <QString>

namespace tervix {

class SqlConnection;

namespace database_copy {

// On the database worker: a consistent, compacted copy of the open database ("VACUUM INTO ?"),
// encrypted like the database itself. The target must not exist.
void vacuumInto(SqlConnection& connection, const QString& path);

// Opens the copy with fromHex and encrypts every page under toHex ("PRAGMA hexrekey"), without
// a journal (a copy that fails is deleted), then syncs it to disk.
void rekey(const QString& path, const QByteArray& fromHex, const QByteArray& toHex);

// The first answer of "PRAGMA quick_check" ("ok" for a sound file) under the key.
QString quickCheck(const QString& path, const QByteArray& hex);

struct CopyCheck {
    QString answer;        // of "PRAGMA quick_check"
    qint64 orderCount = 0; // orders not deleted; counted only when the answer is "ok"
    // The ids of the sealed files its rows name (also rows in the bin); read only when "ok".
    QSet<QString> namedFiles;
};
// The check, the count and the named files on one connection.
CopyCheck checkAndCount(const QString& path, const QByteArray& hex);

// The number of orders that are not deleted.
qint64 countLiveOrders(const QString& path, const QByteArray& hex);

} // namespace database_copy
} // namespace tervix
