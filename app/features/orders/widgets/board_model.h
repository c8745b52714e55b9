#pragma once

// What the orders page shows, as plain values: the orders in board order (due date first,
// undated last) with their search keys worked out once per list, the per-keystroke filter into
// the six status columns, the summary line and the width rule of the board. Searching only
// walks precomputed lower-case texts, so a keystroke costs one pass over the list.

#include "features/orders/domain/order.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tervix {

inline constexpr int kStatusCount = 6;

// One order on the board with its lower-case search texts (empty when a field is not set).
struct BoardEntry {
    Order order;
    QString customerKey;
    QString partKey;
    QString drawingKey;
    QString materialKey;
    bool matchesKey(const QString& loweredQuery) const;

    // The card's height at a card width, measured once per width. The board's columns (with
    // and without their scroll bar) and the compact list lay the same card out at their own
    // widths; the last few widths are kept so that they do not evict one another.
    template <typename Measure> int cardHeight(int width, Measure&& measure) const {
        for (const auto& [w, h] : _heights) {
            if (w == width)
                return h;
        }
        auto& slot = _heights[_nextHeight];
        _nextHeight = (_nextHeight + 1) % _heights.size();
        slot = {width, measure(order, width)};
        return slot.second;
    }

private:
    mutable std::array<std::pair<int, int>, 4> _heights{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    mutable std::size_t _nextHeight = 0;
};

// The orders of one list from the stream, sorted for the board. Built from the next list with
// the previous data, an order that did not change keeps its entry (search texts and measured
// card heights), so an edit costs the changed cards only.
class BoardData {
public:
    explicit BoardData(const QList<Order>& orders, const BoardData* previous = nullptr);
    const std::vector<BoardEntry>& entries() const { return _entries; }

private:
    std::vector<BoardEntry> _entries;
    // The list as given and the entry of each of its orders.
    QList<Order> _orders;
    std::vector<int> _entryOf;
};

// The matching orders split by status (indices into data, in board order).
struct BoardColumns {
    std::shared_ptr<const BoardData> data;
    std::array<std::vector<int>, kStatusCount> indices;
    // While data holds only the first orders of each status (a preview of a list still being
    // read): the number of orders each column stands for.
    std::optional<std::array<int, kStatusCount>> knownCounts;

    const std::vector<int>& column(OrderStatus status) const {
        return indices[std::size_t(orderStatusIndex(status))];
    }
    // The number the column's head shows.
    int count(OrderStatus status) const {
        return knownCounts ? (*knownCounts)[std::size_t(orderStatusIndex(status))]
                           : int(column(status).size());
    }
    const BoardEntry& entry(int index) const { return data->entries()[std::size_t(index)]; }
    int total() const;
};

// The search as the page applies it: the trimmed, lower-cased text (what Order::matches uses).
QString boardQueryKey(const QString& search);
BoardColumns filterBoard(const std::shared_ptr<const BoardData>& data, const QString& search);

// Due date ascending; orders without one after every dated order, equal among themselves.
bool dueDateBefore(const Order& a, const Order& b);

// "<open> offen · <overdue> überfällig · <all> insgesamt" (overdue only when above 0); none
// without a list.
std::optional<QString> orderSummaryLine(const QList<Order>* orders, const QDateTime& now);
// The same line from counts already made.
QString orderSummaryText(int open, int overdue, int all);

// The board's width rule: from 1200 px the six columns share the width; below, each is 250 px
// and the row scrolls.
struct BoardGeometry {
    static constexpr int kGap = 12;
    static constexpr int kFixedColumnWidth = 250;
    static constexpr int kEqualFromWidth = 1200;
    bool equalColumns = true;
    int columnWidth = 0;
    int contentWidth = 0;

    static BoardGeometry forWidth(int available);
};

// The status the board's forward button offers: the next in declaration order; none for the
// last.
std::optional<OrderStatus> nextStatus(OrderStatus status);

} // namespace tervix
