#pragma once

// The key/value table app_meta, read and written inside a function that runs on the worker
// (AppDatabase::run or transaction). AppDatabase::getMeta / setMeta / deleteMeta offer the same
// as futures. No code outside this file writes SQL against app_meta.

#include "core/database/sql_connection.h"

#include <QString>
#include <optional>

namespace tervix {

// The value stored under the key, or nothing.
std::optional<QString> readMeta(SqlConnection& connection, const QString& key);
// Inserts the key or replaces its value.
void writeMeta(SqlConnection& connection, const QString& key, const QString& value);
// Stores the value unless the key has one already; returns the value the key holds afterwards.
QString writeMetaIfAbsent(SqlConnection& connection, const QString& key, const QString& value);
// Removes the key; an absent key is no error.
void deleteMeta(SqlConnection& connection, const QString& key);

} // namespace tervix
