#include "features/orders/data/order_repository.h"

#include "core/database/app_database.h"
#include "core/database/watched_rows.h"
#include "core/root_providers.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/sample_data_operations.h"

#include <QPointer>
#include <algorithm>

namespace tervix {

namespace {

// The live orders, following every commit that touched `orders` row by row (watched_rows.h):
// an edit re-reads the changed rows only and patches the list in place.
class WatchedOrderList : public OrderListStream {
public:
    explicit WatchedOrderList(std::shared_ptr<AppDatabase> database)
        : _follower(std::move(database), ordersTable.name(),
                    [](SqlConnection& c, const QList<qint64>* rowIds) {
                        return rowIds ? orderSql::liveOrdersByRowIds(c, *rowIds)
                                      : orderSql::liveOrdersWithRowIds(c);
                    },
                    {[this]() -> std::optional<QList<Order>>& { return currentList(); },
                     [this] { published(); }, [this](const QString& message) { fail(message); }}) {}

private:
    RowListFollower<Order> _follower;
};

} // namespace

void OrderListStream::publish(QList<Order> orders) {
    _current = std::move(orders);
    published();
}

void OrderListStream::published() {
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
