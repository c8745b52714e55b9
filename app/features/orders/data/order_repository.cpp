#include "features/orders/data/order_repository.h"

#include "core/database/app_database.h"
#include "core/root_providers.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/sample_data_operations.h"

#include <QFutureWatcher>
#include <QPointer>
#include <algorithm>

namespace tervix {

namespace {

// Reads the live orders on the worker, then follows every commit that touched `orders`: when
// the commit names the changed rows, only those rows are read again and patched into the list;
// otherwise (a change relayed from the phone, a delete of every row, many rows) the whole list
// is read again. Changes that arrive while a read is under way are collected and read after it.
// Results come back through a QFutureWatcher on the UI thread.
class WatchedOrderList : public OrderListStream {
public:
    explicit WatchedOrderList(std::shared_ptr<AppDatabase> database)
        : _database(std::move(database)) {
        connect(&_watcher, &QFutureWatcher<Read>::finished, this, &WatchedOrderList::onFinished);
        connect(_database.get(), &AppDatabase::changesCommitted, this,
                [this](const TableChanges& changes) {
                    if (!changes.tables.contains(ordersTable.name()))
                        return;
                    const QSet<qint64>* rows = changes.rowsOf(ordersTable.name());
                    if (rows)
                        _changedRows.unite(*rows);
                    else
                        _readWhole = true;
                    start();
                });
        _readWhole = true;
        start();
    }

private:
    // What one run read: the whole list, or the live orders among the changed rows.
    struct Read {
        bool whole = false;
        QList<qint64> changed;
        orderSql::RowIdOrders orders;
    };

    void start() {
        // Not the watcher's own state: a read that finished but whose result was not handed
        // over yet must not be replaced, or its rows would be lost.
        if (_reading)
            return;
        if (!_readWhole && _changedRows.isEmpty())
            return;
        // Nothing to patch before the first list (or after a failed read): read it whole.
        if (!current() || !_lastReadOk)
            _readWhole = true;
        if (_readWhole) {
            _readWhole = false;
            _changedRows.clear();
            _reading = true;
            _watcher.setFuture(_database->run([](SqlConnection& c) {
                return Read{true, {}, orderSql::liveOrdersWithRowIds(c)};
            }));
            return;
        }
        QList<qint64> changed(_changedRows.cbegin(), _changedRows.cend());
        _changedRows.clear();
        std::sort(changed.begin(), changed.end());
        _reading = true;
        _watcher.setFuture(_database->run([changed](SqlConnection& c) {
            return Read{false, changed, orderSql::liveOrdersByRowIds(c, changed)};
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
                if (read.whole) {
                    _rowIds = read.orders.rowIds;
                    publishUnlessMore(read.orders.orders);
                } else {
                    publishUnlessMore(patched(read));
                }
            }
        } catch (const std::exception& e) {
            _lastReadOk = false;
            fail(QString::fromUtf8(e.what()));
        }
        start();
    }

    // Publishes the list unless more changes are waiting: the next run brings a newer one.
    void publishUnlessMore(QList<Order> orders) {
        if (_readWhole) {
            _pendingList = std::move(orders);
            return;
        }
        _pendingList.reset();
        if (!_changedRows.isEmpty()) {
            _pendingList = std::move(orders);
            return;
        }
        publish(std::move(orders));
    }

    // The latest list (published or held back) with the changed rows replaced by what the read
    // found: rows that are gone or deleted leave, live ones take their place by rowid.
    QList<Order> patched(const Read& read) {
        QList<Order> orders = _pendingList ? std::move(*_pendingList) : *current();
        _pendingList.reset();
        if (patchInPlace(orders, read))
            return orders;
        QList<qint64> rowIds = std::move(_rowIds);
        // Drop every changed row, and any other row that holds the id of a row read now (a
        // row replaced under a new rowid).
        QSet<QString> readIds;
        for (const Order& order : read.orders.orders)
            readIds.insert(order.id);
        qsizetype kept = 0;
        for (qsizetype i = 0; i < orders.size(); ++i) {
            const bool changed =
                std::binary_search(read.changed.cbegin(), read.changed.cend(), rowIds.at(i));
            if (changed || readIds.contains(orders.at(i).id))
                continue;
            if (kept != i) {
                orders[kept] = std::move(orders[i]);
                rowIds[kept] = rowIds.at(i);
            }
            ++kept;
        }
        orders.resize(kept);
        rowIds.resize(kept);
        for (qsizetype i = 0; i < read.orders.orders.size(); ++i) {
            const qint64 rowId = read.orders.rowIds.at(i);
            const auto at = std::lower_bound(rowIds.begin(), rowIds.end(), rowId);
            const qsizetype index = at - rowIds.begin();
            rowIds.insert(index, rowId);
            orders.insert(index, read.orders.orders.at(i));
        }
        _rowIds = std::move(rowIds);
        return orders;
    }

    // The common case of an edit: every changed row was in the list and is still live under the
    // same id, so each takes its old place and nothing moves. False (the list untouched) when a
    // row came, went or now holds another id.
    bool patchInPlace(QList<Order>& orders, const Read& read) const {
        if (read.orders.rowIds.size() != read.changed.size())
            return false;
        QList<qsizetype> places;
        places.reserve(read.changed.size());
        for (qsizetype i = 0; i < read.orders.rowIds.size(); ++i) {
            const qint64 rowId = read.orders.rowIds.at(i);
            const auto at = std::lower_bound(_rowIds.cbegin(), _rowIds.cend(), rowId);
            if (at == _rowIds.cend() || *at != rowId)
                return false;
            const qsizetype place = at - _rowIds.cbegin();
            if (orders.at(place).id != read.orders.orders.at(i).id)
                return false;
            places.append(place);
        }
        for (qsizetype i = 0; i < places.size(); ++i)
            orders[places.at(i)] = read.orders.orders.at(i);
        return true;
    }

    std::shared_ptr<AppDatabase> _database;
    QFutureWatcher<Read> _watcher;
    // The rowid of each order of the latest list (published or held back), ascending.
    QList<qint64> _rowIds;
    std::optional<QList<Order>> _pendingList;
    QSet<qint64> _changedRows;
    bool _readWhole = false;
    bool _reading = false;
    bool _lastReadOk = true;
};

} // namespace

void OrderListStream::publish(QList<Order> orders) {
    _current = std::move(orders);
    _errorMessage.clear();
    Q_EMIT changed();
}

void OrderListStream::fail(const QString& message) {
    _errorMessage = message;
    Q_EMIT failed(message);
}

SqlOrderRepository::SqlOrderRepository(std::shared_ptr<AppDatabase> database, Clock clock)
    : _database(std::move(database)), _clock(std::move(clock)) {}

std::shared_ptr<OrderListStream> SqlOrderRepository::watchAll() {
    return std::make_shared<WatchedOrderList>(_database);
}

QFuture<Order> SqlOrderRepository::create(const OrderInput& input) {
    return _database->transaction(
        [clock = _clock, input](SqlConnection& c) { return orderSql::create(c, clock, input); });
}

QFuture<void> SqlOrderRepository::update(const QString& id, const OrderInput& input) {
    return _database->transaction(
        [clock = _clock, id, input](SqlConnection& c) { orderSql::update(c, clock, id, input); });
}

QFuture<void> SqlOrderRepository::setStatus(const QString& id, OrderStatus status) {
    return _database->run([clock = _clock, id, status](SqlConnection& c) {
        orderSql::setStatus(c, clock, id, status);
    });
}

QFuture<void> SqlOrderRepository::softDelete(const QString& id) {
    return _database->run(
        [clock = _clock, id](SqlConnection& c) { orderSql::softDelete(c, clock, id); });
}

QFuture<void> SqlOrderRepository::restore(const QString& id) {
    return _database->run(
        [clock = _clock, id](SqlConnection& c) { orderSql::restore(c, clock, id); });
}

QFuture<void> SqlOrderRepository::seedSampleDataOnce(const QList<Order>& orders) {
    return _database->transaction(
        [clock = _clock, orders](SqlConnection& c) { sampleSql::seedOnce(c, clock, orders); });
}

QFuture<std::optional<Order>> SqlOrderRepository::byId(const QString& id) {
    return _database->run([id](SqlConnection& c) { return orderSql::orderById(c, id); });
}

const Provider<std::shared_ptr<OrderRepository>> orderRepositoryProvider(
    QStringLiteral("orderRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<OrderRepository> {
        return std::make_shared<SqlOrderRepository>(ref.watch(databaseProvider),
                                                    ref.watch(clockProvider));
    });

const Provider<AsyncValue<QList<Order>>>
    ordersProvider(QStringLiteral("ordersProvider"), [](Ref& ref) -> AsyncValue<QList<Order>> {
        const auto& repository = ref.watch(orderRepositoryProvider);
        std::shared_ptr<OrderListStream> stream = repository->watchAll();
        Scope* scope = &ref.scope();
        auto* context = new QObject();
        QObject::connect(
            stream.get(), &OrderListStream::changed, context, [scope, raw = stream.get()] {
                scope->set(ordersProvider, AsyncValue<QList<Order>>::data(*raw->current()));
            });
        QObject::connect(stream.get(), &OrderListStream::failed, context,
                         [scope](const QString& message) {
                             scope->set(ordersProvider, AsyncValue<QList<Order>>::error(message));
                         });
        QPointer<QObject> guard(context);
        ref.onDispose([guard, stream] { delete guard.data(); });
        if (stream->current())
            return AsyncValue<QList<Order>>::data(*stream->current());
        return AsyncValue<QList<Order>>::loading();
    });

} // namespace tervix
