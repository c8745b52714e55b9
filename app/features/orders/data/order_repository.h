#pragma once

// Every write of an order goes through the repository. Create and update link the order to its
// archive customer and part in the same transaction. Screens follow the live orders through
// ordersProvider, which re-emits after every committed write to the orders table (also writes of
// other features and of the paired phone).

#include "core/clock.h"
#include "core/scope.h"
#include "features/orders/data/order_exception.h"
#include "features/orders/domain/order.h"

#include <QDate>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>

namespace tervix {

class AppDatabase;
template <typename T> class WatchedQuery;

// What the board's first screen needs before the whole list is read: the first live orders of
// each status in board order (due date ascending, undated last, equal dates in storage order),
// the number of live orders of each status and of the open ones overdue on `countedOn`. It lets
// a large order book show its first cards and exact counts while the rest is still being read.
struct OrderBoardPreview {
    static constexpr int kStatuses = 6;
    std::array<QList<Order>, kStatuses> firstOrders;
    std::array<int, kStatuses> counts{};
    int overdue = 0;
    QDate countedOn;

    const QList<Order>& first(OrderStatus status) const {
        return firstOrders[std::size_t(orderStatusIndex(status))];
    }
    int count(OrderStatus status) const { return counts[std::size_t(orderStatusIndex(status))]; }
    int total() const;
    int open() const;
};

// The live orders in the table's storage order: current() is the latest list (none before the
// first run), changed() says a new list is there, failed() that reading failed. A stream may
// first give a preview of the board (previewChanged()); it stays until the first list is there.
class OrderListStream : public QObject {
    Q_OBJECT
public:
    const std::optional<QList<Order>>& current() const { return _current; }
    const QString& errorMessage() const { return _errorMessage; }
    const std::optional<OrderBoardPreview>& preview() const { return _preview; }

Q_SIGNALS:
    void changed();
    void failed(const QString& message);
    void previewChanged();

protected:
    void publish(QList<Order> orders);
    void publishPreview(OrderBoardPreview preview);
    void fail(const QString& message);
    // For a stream that patches its list in place: the list, then published() once it is new.
    std::optional<QList<Order>>& currentList() { return _current; }
    void published();

private:
    std::optional<QList<Order>> _current;
    std::optional<OrderBoardPreview> _preview;
    QString _errorMessage;
};

class OrderRepository {
public:
    virtual ~OrderRepository() = default;

    virtual std::shared_ptr<OrderListStream> watchAll() = 0;
    // Normalises, links and inserts; the future carries the new order.
    virtual QFuture<Order> create(const OrderInput& input) = 0;
    // Normalises, links and writes the editable fields. Fails with OrderException when the order
    // was deleted or does not exist any more.
    virtual QFuture<void> update(const QString& id, const OrderInput& input) = 0;
    // Writes the status and the change time only when the status differs.
    virtual QFuture<void> setStatus(const QString& id, OrderStatus status) = 0;
    // Soft delete: the order disappears from watchAll but stays in the table.
    virtual QFuture<void> softDelete(const QString& id) = 0;
    virtual QFuture<void> restore(const QString& id) = 0;
};

class SqlOrderRepository : public OrderRepository {
public:
    SqlOrderRepository(std::shared_ptr<AppDatabase> database, Clock clock);

    // Reads the board's preview first (previewOrdersPerStatus orders of each status), then the
    // whole list.
    std::shared_ptr<OrderListStream> watchAll() override;
    static constexpr int previewOrdersPerStatus = 24;
    QFuture<Order> create(const OrderInput& input) override;
    QFuture<void> update(const QString& id, const OrderInput& input) override;
    QFuture<void> setStatus(const QString& id, OrderStatus status) override;
    QFuture<void> softDelete(const QString& id) override;
    QFuture<void> restore(const QString& id) override;

    // Inserts the sample orders and links them in one transaction, unless sample data was
    // inserted before on this database.
    QFuture<void> seedSampleDataOnce(const QList<Order>& orders);

    // The order with this id, deleted or not; none when there is no such row.
    QFuture<std::optional<Order>> byId(const QString& id);

private:
    std::shared_ptr<AppDatabase> _database;
    Clock _clock;
};

// A new repository for every database (the restart hook replaces it) and clock.
extern const Provider<std::shared_ptr<OrderRepository>> orderRepositoryProvider;
// The repository's live order stream, one per repository.
extern const Provider<std::shared_ptr<OrderListStream>> orderListStreamProvider;
// The live orders: loading until the first list is there; every later list replaces the value.
extern const Provider<AsyncValue<QList<Order>>> ordersProvider;
// The stream's board preview while it has one and no list yet; none otherwise.
extern const Provider<std::optional<OrderBoardPreview>> orderBoardPreviewProvider;

} // namespace tervix
