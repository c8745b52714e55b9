/*
 * Reads and changes app_meta with bound parameters on the caller's connection, so the statements
 * belong to whatever transaction the caller has open there.
 */
#include "core/database/meta_values.h"

namespace tervix {

std::optional<QString> readMeta(SqlConnection& connection, const QString& key) {
    const auto value = connection.selectValue(
        QStringLiteral("SELECT \"value\" FROM \"app_meta\" WHERE \"key\" = ?"), {key});
    if (!value)
        return std::nullopt;
    return value->toString();
}

void writeMeta(SqlConnection& connection, const QString& key, const QString& value) {
    // The upsert needs a unique constraint or primary key on "key"; without one SQLite rejects the
    // ON CONFLICT clause.
    connection.execute(
        QStringLiteral("INSERT INTO \"app_meta\" (\"key\", \"value\") VALUES (?, ?) "
                       "ON CONFLICT(\"key\") DO UPDATE SET \"value\" = excluded.\"value\""),
        {key, value});
}

QString writeMetaIfAbsent(SqlConnection& connection, const QString& key, const QString& value) {
    connection.execute(QStringLiteral("INSERT INTO \"app_meta\" (\"key\", \"value\") VALUES (?, ?) "
                                      "ON CONFLICT (\"key\") DO NOTHING"),
                       {key, value});
    // Reading back tells the caller which value won: if the key holds "a", a call with "b" inserts
    // nothing and returns "a".
    return readMeta(connection, key).value_or(QString());
}

void deleteMeta(SqlConnection& connection, const QString& key) {
    connection.execute(QStringLiteral("DELETE FROM \"app_meta\" WHERE \"key\" = ?"), {key});
}

} // namespace tervix
