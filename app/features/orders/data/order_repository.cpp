#include "features/orders/data/order_repository.h"

#include "core/database/app_database.h"
#include "core/database/schema.h"
#include "core/root_providers.h"
#include "features/archive/data/archive_linker.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/sample_data_operations.h"

#include <QPointer>

namespace tervix {

namespace {

// Adapts the database's watched query of orders to the stream the screens follow.
class WatchedOrderList : public OrderListStream {
public:
    explicit WatchedOrderList(std::shared_ptr<WatchedQuery<QList<Order>>> query)
        : _query(std::move(query)) {
        connect(_query.get(), &WatchedQueryBase::changed, this, [this] {
            if (_query->value())
                publish(*_query->value());
        });
        connect(_query.get(), &WatchedQueryBase::failed, this,
                [this](const QString& message) { fail(message); });
        if (_query->value())
            publish(*_query->value());
    }

private:
    std::shared_ptr<WatchedQuery<QList<Order>>> _query;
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
    return std::make_shared<WatchedOrderList>(
        _database->watch([](SqlConnection& c) { return orderSql::liveOrders(c); }));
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

void installOrderLinkerIntoSchemaUpgrade() {
    setUnlinkedOrdersLinker([](SqlConnection& connection, const std::function<QDateTime()>& now) {
        ArchiveLinker(connection, now).linkUnlinkedOrders();
    });
}

} // namespace tervix

namespace tervix {
namespace {
// The upgrade of an old database links its orders; installed when the library is loaded, before
// any database is opened.
const bool linkerInstalled = (installOrderLinkerIntoSchemaUpgrade(), true);
} // namespace
} // namespace tervix
