/*
 * Builds the sample orders from a fixed table that holds day offsets instead of dates, so the list
 * looks current whenever it is made. The seeding stores these orders, and the removal builds them
 * again to recognise the stored ones by their texts.
 */
#include "features/orders/data/sample_orders.h"

#include "core/uuid_v7.h"

#include <optional>

namespace tervix {

namespace {

struct SampleRow {
    const char16_t* customer;
    const char16_t* partName;
    const char16_t* drawingNumber; // nullptr: none
    qint64 quantity;
    const char16_t* material;
    // Days from today, negative for the past. 0 means due today, while nullopt means no due date
    // at all.
    std::optional<int> dueDays;
    OrderStatus status;
    int createdDaysAgo;
};

const char16_t* const kC1 = u"Selmed Medizintechnik GmbH";
const char16_t* const kC2 = u"Brandl Automation KG";
const char16_t* const kC3 = u"Wendt Sondermaschinenbau";
const char16_t* const kC4 = u"Hagedorn Hydraulik GmbH";
const char16_t* const kC5 = u"Kessler Antriebstechnik";
const char16_t* const kC6 = u"Mertens Maschinenbau";

// Offset and status work together: the flange in progress with -2 shows as two days overdue, while
// the delivered row with -3 does not, since a delivered order is no longer open. Customer, part
// name and drawing number also identify orders seeded earlier, so changing such a text here makes
// the stored order count as the user's own.
const SampleRow kRows[] = {
    {kC1, u"Grundplatte Implantathalter", u"SM-2231-A", 40, u"Titan Grade 5", 21,
     OrderStatus::inquiry, 1},
    {kC2, u"Greiferfinger links/rechts", u"BA-0877", 16, u"EN AW-7075", 18, OrderStatus::inquiry,
     2},
    {kC3, u"Führungsschiene 480 mm", nullptr, 4, u"1.2842", std::nullopt, OrderStatus::inquiry, 0},
    {kC4, u"Hydraulikblock HB-12", u"HH-12-0034-C", 25, u"EN AW-6082", 14, OrderStatus::quote, 4},
    {kC5, u"Zahnradrohling Z42", u"KA-5512", 60, u"16MnCr5", 24, OrderStatus::quote, 5},
    {kC6, u"Flansch DN50", u"MM-10442-B", 120, u"1.4404", -2, OrderStatus::inProgress, 18},
    {kC4, u"Distanzhülse Ø22 × 35", u"HH-08-0112", 500, u"1.4305", 1, OrderStatus::inProgress, 12},
    {kC2, u"Adapterplatte Robotik", u"BA-0861-02", 8, u"EN AW-5083", 4, OrderStatus::inProgress, 9},
    {kC3, u"Welle Ø30 × 220", u"WS-3307", 12, u"42CrMo4", 9, OrderStatus::inProgress, 7},
    {kC5, u"Lagerdeckel 62 mm", u"KA-5498", 30, u"S355", 0, OrderStatus::done, 15},
    {kC1, u"Gehäusedeckel Sensor", u"SM-2207", 200, u"POM-C", -1, OrderStatus::done, 20},
    {kC6, u"Spannbacken-Satz", u"MM-10398", 6, u"C45", -3, OrderStatus::delivered, 25},
    {kC4, u"Gewindebolzen M16", u"HH-02-0560", 150, u"1.4571", -5, OrderStatus::delivered, 22},
    {kC2, u"Halter Lichtschranke", u"BA-0812", 24, u"EN AW-6060", -12, OrderStatus::invoiced, 35},
};

} // namespace

QList<Order> sampleOrders(const QDateTime& now) {
    QList<Order> orders;
    for (const SampleRow& row : kRows) {
        Order order;
        // Each call creates new ids, so a stored sample can't be found by calling this again; the
        // seeding has to record the ids it inserted.
        order.id = newUuidV7();
        order.customer = QString::fromUtf16(row.customer);
        order.partName = QString::fromUtf16(row.partName);
        if (row.drawingNumber)
            order.drawingNumber = QString::fromUtf16(row.drawingNumber);
        order.quantity = row.quantity;
        order.material = QString::fromUtf16(row.material);
        if (row.dueDays)
            order.dueDate = now.date().addDays(*row.dueDays);
        order.status = row.status;
        // Counted in seconds: 35 days are 3,024,000 seconds. Across a daylight saving change the
        // local time of day can therefore differ by an hour.
        order.createdAt = now.addSecs(-qint64(row.createdDaysAgo) * 24 * 3600);
        order.updatedAt = order.createdAt;
        orders.append(order);
    }
    return orders;
}

} // namespace tervix
