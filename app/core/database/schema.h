#pragma once

// The schema of the database (version 9): the eleven tables in their declaration order, and the
// opening steps that create a new file or upgrade an older one.

#include "core/database/table_info.h"
#include "core/scope.h"

#include <QDateTime>
#include <QList>
#include <functional>

namespace tervix {

class SqlConnection;

constexpr int currentSchemaVersion = 9;

namespace tables {
const TableInfo& customers();
const TableInfo& parts();
const TableInfo& mails();
const TableInfo& orders();
const TableInfo& customerContacts();
const TableInfo& attachments();
const TableInfo& ncPrograms();
const TableInfo& ncVersions();
const TableInfo& invoiceExports();
const TableInfo& mailAttachments();
const TableInfo& appMeta();
// All eleven, in the order in which a new file creates them.
const QList<const TableInfo*>& all();
} // namespace tables

// The upgrade from version 1 links every order without customer_id / part_id to its archive
// customer and part. The linker runs on the worker, inside the upgrade transaction, while
// `orders` still lacks the columns of versions after 2: it reads orders by their present
// columns and writes only customer_id and part_id. `now` gives the current local time. Without
// a linker the orders stay unlinked.
using UnlinkedOrdersLinker =
    std::function<void(SqlConnection& connection, const std::function<QDateTime()>& now)>;

// The linker that opening the database hands to the upgrade. The composition root fills it
// with the orders feature's (app/root/app_composition.cpp); its own value links nothing.
extern const Provider<UnlinkedOrdersLinker> unlinkedOrdersLinkerProvider;

// The opening steps, run once per connection right after it was unlocked: reads the user
// version; creates (0) or upgrades (1 to 8) the schema and sets version 9 in one transaction, so
// a failure keeps the old version; refuses a version above 9; switches foreign keys on (outside
// any transaction, where the pragma takes effect); drops the read indexes earlier builds added
// (the schema is the tables alone), leaving a file without them unchanged.
void prepareSchema(SqlConnection& connection, const UnlinkedOrdersLinker& linker = {});

} // namespace tervix
