#include "features/orders/data/order_repository.h"

#include "core/database/app_database.h"
#include "core/root_providers.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/sample_data_operations.h"

#include <QFutureWatcher>
#include <QPointer>

namespace tervix {

namespace {

// Reads the live orders on the worker and again after every commit that touched `orders`
// (also writes relayed from the phone). A run that is asked for while one is under way is
// coalesced into one more run after it. Results come back through a QFutureWatcher on the UI
// thread.
class WatchedOrderList : public OrderListStream {
public:
    explicit WatchedOrderList(std::shared_ptr<AppDatabase> database)
        : _database(std::move(database)) {
        connect(&_watcher, &QFutureWatcher<QList<Order>>::finished, this,
                &WatchedOrderList::onFinished);
        connect(_database.get(), &AppDatabase::tablesChanged, this,
                [this](const QSet<QString>& tables) {
                    if (tables.contains(QStringLiteral("orders")))
                        start();
                });
        start();
    }

private:
    void start() {
        if (_watcher.isRunning()) {
            _dirty = true;
            return;
        }
        _dirty = false;
        _watcher.setFuture(
            _database->run([](SqlConnection& c) { return orderSql::liveOrders(c); }));
    }

    void onFinished() {
        QFuture<QList<Order>> future = _watcher.future();
        try {
            // result(), not takeResult(): the watcher holds a copy of the future, and taking
            // the result out from under it crashes in Qt 6.4.
            future.waitForFinished(); // rethrows the failure of the run
            if (!_dirty && future.resultCount() > 0)
                publish(future.result());
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        }
        if (_dirty)
            start();
    }

    std::shared_ptr<AppDatabase> _database;
    QFutureWatcher<QList<Order>> _watcher;
    bool _dirty = false;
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
