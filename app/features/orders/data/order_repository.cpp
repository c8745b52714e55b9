/*
 * Sends order reads and writes to the database worker and keeps the screens supplied with the live
 * orders. A write passes copies of the clock and its arguments to an orderSql or sampleSql
 * function and returns the future; it does not touch a stream. The stream learns of the commit
 * through its follower, renews its list and emits changed(). The providers at the end build on one
 * another, repository to stream to values, and copy what the stream signals into the scope.
 */
#include "features/orders/data/order_repository.h"

#include "core/database/app_database.h"
#include "core/database/watched_rows.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/sample_data_operations.h"

#include <QPointer>
#include <algorithm>

namespace tervix {

namespace {

// The live orders, following every commit that touched `orders` row by row (watched_rows.h):
// an edit re-reads the changed rows only and patches the list in place. The board's preview is
// asked for before the whole list, so the worker answers it first.
class WatchedOrderList : public OrderListStream {
public:
    // `today` is taken while the constructor runs, so it stays the day the stream was made even if
    // the worker starts the job later. run() has to come before the follower, which takes
    // `database` away by move.
    WatchedOrderList(std::shared_ptr<AppDatabase> database, const Clock& clock) {
        onUi(database->run([today = clock().date()](SqlConnection& c) {
            return orderSql::boardPreview(c, SqlOrderRepository::previewOrdersPerStatus, today);
        })).then(this, [this](QFuture<OrderBoardPreview> done) {
            // The continuation gets the future and not its value, so a failed read rethrows from
            // result() inside this try.
            try {
                // Of no use once the whole list is there; a failed preview leaves the
                // board to the list and its own failure.
                if (!current())
                    publishPreview(done.result());
            } catch (const std::exception&) {
            }
        });
        // Null rowIds ask for the whole list, otherwise only the named rows are read again. The
        // follower edits the base class's list through currentList() and then reports through
        // published() or fail().
        _follower = std::make_unique<RowListFollower<Order>>(
            std::move(database), ordersTable.name(),
            [](SqlConnection& c, const QList<qint64>* rowIds) {
                return rowIds ? orderSql::liveOrdersByRowIds(c, *rowIds)
                              : orderSql::liveOrdersWithRowIds(c);
            },
            RowListFollower<Order>::Owner{
                [this]() -> std::optional<QList<Order>>& { return currentList(); },
                [this] { published(); }, [this](const QString& message) { fail(message); }});
    }

private:
    // Its callbacks hold a raw `this`; as a member of the derived class it is destroyed before the
    // list in the base.
    std::unique_ptr<RowListFollower<Order>> _follower;
};

} // namespace

int OrderBoardPreview::total() const {
    int sum = 0;
    for (int count : counts)
        sum += count;
    return sum;
}

// With 4 and 3 orders in two open statuses and 10 in a closed one this gives 7, while total()
// gives 17.
int OrderBoardPreview::open() const {
    int sum = 0;
    for (OrderStatus status : allOrderStatuses())
        sum += isOpenStatus(status) ? count(status) : 0;
    return sum;
}

// Does not look at current(); the caller must, as a preview set after the list would stay until
// the next published().
void OrderListStream::publishPreview(OrderBoardPreview preview) {
    _preview = std::move(preview);
    Q_EMIT previewChanged();
}

void OrderListStream::publish(QList<Order> orders) {
    _current = std::move(orders);
    published();
}

// Error and preview go before the signal, since slots read the stream during it: the preview
// provider keeps its value while preview() still holds one.
void OrderListStream::published() {
    _errorMessage.clear();
    _preview.reset();
    Q_EMIT changed();
}

// The last list stays, so current() can still give older orders beside an error message.
void OrderListStream::fail(const QString& message) {
    _errorMessage = message;
    Q_EMIT failed(message);
}

SqlOrderRepository::SqlOrderRepository(std::shared_ptr<AppDatabase> database, Clock clock)
    : _database(std::move(database)), _clock(std::move(clock)) {}

std::shared_ptr<OrderListStream> SqlOrderRepository::watchAll() {
    return std::make_shared<WatchedOrderList>(_database, _clock);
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

const Provider<std::shared_ptr<OrderListStream>>
    orderListStreamProvider(QStringLiteral("orderListStreamProvider"), [](Ref& ref) {
        return ref.watch(orderRepositoryProvider)->watchAll();
    });

const Provider<AsyncValue<QList<Order>>>
    ordersProvider(QStringLiteral("ordersProvider"), [](Ref& ref) -> AsyncValue<QList<Order>> {
        std::shared_ptr<OrderListStream> stream = ref.watch(orderListStreamProvider);
        Scope* scope = &ref.scope();
        // Receiver of both connections, so deleting it ends them together. The slot holds the
        // stream as a raw pointer because a shared one, stored in the stream's own connection,
        // would keep the stream alive; the dispose callback owns it instead.
        auto* context = new QObject();
        QObject::connect(
            stream.get(), &OrderListStream::changed, context, [scope, raw = stream.get()] {
                // Dereferenced unchecked: published() may only be called once the list is filled.
                scope->set(ordersProvider, AsyncValue<QList<Order>>::data(*raw->current()));
            });
        QObject::connect(stream.get(), &OrderListStream::failed, context,
                         [scope](const QString& message) {
                             scope->set(ordersProvider, AsyncValue<QList<Order>>::error(message));
                         });
        QPointer<QObject> guard(context);
        ref.onDispose([guard, stream] { delete guard.data(); });
        // A stream that already has its list gives it at once, without a loading state in between.
        if (stream->current())
            return AsyncValue<QList<Order>>::data(*stream->current());
        return AsyncValue<QList<Order>>::loading();
    });

const Provider<std::optional<OrderBoardPreview>> orderBoardPreviewProvider(
    QStringLiteral("orderBoardPreviewProvider"), [](Ref& ref) -> std::optional<OrderBoardPreview> {
        std::shared_ptr<OrderListStream> stream = ref.watch(orderListStreamProvider);
        Scope* scope = &ref.scope();
        auto* context = new QObject();
        const auto follow = [scope, raw = stream.get()] {
            scope->set(orderBoardPreviewProvider, raw->preview());
        };
        QObject::connect(stream.get(), &OrderListStream::previewChanged, context, follow);
        // The first list ends the preview.
        QObject::connect(
            stream.get(), &OrderListStream::changed, context, [scope, raw = stream.get()] {
                if (raw->preview())
                    return;
                // Later lists emit changed() too; without this test each would set an already
                // empty preview again.
                if (scope->read(orderBoardPreviewProvider))
                    scope->set(orderBoardPreviewProvider, std::optional<OrderBoardPreview>());
            });
        QPointer<QObject> guard(context);
        ref.onDispose([guard, stream] { delete guard.data(); });
        return stream->preview();
    });

} // namespace tervix
