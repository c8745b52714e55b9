/*
 * Offers the welcome step and the sample orders as jobs on the database worker, each answering
 * through a future, with the SQL left to sampleSql. The count provider at the end ties the number
 * of sample orders to the live order list.
 */
#include "features/orders/data/sample_data.h"

#include "core/database/app_database.h"
#include "core/database/meta_values.h"
#include "core/root_providers.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/data/sample_data_operations.h"
#include "features/orders/data/sample_orders.h"

namespace tervix {

SampleData::SampleData(std::shared_ptr<AppDatabase> database, Clock clock)
    : _database(std::move(database)), _clock(std::move(clock)) {}

QFuture<bool> SampleData::needsWelcome() {
    return _database->run([](SqlConnection& c) { return sampleSql::needsWelcome(c); });
}

// If the sample orders are committed but the meta value then fails, a second call is harmless to
// the data: seedOnce inserts nothing again and only the meta value is written.
QFuture<void> SampleData::start(bool withSampleData) {
    // Two separate steps: a failed insertion leaves welcome_done unset.
    return _database->run([clock = _clock, withSampleData](SqlConnection& c) {
        if (withSampleData) {
            const QList<Order> orders = sampleOrders(clock());
            c.transaction([&](SqlConnection& t) { sampleSql::seedOnce(t, clock, orders); });
        }
        writeMeta(c, sampleSql::welcomeDoneKey, orderSql::metaTimeText(clock()));
    });
}

QFuture<int> SampleData::count() {
    return _database->run(
        [](SqlConnection& c) { return int(sampleSql::presentSampleOrderIds(c).size()); });
}

// One transaction, so a failure midway leaves the sample data as it was.
QFuture<int> SampleData::remove() {
    return _database->transaction(
        [clock = _clock](SqlConnection& c) { return sampleSql::remove(c, clock); });
}

const Provider<std::shared_ptr<SampleData>> sampleDataProvider(
    QStringLiteral("sampleDataProvider"), [](Ref& ref) -> std::shared_ptr<SampleData> {
        return std::make_shared<SampleData>(ref.watch(databaseProvider), ref.watch(clockProvider));
    });

const Provider<QFuture<int>>
    sampleOrderCountProvider(QStringLiteral("sampleOrderCountProvider"),
                             [](Ref& ref) -> QFuture<int> {
                                 // The value is not used; watching it makes the count run again
                                 // whenever the orders change, as a finished future would keep its
                                 // old number.
                                 ref.watch(ordersProvider);
                                 return ref.watch(sampleDataProvider)->count();
                             });

} // namespace tervix
