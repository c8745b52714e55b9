#include "features/orders/widgets/board_model.h"

#include "features/archive/domain/archive_keys.h"

#include <algorithm>

namespace tervix {

namespace {
QString keyOf(const std::optional<QString>& text) {
    return text ? fullLowerCase(*text) : QString();
}
} // namespace

bool BoardEntry::matchesKey(const QString& q) const {
    return q.isEmpty() || customerKey.contains(q) || partKey.contains(q) ||
           (!drawingKey.isEmpty() && drawingKey.contains(q)) ||
           (!materialKey.isEmpty() && materialKey.contains(q));
}

bool dueDateBefore(const Order& a, const Order& b) {
    if (!a.dueDate)
        return false;
    if (!b.dueDate)
        return true;
    return *a.dueDate < *b.dueDate;
}

BoardData::BoardData(const QList<Order>& orders) {
    _entries.reserve(std::size_t(orders.size()));
    for (const Order& order : orders) {
        BoardEntry entry;
        entry.order = order;
        entry.customerKey = fullLowerCase(order.customer);
        entry.partKey = fullLowerCase(order.partName);
        entry.drawingKey = keyOf(order.drawingNumber);
        entry.materialKey = keyOf(order.material);
        _entries.push_back(std::move(entry));
    }
    std::stable_sort(
        _entries.begin(), _entries.end(),
        [](const BoardEntry& a, const BoardEntry& b) { return dueDateBefore(a.order, b.order); });
}

int BoardColumns::total() const {
    int sum = 0;
    for (const auto& column : indices)
        sum += int(column.size());
    return sum;
}

QString boardQueryKey(const QString& search) {
    return fullLowerCase(trimWhiteSpace(search));
}

BoardColumns filterBoard(const std::shared_ptr<const BoardData>& data, const QString& search) {
    BoardColumns columns;
    columns.data = data;
    if (!data)
        return columns;
    const QString q = boardQueryKey(search);
    const auto& entries = data->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BoardEntry& entry = entries[i];
        if (entry.matchesKey(q))
            columns.indices[std::size_t(orderStatusIndex(entry.order.status))].push_back(int(i));
    }
    return columns;
}

std::optional<QString> orderSummaryLine(const QList<Order>* orders, const QDateTime& now) {
    if (!orders)
        return std::nullopt;
    int open = 0;
    int overdue = 0;
    for (const Order& order : *orders) {
        if (order.isOpen())
            ++open;
        if (order.isOverdue(now))
            ++overdue;
    }
    QStringList parts{QString::number(open) + QStringLiteral(" offen")};
    if (overdue > 0)
        parts << QString::number(overdue) + QStringLiteral(" überfällig");
    parts << QString::number(orders->size()) + QStringLiteral(" insgesamt");
    return parts.join(QStringLiteral(" · "));
}

BoardGeometry BoardGeometry::forWidth(int available) {
    BoardGeometry g;
    if (available >= kEqualFromWidth) {
        g.equalColumns = true;
        g.columnWidth = (available - (kStatusCount - 1) * kGap) / kStatusCount;
        g.contentWidth = available;
    } else {
        g.equalColumns = false;
        g.columnWidth = kFixedColumnWidth;
        g.contentWidth = kStatusCount * kFixedColumnWidth + (kStatusCount - 1) * kGap;
    }
    return g;
}

std::optional<OrderStatus> nextStatus(OrderStatus status) {
    const int index = orderStatusIndex(status);
    if (index + 1 >= kStatusCount)
        return std::nullopt;
    return allOrderStatuses()[std::size_t(index + 1)];
}

} // namespace tervix
