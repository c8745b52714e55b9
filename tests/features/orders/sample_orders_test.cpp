/*
 * Checks the list that sampleOrders builds from a given time, without a database: ids, distinct
 * customers and parts, empty links, and dates counted from that time.
 */
#include "features/archive/domain/archive_keys.h"
#include "features/orders/data/sample_orders.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tervix;

namespace {

TEST(SampleOrdersTest, FourteenDistinctPartsDatedFromNow) {
    // Today plus 21 days lies in the next month.
    const QDateTime now(QDate(2025, 1, 20), QTime(9, 30));
    const QList<Order> orders = sampleOrders(now);
    ASSERT_EQ(orders.size(), 14);

    QSet<QString> customers;
    QSet<QString> partKeys;
    QSet<QString> ids;
    const QRegularExpression v7(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (const Order& o : orders) {
        customers.insert(archiveKey(o.customer));
        // The separators keep names and drawing numbers apart in one set. Fourteen names and
        // thirteen drawing numbers give 27 entries, and a repeat within a customer would lower
        // that.
        partKeys.insert(archiveKey(o.customer) + u'|' + archiveKey(o.partName));
        if (o.drawingNumber)
            partKeys.insert(archiveKey(o.customer) + u'#' + *drawingKey(o.drawingNumber));
        ids.insert(o.id);
        EXPECT_TRUE(v7.match(o.id).hasMatch()) << o.id.toStdString();
        EXPECT_EQ(o.createdAt, o.updatedAt);
        // The links are still empty here, as the orders haven't been stored yet.
        EXPECT_FALSE(o.customerId || o.partId || o.sourceMailId || o.unitPriceCents || o.notes);
    }
    EXPECT_EQ(customers.size(), 6);
    EXPECT_EQ(partKeys.size(), 14 + 13); // no shared part name or drawing number per customer
    EXPECT_EQ(ids.size(), 14);

    EXPECT_EQ(orders[0].dueDate, QDate(2025, 2, 10));
    EXPECT_EQ(orders[0].createdAt, now.addDays(-1));
    EXPECT_EQ(orders[2].dueDate, std::nullopt);
    EXPECT_EQ(orders[2].drawingNumber, std::nullopt);
    // Two days before now, so the samples include an order past its due date.
    EXPECT_EQ(orders[5].dueDate, QDate(2025, 1, 18));
    EXPECT_EQ(orders[13].status, OrderStatus::invoiced);
}

} // namespace
