#pragma once

// Lists that follow one table and re-read only what a commit changed. The list is read whole
// once, in rowid order (the table's storage order); after every commit that names the changed
// rows of the table (TableChanges::rowsOf) only those rows are read again and patched into the
// list by rowid. A commit that does not name its rows (a delete of every row, a change relayed
// from the phone, many rows) reads the list whole again. Changes that arrive while a read is
// under way are collected and read after it.
//
// The items must carry their row's unique key as `id` (a row replaced under a new rowid keeps its
// id, and its old place is dropped).

#include "core/database/app_database.h"

#include <QFutureWatcher>
#include <QList>
#include <QSet>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tervix {

// The engine of such a list. The owner keeps the published list (so that patching it needs no
// copy when nobody else holds it) and is told when it changed or a read failed.
template <typename T> class RowListFollower {
public:
    // Reads the whole list (rowIds null) or the live rows among the given rowids (ascending).
    using Reader = std::function<RowIdList<T>(SqlConnection&, const QList<qint64>* rowIds)>;
    struct Owner {
        // The published list: none before the first read.
        std::function<std::optional<QList<T>>&()> list;
        std::function<void()> published;
        std::function<void(const QString&)> failed;
    };

    RowListFollower(std::shared_ptr<AppDatabase> database, QString table, Reader reader,
                    Owner owner)
        : _database(std::move(database)), _table(std::move(table)),
          _reader(std::make_shared<const Reader>(std::move(reader))), _owner(std::move(owner)) {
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
    // What one run read: the whole list, or the live rows among the changed ones.
    struct Read {
        bool whole = false;
        QList<qint64> changed;
        RowIdList<T> rows;
    };

    void onChanges(const TableChanges& changes) {
        if (!changes.tables.contains(_table))
            return;
        if (const QSet<qint64>* rows = changes.rowsOf(_table))
            _changedRows.unite(*rows);
        else
            _readWhole = true;
        start();
    }

    void start() {
        // Not the watcher's own state: a read that finished but whose result was not handed
        // over yet must not be replaced, or its rows would be lost.
        if (_reading)
            return;
        if (!_readWhole && _changedRows.isEmpty())
            return;
        // Nothing to patch before the first list (or after a failed read): read it whole.
        if (!_owner.list() || !_lastReadOk)
            _readWhole = true;
        std::shared_ptr<const Reader> reader = _reader;
        _reading = true;
        if (_readWhole) {
            _readWhole = false;
            _changedRows.clear();
            _watcher.setFuture(_database->run([reader](SqlConnection& c) {
                return Read{true, {}, (*reader)(c, nullptr)};
            }));
            return;
        }
        QList<qint64> changed(_changedRows.cbegin(), _changedRows.cend());
        _changedRows.clear();
        std::sort(changed.begin(), changed.end());
        _watcher.setFuture(_database->run([reader, changed](SqlConnection& c) {
            return Read{false, changed, (*reader)(c, &changed)};
        }));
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
                const bool more = _readWhole || !_changedRows.isEmpty();
                if (read.whole) {
                    _rowIds = read.rows.rowIds;
                    deliver(read.rows.items, more);
                } else {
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
    // leave, live ones take their place by rowid.
    void patch(QList<T>& list, const Read& read) {
        if (patchInPlace(list, read))
            return;
        QList<qint64> rowIds = std::move(_rowIds);
        // Drop every changed row, and any other row that holds the id of a row read now (a row
        // replaced under a new rowid).
        QSet<QString> readIds;
        for (const T& item : read.rows.items)
            readIds.insert(item.id);
        qsizetype kept = 0;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const bool changed =
                std::binary_search(read.changed.cbegin(), read.changed.cend(), rowIds.at(i));
            if (changed || readIds.contains(list.at(i).id))
                continue;
            if (kept != i) {
                list[kept] = std::move(list[i]);
                rowIds[kept] = rowIds.at(i);
            }
            ++kept;
        }
        list.resize(kept);
        rowIds.resize(kept);
        for (qsizetype i = 0; i < read.rows.items.size(); ++i) {
            const qint64 rowId = read.rows.rowIds.at(i);
            const auto at = std::lower_bound(rowIds.begin(), rowIds.end(), rowId);
            const qsizetype index = at - rowIds.begin();
            rowIds.insert(index, rowId);
            list.insert(index, read.rows.items.at(i));
        }
        _rowIds = std::move(rowIds);
    }

    // The common case of an edit: every changed row was in the list and is still live under the
    // same id, so each takes its old place and nothing moves. False (the list untouched) when a
    // row came, went or now holds another id.
    bool patchInPlace(QList<T>& list, const Read& read) const {
        if (read.rows.rowIds.size() != read.changed.size())
            return false;
        QList<qsizetype> places;
        places.reserve(read.changed.size());
        for (qsizetype i = 0; i < read.rows.rowIds.size(); ++i) {
            const qint64 rowId = read.rows.rowIds.at(i);
            const auto at = std::lower_bound(_rowIds.cbegin(), _rowIds.cend(), rowId);
            if (at == _rowIds.cend() || *at != rowId)
                return false;
            const qsizetype place = at - _rowIds.cbegin();
            if (list.at(place).id != read.rows.items.at(i).id)
                return false;
            places.append(place);
        }
        for (qsizetype i = 0; i < places.size(); ++i)
            list[places.at(i)] = read.rows.items.at(i);
        return true;
    }

    std::shared_ptr<AppDatabase> _database;
    QString _table;
    std::shared_ptr<const Reader> _reader;
    Owner _owner;
    QFutureWatcher<Read> _watcher;
    // The rowid of each item of the latest list (published or held back), ascending.
    QList<qint64> _rowIds;
    std::optional<QList<T>> _pending;
    QSet<qint64> _changedRows;
    bool _readWhole = false;
    bool _reading = false;
    bool _lastReadOk = true;
};

// A watched query over one table that follows it row by row (above): value() is the list,
// changed() / failed() as for every watched query.
template <typename T> class WatchedRowList : public WatchedQuery<QList<T>> {
public:
    WatchedRowList(std::shared_ptr<AppDatabase> database, const QString& table,
                   typename RowListFollower<T>::Reader reader)
        : _follower(std::move(database), table, std::move(reader),
                    {[this]() -> std::optional<QList<T>>& { return this->_value; },
                     [this] { published(); }, [this](const QString& m) { failedRead(m); }}) {
        this->_tables = {table};
    }

private:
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

    RowListFollower<T> _follower;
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
