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

// One order on the board with its lower-case search texts (empty when a field is not set). The
// order itself lies in the list of its BoardData.
struct BoardEntry {
    const Order& order() const { return *_order; }
    QString customerKey;
    QString partKey;
    QString drawingKey;
    QString materialKey;
    // What the card's height follows from besides the part name: the line of the drawing.
    bool hasDrawing = false;
    bool matchesKey(const QString& loweredQuery) const;

    // The part name's advance in the card's font, measured once per entry: the card's height at
    // any width follows from it, so a column that gains or loses its scroll bar (a search typed
    // or cleared) or a list at another width measures no text again.
    template <typename Measure> int partAdvance(Measure&& measure) const {
        if (_partAdvance < 0)
            _partAdvance = measure(_order->partName);
        return _partAdvance;
    }

private:
    friend class BoardData;
    const Order* _order = nullptr;
    mutable int _partAdvance = -1;
};

// The orders of one list from the stream, sorted for the board. Built from the next list with
// the previous data, an order that did not change keeps its entry (search texts and measured
// part name), so an edit costs the changed cards only.
class BoardData {
public:
    explicit BoardData(const QList<Order>& orders, const BoardData* previous = nullptr);
    const std::vector<BoardEntry>& entries() const { return _entries; }

private:
    std::vector<BoardEntry> _entries;
    // The list as given (shared with the stream's, never changed: the entries point into it)
    // and the entry of each of its orders.
    const QList<Order> _orders;
    std::vector<int> _entryOf;
};

// The matching orders split by status (indices into data, in board order).
struct BoardColumns {
    std::shared_ptr<const BoardData> data;
    // The search they match, as boardQueryKey gives it.
    QString query;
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

// The searches of one list, kept for the next key: a key typed on searches only among the
// orders the search before it matched (an order whose text contains the longer query contains
// the shorter one), a key taken back finds its search again. Each gives what filterBoard gives.
// Searches of an earlier list are forgotten.
class BoardSearches {
public:
    BoardColumns filter(const std::shared_ptr<const BoardData>& data, const QString& search);

private:
    static constexpr std::size_t kKept = 8;
    std::vector<BoardColumns> _recent; // the newest last
};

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
