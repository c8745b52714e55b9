#pragma once

// Lists that follow their tables and re-read only what a commit changed. The list is read whole
// once; after every commit that names the changed rows of its tables (TableChanges::rowsOf) only
// the items of those rows are read again and patched into the list. A commit that does not name
// its rows (a delete of every row, a change relayed from the phone, many rows) reads the list
// whole again. Changes that arrive while a read is under way are collected and read after it.
//
// The items must carry their row's unique key as `id` (a row replaced under a new rowid keeps its
// id, and its old place is dropped). The list keeps the order of a key of each item, by default
// the rowid (the table's storage order); a re-read item takes its place by a binary search.
//
// An item may carry rows of a child table (a mail its attachments, a program its versions). A
// commit that names child rows re-reads the items those rows belong to now and the items they
// belonged to before (kept from the reads as child rowid -> item rowid), so a child row that was
// deleted or moved to another item leaves the one it left.

#include "core/database/app_database.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>
#include <vector>

namespace tervix {

// What a read of such a list found: the items with the rowids of their rows and, for items that
// carry child rows, the rowid of the item that each child row read belongs to.
template <typename T> struct FollowedRows {
    RowIdList<T> rows;
    QHash<qint64, qint64> parentOfChild;
};

// The child table of a list whose items carry child rows.
struct ChildTable {
    QString name;
    // On the worker: the rowids of the list's rows that the given child rows belong to now.
    std::function<QList<qint64>(SqlConnection&, const QList<qint64>& childRowIds)> parentsOf;
};

// "rowid IN (?, …)" with the rowids bound.
inline QString rowIdsIn(const QList<qint64>& rowIds, SqlArgs& args) {
    QStringList marks;
    for (const qint64 rowId : rowIds) {
        marks.append(QStringLiteral("?"));
        args.append(rowId);
    }
    return QStringLiteral("rowid IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

// The child table `children` whose rows name the id of their row of `parents` in `parentId`.
template <typename P, typename PC, typename R, typename RC>
ChildTable childTableOf(const Table<P, PC>& parents, const Table<R, RC>& children,
                        QString R::*parentId) {
    const QString select =
        QStringLiteral("SELECT rowid FROM \"%1\" WHERE id IN (SELECT \"%2\" "
                       "FROM \"%3\" WHERE ")
            .arg(parents.name(), QLatin1String(detail::columnOf(parentId)), children.name());
    return {children.name(), [select](SqlConnection& c, const QList<qint64>& childRowIds) {
                SqlArgs args;
                const QString sql = select + rowIdsIn(childRowIds, args) + QStringLiteral(")");
                QList<qint64> found;
                c.forEach(sql, args,
                          [&found](const SqlCursor& row) { found.append(row.int64(0)); });
                return found;
            }};
}

// The engine of such a list. The owner keeps the published list (so that patching it needs no
// copy when nobody else holds it) and is told when it changed or a read failed. Key is the place
// of an item: keys ascending, no two items with the same key.
template <typename T, typename Key = qint64> class RowListFollower {
public:
    // Reads the whole list (rowIds null) or the live rows among the given rowids (ascending).
    using Reader = std::function<RowIdList<T>(SqlConnection&, const QList<qint64>* rowIds)>;
    // The same for items that carry child rows.
    using FamilyReader =
        std::function<FollowedRows<T>(SqlConnection&, const QList<qint64>* rowIds)>;
    // The key of an item; called on the worker.
    using KeyOf = std::function<Key(const T&, qint64 rowId)>;
    struct Owner {
        // The published list: none before the first read.
        std::function<std::optional<QList<T>>&()> list;
        std::function<void()> published;
        std::function<void(const QString&)> failed;
    };

    // A list over one table in rowid order.
    RowListFollower(std::shared_ptr<AppDatabase> database, QString table, Reader reader,
                    Owner owner) requires std::is_same_v<Key, qint64>
        : RowListFollower(
              std::move(database), std::move(table), std::nullopt,
              [reader = std::move(reader)](SqlConnection& c, const QList<qint64>* rowIds) {
                  return FollowedRows<T>{reader(c, rowIds), {}};
              },
              [](const T&, qint64 rowId) { return rowId; }, std::move(owner)) {}

    // A list over `table` whose items may carry the rows of a child table, in the order of keyOf.
    RowListFollower(std::shared_ptr<AppDatabase> database, QString table,
                    std::optional<ChildTable> children, FamilyReader reader, KeyOf keyOf,
                    Owner owner)
        : _database(std::move(database)), _table(std::move(table)),
          _source(std::make_shared<const Source>(
              Source{std::move(reader), std::move(keyOf), std::move(children)})),
          _owner(std::move(owner)) {
        QObject::connect(&_watcher, &QFutureWatcherBase::finished, &_watcher,
                         [this] { onFinished(); });
        QObject::connect(_database.get(), &AppDatabase::changesCommitted, &_watcher,
                         [this](const TableChanges& changes) { onChanges(changes); });
        _readWhole = true;
        start();
    }
    RowListFollower(const RowListFollower&) = delete;
    RowListFollower& operator=(const RowListFollower&) = delete;

    // Reads the whole list again.
    void reload() {
        _readWhole = true;
        start();
    }

private:
    // What the worker needs, shared with the runs.
    struct Source {
        FamilyReader read;
        KeyOf keyOf;
        std::optional<ChildTable> children;
    };

    // What one run read: the whole list (in key order), or the live rows among the changed ones
    // (the rows named by the commits and those their changed child rows belong to, ascending).
    struct Read {
        bool whole = false;
        QList<qint64> changed;
        QList<qint64> changedChildren;
        FollowedRows<T> found;
        QList<Key> keys;
    };

    void onChanges(const TableChanges& changes) {
        bool touched = false;
        if (changes.tables.contains(_table)) {
            touched = true;
            if (const QSet<qint64>* rows = changes.rowsOf(_table))
                _changedRows.unite(*rows);
            else
                _readWhole = true;
        }
        if (_source->children && changes.tables.contains(_source->children->name)) {
            touched = true;
            if (const QSet<qint64>* rows = changes.rowsOf(_source->children->name)) {
                // The items they belonged to before this commit: every read finished so far ran
                // before it (reads after it finish after this notice).
                for (const qint64 child : *rows) {
                    const auto parent = _parentOfChild.constFind(child);
                    if (parent != _parentOfChild.constEnd())
                        _changedRows.insert(*parent);
                }
                _changedChildren.unite(*rows);
            } else {
                _readWhole = true;
            }
        }
        if (touched)
            start();
    }

    void start() {
        // Not the watcher's own state: a read that finished but whose result was not handed
        // over yet must not be replaced, or its rows would be lost.
        if (_reading)
            return;
        if (!_readWhole && _changedRows.isEmpty() && _changedChildren.isEmpty())
            return;
        // Nothing to patch before the first list (or after a failed read): read it whole.
        if (!_owner.list() || !_lastReadOk)
            _readWhole = true;
        std::shared_ptr<const Source> source = _source;
        _reading = true;
        if (_readWhole) {
            _readWhole = false;
            _changedRows.clear();
            _changedChildren.clear();
            _watcher.setFuture(_database->run([source](SqlConnection& c) {
                Read read{true, {}, {}, source->read(c, nullptr), {}};
                sortByKey(read, source->keyOf);
                return read;
            }));
            return;
        }
        QList<qint64> changed(_changedRows.cbegin(), _changedRows.cend());
        QList<qint64> children(_changedChildren.cbegin(), _changedChildren.cend());
        _changedRows.clear();
        _changedChildren.clear();
        std::sort(children.begin(), children.end());
        _watcher.setFuture(_database->run([source, changed, children](SqlConnection& c) mutable {
            if (!children.isEmpty())
                changed.append(source->children->parentsOf(c, children));
            std::sort(changed.begin(), changed.end());
            changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
            Read read{false, changed, children, source->read(c, &changed), {}};
            const RowIdList<T>& rows = read.found.rows;
            read.keys.reserve(rows.items.size());
            for (qsizetype i = 0; i < rows.items.size(); ++i)
                read.keys.append(source->keyOf(rows.items.at(i), rows.rowIds.at(i)));
            return read;
        }));
    }

    // Puts a whole read into key order (a list read in that order already stays as it is).
    static void sortByKey(Read& read, const KeyOf& keyOf) {
        RowIdList<T>& rows = read.found.rows;
        const qsizetype count = rows.items.size();
        read.keys.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            read.keys.append(keyOf(rows.items.at(i), rows.rowIds.at(i)));
        if (std::is_sorted(read.keys.cbegin(), read.keys.cend()))
            return;
        std::vector<qsizetype> order(static_cast<std::size_t>(count));
        std::iota(order.begin(), order.end(), qsizetype(0));
        std::sort(order.begin(), order.end(),
                  [&read](qsizetype a, qsizetype b) { return read.keys.at(a) < read.keys.at(b); });
        RowIdList<T> sorted;
        QList<Key> keys;
        sorted.items.reserve(count);
        sorted.rowIds.reserve(count);
        keys.reserve(count);
        for (const qsizetype i : order) {
            sorted.items.append(std::move(rows.items[i]));
            sorted.rowIds.append(rows.rowIds.at(i));
            keys.append(std::move(read.keys[i]));
        }
        rows = std::move(sorted);
        read.keys = std::move(keys);
    }

    void onFinished() {
        _reading = false;
        QFuture<Read> future = _watcher.future();
        try {
            // result(), not takeResult(): the watcher holds a copy of the future, and taking
            // the result out from under it crashes in Qt 6.4.
            future.waitForFinished(); // rethrows the failure of the run
            if (future.resultCount() > 0) {
                const Read& read = future.result();
                _lastReadOk = true;
                // More changes waiting: the next run brings a newer list, this one is held back.
                const bool more =
                    _readWhole || !_changedRows.isEmpty() || !_changedChildren.isEmpty();
                if (read.whole) {
                    _rowIds = read.found.rows.rowIds;
                    _keys = read.keys;
                    _parentOfChild = read.found.parentOfChild;
                    deliver(read.found.rows.items, more);
                } else {
                    for (const qint64 child : read.changedChildren)
                        _parentOfChild.remove(child);
                    _parentOfChild.insert(read.found.parentOfChild);
                    QList<T> list = takeLatest(more);
                    patch(list, read);
                    deliver(std::move(list), more);
                }
            }
        } catch (const std::exception& e) {
            _lastReadOk = false;
            _owner.failed(QString::fromUtf8(e.what()));
        }
        start();
    }

    // The latest list (held back or published). When it is published again right away it is
    // taken from the owner instead of copied, so a patch touches only the changed items.
    QList<T> takeLatest(bool keepPublished) {
        if (_pending) {
            QList<T> list = std::move(*_pending);
            _pending.reset();
            return list;
        }
        std::optional<QList<T>>& published = _owner.list();
        if (keepPublished)
            return *published;
        return std::move(*published);
    }

    void deliver(QList<T> list, bool more) {
        if (more) {
            _pending = std::move(list);
            return;
        }
        _pending.reset();
        _owner.list() = std::move(list);
        _owner.published();
    }

    // Replaces the changed rows by what the read found: rows that are gone or no longer match
    // leave, live ones take the place of their key.
    void patch(QList<T>& list, const Read& read) {
        if (patchInPlace(list, read))
            return;
        const RowIdList<T>& rows = read.found.rows;
        // Drop every changed row, and any other row that holds the id of a row read now (a row
        // replaced under a new rowid).
        QSet<QString> readIds;
        for (const T& item : rows.items)
            readIds.insert(item.id);
        qsizetype kept = 0;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const bool changed =
                std::binary_search(read.changed.cbegin(), read.changed.cend(), _rowIds.at(i));
            if (changed || readIds.contains(list.at(i).id))
                continue;
            if (kept != i) {
                list[kept] = std::move(list[i]);
                _rowIds[kept] = _rowIds.at(i);
                _keys[kept] = std::move(_keys[i]);
            }
            ++kept;
        }
        list.resize(kept);
        _rowIds.resize(kept);
        _keys.resize(kept);
        for (qsizetype i = 0; i < rows.items.size(); ++i) {
            const Key& key = read.keys.at(i);
            const qsizetype index =
                std::lower_bound(_keys.cbegin(), _keys.cend(), key) - _keys.cbegin();
            _keys.insert(index, key);
            _rowIds.insert(index, rows.rowIds.at(i));
            list.insert(index, rows.items.at(i));
        }
    }

    // The common case of an edit: every changed row was in the list and is still live under the
    // same id and key, so each takes its old place and nothing moves. False (the list untouched)
    // when a row came, went, moved or now holds another id.
    bool patchInPlace(QList<T>& list, const Read& read) const {
        const RowIdList<T>& rows = read.found.rows;
        if (rows.rowIds.size() != read.changed.size())
            return false;
        QList<qsizetype> places;
        places.reserve(read.changed.size());
        for (qsizetype i = 0; i < rows.rowIds.size(); ++i) {
            const Key& key = read.keys.at(i);
            const auto at = std::lower_bound(_keys.cbegin(), _keys.cend(), key);
            if (at == _keys.cend() || key < *at)
                return false;
            const qsizetype place = at - _keys.cbegin();
            if (_rowIds.at(place) != rows.rowIds.at(i) || list.at(place).id != rows.items.at(i).id)
                return false;
            places.append(place);
        }
        for (qsizetype i = 0; i < places.size(); ++i)
            list[places.at(i)] = rows.items.at(i);
        return true;
    }

    std::shared_ptr<AppDatabase> _database;
    QString _table;
    std::shared_ptr<const Source> _source;
    Owner _owner;
    QFutureWatcher<Read> _watcher;
    // The rowid and the key of each item of the latest list (published or held back), by key.
    QList<qint64> _rowIds;
    QList<Key> _keys;
    // The item rowid of each child row the reads saw.
    QHash<qint64, qint64> _parentOfChild;
    std::optional<QList<T>> _pending;
    QSet<qint64> _changedRows;
    QSet<qint64> _changedChildren;
    bool _readWhole = false;
    bool _reading = false;
    bool _lastReadOk = true;
};

// A watched query over such a list: value() is the list, changed() / failed() as for every
// watched query.
template <typename T, typename Key = qint64> class WatchedRowList : public WatchedQuery<QList<T>> {
public:
    using Follower = RowListFollower<T, Key>;

    // One table in rowid order.
    WatchedRowList(std::shared_ptr<AppDatabase> database, const QString& table,
                   typename Follower::Reader reader) requires std::is_same_v<Key, qint64>
        : _follower(std::move(database), table, std::move(reader), owner()) {
        this->_tables = {table};
    }
    // A table whose items may carry the rows of a child table, in the order of keyOf.
    WatchedRowList(std::shared_ptr<AppDatabase> database, const QString& table,
                   std::optional<ChildTable> children, typename Follower::FamilyReader reader,
                   typename Follower::KeyOf keyOf)
        : _follower(std::move(database), table, children, std::move(reader), std::move(keyOf),
                    owner()) {
        this->_tables = {table};
        if (children)
            this->_tables.insert(children->name);
    }

private:
    typename Follower::Owner owner() {
        return {[this]() -> std::optional<QList<T>>& { return this->_value; },
                [this] { published(); }, [this](const QString& m) { failedRead(m); }};
    }
    void start() override { _follower.reload(); }
    void published() {
        this->_hasValue = true;
        this->_errorMessage.clear();
        Q_EMIT this->changed();
    }
    void failedRead(const QString& message) {
        this->_errorMessage = message;
        Q_EMIT this->failed(message);
    }

    Follower _follower;
};

// The rows of the table that match `condition` (SQL after WHERE, no values), mapped with
// map(Row&&) to items with an `id`, as a list that re-reads only changed rows.
template <typename R, typename C, typename Map>
auto watchRowList(std::shared_ptr<AppDatabase> database, const Table<R, C>& table,
                  const QString& condition, Map map)
    -> std::shared_ptr<WatchedQuery<QList<std::invoke_result_t<const Map&, R&&>>>> {
    using T = std::invoke_result_t<const Map&, R&&>;
    const QString name = table.name();
    return std::make_shared<WatchedRowList<T>>(
        std::move(database), name,
        [table, condition, map = std::move(map)](SqlConnection& c, const QList<qint64>* rowIds) {
            return readRowIdList(c, table, condition, rowIds, map);
        });
}

} // namespace tervix
