/*
 * Reads and writes the NC programs and their versions through AppDatabase. Most methods hand it a
 * closure that receives the connection, run for reads and transaction for grouped changes, and
 * return its future; the closures copy their arguments because they may run after the caller has
 * returned. watchPrograms instead ties a watched query to a feed: readPrograms loads either all
 * live programs or just the rows a commit touched, and each new list or error is passed on to the
 * feed. Deleted programs keep their row with deleted_at set, so the program lists filter on that
 * column.
 */
#include "features/nc/data/database_nc_store.h"

#include "core/database/app_database.h"
#include "core/database/rows.h"
#include "core/database/watched_rows.h"
#include "core/object_continuation.h"
#include "features/archive/data/archive_repository.h"

#include <QHash>
#include <QPointer>
#include <algorithm>

namespace tervix {

namespace {

// Filled by position, so the order here must follow the order of the fields in NcProgramRecord.
NcProgramRecord recordOf(const NcProgramRow& row) {
    return NcProgramRecord{
        row.id,       row.path,           row.partId, row.assignedManually, row.currentVersionId,
        row.fileSize, row.fileModifiedAt, row.missing};
}

// Versions with the rowid of each, newest first by the instant they were recorded (stored texts
// carry their offset, so they are not compared as text), then by id.
struct VersionsRead {
    // Both lists run in parallel: the rowid at an index belongs to the version at the same index.
    QList<NcVersionRecord> versions;
    QList<qint64> rowIds;
};

// The tail is raw SQL put after the table, with its placeholders filled from args; an empty tail
// reads every version.
VersionsRead versionsNewestFirst(SqlConnection& c, const QString& tail, const SqlArgs& args) {
    struct Keyed {
        qint64 created;
        qint64 rowId;
        NcVersionRecord record;
    };
    std::vector<Keyed> keyed;
    ncVersionsTable.forEachWithRowId(c, tail, args, [&keyed](NcVersionRow&& row, qint64 rowId) {
        // Comparing milliseconds since the epoch makes offsets harmless: 10:00+02:00 is 08:00 UTC
        // and so older than 09:00+00:00, though its text sorts higher.
        keyed.push_back(
            {row.createdAt.toMSecsSinceEpoch(), rowId,
             NcVersionRecord{row.id, row.programId, row.contentHash, row.size,
                             row.fileModifiedAt.toLocalTime(), row.createdAt.toLocalTime()}});
    });
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.created != b.created)
            return a.created > b.created;
        // Gives versions recorded in the same millisecond a fixed order, so repeated reads return
        // the same list.
        return a.record.id > b.record.id;
    });
    VersionsRead read;
    read.versions.reserve(qsizetype(keyed.size()));
    read.rowIds.reserve(qsizetype(keyed.size()));
    for (Keyed& k : keyed) {
        read.versions.append(std::move(k.record));
        read.rowIds.append(k.rowId);
    }
    return read;
}

// The live programs with their versions as the screens list them: all of them (rowIds null) or
// those among the rowids, each with the rowid of its row, and the program rowid of each version.
FollowedRows<NcProgram> readPrograms(SqlConnection& c, const QList<qint64>* rowIds) {
    // The filter holds in both modes, so a requested rowid whose program has been deleted is
    // simply absent from the result.
    const RowIdList<NcProgramRecord> programs =
        readRowIdList(c, ncProgramsTable, QStringLiteral("deleted_at IS NULL"), rowIds,
                      [](NcProgramRow&& row) { return recordOf(row); });
    QHash<QString, qint64> rowIdOf;
    rowIdOf.reserve(programs.items.size());
    for (qsizetype i = 0; i < programs.items.size(); ++i)
        rowIdOf.insert(programs.items.at(i).id, programs.rowIds.at(i));
    FollowedRows<NcProgram> found;
    QString tail;
    SqlArgs args;
    if (rowIds) {
        // With no live program among the rowids there are no versions to look up, and the
        // placeholder list would be empty.
        if (programs.items.isEmpty())
            return found;
        QStringList marks;
        // One placeholder for each program, so three programs give "?,?,?" and the ids travel as
        // bound values.
        for (const NcProgramRecord& program : programs.items) {
            marks.append(QStringLiteral("?"));
            args.append(program.id);
        }
        tail = QStringLiteral("WHERE program_id IN (") + marks.join(QLatin1Char(',')) +
               QLatin1Char(')');
    }
    const VersionsRead versions = versionsNewestFirst(c, tail, args);
    for (qsizetype i = 0; i < versions.versions.size(); ++i) {
        const auto program = rowIdOf.constFind(versions.versions.at(i).programId);
        // When everything is read, the versions of deleted programs come along too; they have no
        // entry in rowIdOf and get no parent.
        if (program != rowIdOf.constEnd())
            found.parentOfChild.insert(versions.rowIds.at(i), *program);
    }
    found.rows.items = assembleNcPrograms(programs.items, versions.versions);
    found.rows.rowIds.reserve(found.rows.items.size());
    // Looked up by id instead of copied by index, so the rowids stay right whatever order
    // assembleNcPrograms returns.
    for (const NcProgram& program : found.rows.items)
        found.rows.rowIds.append(rowIdOf.value(program.id));
    return found;
}

// The place of a program in the list: by the lower-cased path, equal ones in their table's order.
using ProgramPlace = std::pair<QString, qint64>;

QList<NcProgramRecord> livePrograms(SqlConnection& c) {
    QList<NcProgramRecord> records;
    // Loads only the columns named here. recordOf uses exactly these eight, so a field added there
    // has to be named here as well.
    ncProgramsTable.forEachOnly(
        c, QStringLiteral("WHERE deleted_at IS NULL"), {},
        [&records](NcProgramRow&& row) { records.append(recordOf(row)); }, &NcProgramRow::id,
        &NcProgramRow::path, &NcProgramRow::partId, &NcProgramRow::assignedManually,
        &NcProgramRow::currentVersionId, &NcProgramRow::fileSize, &NcProgramRow::fileModifiedAt,
        &NcProgramRow::missing);
    return records;
}

} // namespace

DatabaseNcStore::DatabaseNcStore(std::shared_ptr<AppDatabase> database)
    : _database(std::move(database)) {}

QFuture<QList<NcProgramRecord>> DatabaseNcStore::livePrograms() {
    // The qualifier is needed: inside the class the plain name would find this method, not the
    // free function.
    return _database->run([](SqlConnection& c) { return tervix::livePrograms(c); });
}

QFuture<QHash<QString, QString>> DatabaseNcStore::currentHashes() {
    return _database->run([](SqlConnection& c) {
        QHash<QString, QString> hashes;
        // The inner join leaves out programs without a current version, so a missing key means
        // there is no hash to compare with. The result is keyed by program id, and the columns are
        // read by position.
        c.forEach(QStringLiteral("SELECT p.id AS id, v.content_hash AS hash FROM nc_programs p "
                                 "JOIN nc_versions v ON v.id = p.current_version_id"),
                  {}, [&hashes](const SqlCursor& row) { hashes.insert(row.text(0), row.text(1)); });
        return hashes;
    });
}

QFuture<QList<MatchablePart>> DatabaseNcStore::matchableParts() {
    return _database->run([](SqlConnection& c) {
        QList<MatchablePart> parts;
        // Which parts count as live is decided by the archive's own query; this only repacks its
        // pairs.
        for (const auto& [id, drawingNumber] : archiveSql::liveDrawingNumbers(c))
            parts.append({id, drawingNumber});
        return parts;
    });
}

// The key is the index of the query in the list, and a query without a match has no entry: if only
// the second of three fails, the keys are 0 and 2.
QFuture<QHash<int, QString>> DatabaseNcStore::findVersions(const QList<NcVersionQuery>& queries) {
    return _database->run([queries](SqlConnection& c) {
        QHash<int, QString> found;
        for (int i = 0; i < queries.size(); ++i) {
            const std::optional<NcVersionRow> version =
                ncVersionsTable.selectOne(c, QStringLiteral("program_id = ? AND content_hash = ?"),
                                          {queries.at(i).programId, queries.at(i).contentHash});
            if (version)
                found.insert(i, version->id);
        }
        return found;
    });
}

QFuture<void> DatabaseNcStore::setAutomaticParts(const QList<std::pair<QString, QString>>& parts) {
    return _database->transaction([parts](SqlConnection& c) {
        for (const auto& [programId, partId] : parts) {
            NcProgramsCompanion change;
            // Only the part is set. assignedManually and updatedAt are left out of the change and
            // so keep their stored values.
            change.partId = std::optional<QString>(partId);
            ncProgramsTable.update(c, change, QStringLiteral("id = ?"), {programId});
        }
    });
}

// The writes run in list order within one transaction, so a program can be inserted first, then
// its version, then an update that makes that version the current one.
QFuture<void> DatabaseNcStore::write(const QList<NcWrite>& writes) {
    return _database->transaction([writes](SqlConnection& c) {
        for (const NcWrite& write : writes) {
            if (const auto* program = std::get_if<NcProgramInsert>(&write)) {
                // One instant serves as both time stamps of the new row. The current version is
                // not set here; a later NcProgramUpdate can do that.
                NcProgramsCompanion row = NcProgramsCompanion::insert(
                    program->id, program->now, program->now, program->path, program->fileSize,
                    program->fileModifiedAt);
                row.partId = program->partId;
                row.assignedManually = false;
                row.missing = false;
                ncProgramsTable.insert(c, row);
            } else if (const auto* version = std::get_if<NcVersionInsert>(&write)) {
                ncVersionsTable.insert(
                    c, NcVersionsCompanion::insert(version->id, version->now, version->now,
                                                   version->programId, version->contentHash,
                                                   version->size, version->fileModifiedAt));
            } else {
                // Must be the last kind left: std::get throws if NcWrite gains another alternative
                // that has no branch above.
                const auto& update = std::get<NcProgramUpdate>(write);
                NcProgramsCompanion change;
                // An absent path or version leaves its column untouched, while size and
                // modification time are written every time.
                if (update.path)
                    change.path = *update.path;
                if (update.currentVersionId)
                    change.currentVersionId = update.currentVersionId;
                change.fileSize = update.fileSize;
                change.fileModifiedAt = update.fileModifiedAt;
                // An update also brings back a program that markMissing had flagged.
                change.missing = false;
                change.updatedAt = update.now;
                ncProgramsTable.update(c, change, QStringLiteral("id = ?"), {update.id});
            }
        }
    });
}

QFuture<void> DatabaseNcStore::markMissing(const QStringList& programIds, const QDateTime& now) {
    return _database->transaction([programIds, now](SqlConnection& c) {
        // The same change serves every id. Only the flag and the time stamp are written, so the
        // part and the versions of a missing program are kept.
        NcProgramsCompanion change;
        change.missing = true;
        change.updatedAt = now;
        for (const QString& id : programIds)
            ncProgramsTable.update(c, change, QStringLiteral("id = ?"), {id});
    });
}

QFuture<void> DatabaseNcStore::assign(const QString& programId,
                                      const std::optional<QString>& partId, const QDateTime& now) {
    NcProgramsCompanion change;
    change.partId = partId;
    // Set even when partId is empty, so taking a part away is recorded as a manual choice too.
    change.assignedManually = true;
    change.updatedAt = now;
    // The int result of the update is dropped, so the caller learns when it is finished but not
    // whether a row matched.
    return onUi(_database->update(ncProgramsTable, change, QStringLiteral("id = ?"), {programId}))
        .then([](int) {});
}

QFuture<std::optional<QString>> DatabaseNcStore::getMeta(const QString& key) {
    return _database->getMeta(key);
}

QFuture<void> DatabaseNcStore::setMeta(const QString& key, const QString& value) {
    return _database->setMeta(key, value);
}

std::shared_ptr<NcProgramFeed> DatabaseNcStore::watchPrograms() {
    auto feed = std::make_shared<NcProgramFeed>();
    // Follows both tables: a commit re-reads only the programs whose rows or versions it named.
    auto query = std::make_shared<WatchedRowList<NcProgram, ProgramPlace>>(
        _database, ncProgramsTable.name(),
        childTableOf(ncProgramsTable, ncVersionsTable, &NcVersionRow::programId), readPrograms,
        [](const NcProgram& program, qint64 rowId) {
            // Case is ignored and the rowid settles ties: "B.nc" in row 4, "a.nc" in row 9 and
            // "b.NC" in row 2 come out as a, b (2), B (4).
            return ProgramPlace(program.path.toLower(), rowId);
        });
    // The feed holds the query, so a shared pointer to the feed in the query's slots would form a
    // cycle and neither would be freed.
    QPointer<NcProgramFeed> target(feed.get());
    // With the feed as context, the connection ends when the feed is destroyed. The raw query
    // pointer is used only while that query is emitting, so it is valid then.
    QObject::connect(query.get(), &WatchedQueryBase::changed, feed.get(),
                     [target, raw = query.get()] {
                         target->setValue(AsyncValue<QList<NcProgram>>::data(*raw->value()));
                     });
    QObject::connect(query.get(), &WatchedQueryBase::failed, feed.get(),
                     [target](const QString& message) {
                         target->setValue(AsyncValue<QList<NcProgram>>::error(message));
                     });
    // The first run may have finished while the query was made, before the connections above.
    if (query->value())
        feed->setValue(AsyncValue<QList<NcProgram>>::data(*query->value()));
    else if (!query->errorMessage().isEmpty())
        feed->setValue(AsyncValue<QList<NcProgram>>::error(query->errorMessage()));
    // Hands the query to the feed. The local pointer ends with this method, and without another
    // owner the query would go with it and updates would stop.
    feed->keep(query);
    return feed;
}

} // namespace tervix
