/*
 * Turns a list of orders into sorted entries with lower-case search keys, and filters these into
 * index lists per status. BoardData sorts once and takes over unchanged entries from the data
 * before it; filterBoard and BoardSearches then only compare keys. The index lists are tied to the
 * BoardData they were made from and mean nothing for another. The rest derives the summary line,
 * the column widths and the following status from plain values.
 */
#include "features/orders/widgets/board_model.h"

#include "features/archive/domain/archive_keys.h"

#include <QHash>
#include <algorithm>
#include <numeric>

namespace tervix {

namespace {
// Drawing numbers are lowered here directly, without going through SharedKeys.
QString keyOf(const std::optional<QString>& text) {
    return text ? fullLowerCase(*text) : QString();
}
} // namespace

// An empty query matches every entry. Otherwise the query must lie within a single field; a match
// can't run from one field into the next.
bool BoardEntry::matchesKey(const QString& q) const {
    return q.isEmpty() || customerKey.contains(q) || partKey.contains(q) ||
           (!drawingKey.isEmpty() && drawingKey.contains(q)) ||
           (!materialKey.isEmpty() && materialKey.contains(q));
}

// Two undated orders give false both ways, so they count as equal, which std::stable_sort needs
// for a consistent order and for leaving them in list order.
bool dueDateBefore(const Order& a, const Order& b) {
    if (!a.dueDate)
        return false;
    if (!b.dueDate)
        return true;
    return *a.dueDate < *b.dueDate;
}

namespace {
// The lower-case keys of the texts that repeat from order to order (customers, parts,
// materials), each worked out and held once per list.
class SharedKeys {
public:
    // The reference points into the hash, and a later insert may move it, so callers copy the
    // string at once. Such copies share one text buffer.
    const QString& of(const QString& text) {
        auto found = _keys.constFind(text);
        if (found == _keys.constEnd())
            found = _keys.insert(text, fullLowerCase(text));
        return *found;
    }
    QString of(const std::optional<QString>& text) { return text ? of(*text) : QString(); }

private:
    QHash<QString, QString> _keys;
};

BoardEntry makeEntry(const Order& order, SharedKeys& keys) {
    BoardEntry entry;
    entry.customerKey = keys.of(order.customer);
    entry.partKey = keys.of(order.partName);
    entry.drawingKey = keyOf(order.drawingNumber);
    entry.materialKey = keys.of(order.material);
    entry.hasDrawing = order.drawingNumber.has_value();
    return entry;
}

} // namespace

// Reads previous only while it runs: reused entries are copied, so the new data doesn't depend on
// the old one staying alive.
BoardData::BoardData(const QList<Order>& orders, const BoardData* previous) : _orders(orders) {
    const std::size_t count = std::size_t(orders.size());
    // Board order: due date first, undated last, equal dates in the list's order.
    std::vector<int> sorted(count);
    std::iota(sorted.begin(), sorted.end(), 0);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](int a, int b) { return dueDateBefore(orders.at(a), orders.at(b)); });

    // The previous entry of the order at each place: by place while the list kept its order
    // (an edit), else by id.
    bool byPlace = previous != nullptr && previous->_orders.size() == orders.size();
    for (std::size_t i = 0; byPlace && i < count; ++i)
        byPlace = previous->_orders.at(qsizetype(i)).id == orders.at(qsizetype(i)).id;
    QHash<QString, int> byId;
    if (previous != nullptr && !byPlace) {
        // Maps each id to its entry in the previous data. Should an id occur twice, the last one
        // wins; the comparison before reuse still rejects an entry whose order differs.
        byId.reserve(previous->_orders.size());
        for (qsizetype i = 0; i < previous->_orders.size(); ++i)
            byId.insert(previous->_orders.at(i).id, previous->_entryOf[std::size_t(i)]);
    }
    const auto previousEntry = [&](int place) -> const BoardEntry* {
        if (previous == nullptr)
            return nullptr;
        if (byPlace)
            return &previous->_entries[std::size_t(previous->_entryOf[std::size_t(place)])];
        const auto it = byId.constFind(orders.at(place).id);
        return it == byId.constEnd() ? nullptr : &previous->_entries[std::size_t(*it)];
    };

    SharedKeys keys;
    _entries.reserve(count);
    _entryOf.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // sorted leads from board position to list place, _entryOf the other way. With due dates 5
        // May, none, 3 May, sorted is {2, 0, 1} and _entryOf becomes {1, 2, 0}.
        const int place = sorted[k];
        const Order& order = _orders.at(place);
        _entryOf[std::size_t(place)] = int(k);
        const BoardEntry* old = previousEntry(place);
        if (old != nullptr && old->order() == order)
            _entries.push_back(*old);
        else
            _entries.push_back(makeEntry(order, keys));
        // A copied entry still points at the order in the previous list. It must point into
        // _orders, which this object keeps and never changes.
        _entries.back()._order = &order;
    }
}

// Sums the indices held, without regard to knownCounts.
int BoardColumns::total() const {
    int sum = 0;
    for (const auto& column : indices)
        sum += int(column.size());
    return sum;
}

QString boardQueryKey(const QString& search) {
    return fullLowerCase(trimWhiteSpace(search));
}

namespace {
// The orders of data matching the query key q: all of them, or those among `among` (columns of
// a query that q contains).
BoardColumns filterKey(const std::shared_ptr<const BoardData>& data, const QString& q,
                       const BoardColumns* among) {
    BoardColumns columns;
    columns.data = data;
    columns.query = q;
    // Without data the columns are empty but still carry the query.
    if (!data)
        return columns;
    const auto& entries = data->entries();
    if (among != nullptr) {
        // The columns in among already are split by status and in board order, so filtering them
        // keeps both. Their indices must belong to the same data.
        for (std::size_t s = 0; s < columns.indices.size(); ++s) {
            for (int i : among->indices[s]) {
                if (entries[std::size_t(i)].matchesKey(q))
                    columns.indices[s].push_back(i);
            }
        }
        return columns;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BoardEntry& entry = entries[i];
        if (entry.matchesKey(q))
            columns.indices[std::size_t(orderStatusIndex(entry.order().status))].push_back(int(i));
    }
    return columns;
}
} // namespace

BoardColumns filterBoard(const std::shared_ptr<const BoardData>& data, const QString& search) {
    return filterKey(data, boardQueryKey(search), nullptr);
}

BoardColumns BoardSearches::filter(const std::shared_ptr<const BoardData>& data,
                                   const QString& search) {
    const QString q = boardQueryKey(search);
    // Must come first: indices kept from another list would point at the wrong entries.
    std::erase_if(_recent, [&](const BoardColumns& c) { return c.data != data; });
    if (!data)
        return filterKey(data, q, nullptr);
    const BoardColumns* among = nullptr;
    for (auto it = _recent.begin(); it != _recent.end(); ++it) {
        if (it->query == q) {
            // Moved to the end as the most recently used, so the search dropped at the limit is
            // the one unused for longest.
            BoardColumns found = std::move(*it);
            _recent.erase(it);
            _recent.push_back(found);
            // With "a" and "ab" kept, "abc" searches among the matches of "ab". Containing is
            // enough, so text typed in front narrows as well, and a kept empty search can serve
            // any query.
            return found;
        }
        // The narrowest of the searches this one narrows further.
        if (q.contains(it->query) && (among == nullptr || it->query.size() > among->query.size()))
            among = &*it;
    }
    // among points into _recent, so it has to be used before the erase and push_back below, which
    // can move or destroy what it points at.
    BoardColumns columns = filterKey(data, q, among);
    if (_recent.size() >= kKept)
        _recent.erase(_recent.begin());
    _recent.push_back(columns);
    return columns;
}

// No list gives no line, while an empty list gives "0 offen · 0 insgesamt". Open and overdue are
// counted independently of each other.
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
    return orderSummaryText(open, overdue, int(orders->size()));
}

// 3, 1 and 10 give "3 offen · 1 überfällig · 10 insgesamt"; with 0 overdue the middle part is left
// out.
QString orderSummaryText(int open, int overdue, int all) {
    QStringList parts{QString::number(open) + QStringLiteral(" offen")};
    if (overdue > 0)
        parts << QString::number(overdue) + QStringLiteral(" überfällig");
    parts << QString::number(all) + QStringLiteral(" insgesamt");
    return parts.join(QStringLiteral(" · "));
}

BoardGeometry BoardGeometry::forWidth(int available) {
    BoardGeometry g;
    if (available >= kEqualFromWidth) {
        g.equalColumns = true;
        // At 1200 this is (1200 - 5 * 12) / 6 = 190. The division rounds down, so up to 5 px can
        // stay unused on the right.
        g.columnWidth = (available - (kStatusCount - 1) * kGap) / kStatusCount;
        g.contentWidth = available;
    } else {
        g.equalColumns = false;
        g.columnWidth = kFixedColumnWidth;
        // 6 * 250 + 5 * 12 = 1560, more than any width that gets here, so the row has to scroll.
        g.contentWidth = kStatusCount * kFixedColumnWidth + (kStatusCount - 1) * kGap;
    }
    return g;
}

// Relies on allOrderStatuses listing the statuses in the order of orderStatusIndex.
std::optional<OrderStatus> nextStatus(OrderStatus status) {
    const int index = orderStatusIndex(status);
    if (index + 1 >= kStatusCount)
        return std::nullopt;
    return allOrderStatuses()[std::size_t(index + 1)];
}

} // namespace tervix
