/*
 * Shows a long list of cards with widgets only for those in view. layOut computes the top and
 * height of each card and the scroll range, and placeVisible then assigns widgets to the cards
 * between the scroll position and the viewport's bottom. Changes of cards, padding or size go
 * through relayout, which only marks the layout as pending while the list is hidden. Until it is
 * made up for, _tops and _heights may not fit _indices, so methods that read them lay out first or
 * do nothing.
 */
#include "features/orders/widgets/card_list.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

namespace tervix {

CardList::CardList(const CardActions* actions, CardDragHost* dragHost, QWidget* parent)
    : QAbstractScrollArea(parent), _actions(actions), _dragHost(dragHost) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // Tab goes from card to card: the list itself is no stop that shows nothing.
    setFocusPolicy(Qt::NoFocus);
}

// The indices must be valid for the entries of data. The list holds on to data, since the entries
// and their orders live in it.
void CardList::setCards(std::shared_ptr<const BoardData> data, std::vector<int> indices,
                        const QDateTime& now) {
    _data = std::move(data);
    _indices = std::move(indices);
    _now = now;
    relayout();
}

void CardList::setPadding(int top, int bottom) {
    _padTop = top;
    _padBottom = bottom;
    relayout();
}

int CardList::cardWidth() const {
    return std::max(1, viewport()->width());
}

void CardList::relayout() {
    if (!isVisible()) {
        _layoutPending = true;
        return;
    }
    layOut();
}

// Lets const queries make up a postponed layout, so a hidden list still answers with current
// values.
void CardList::layOutIfPending() const {
    if (_layoutPending)
        const_cast<CardList*>(this)->layOut();
}

void CardList::layOut() {
    // Cleared before the scroll bar changes, because scrollContentsBy ignores scrolling while a
    // layout is pending.
    _layoutPending = false;
    const int width = cardWidth();
    _tops.resize(_indices.size());
    _heights.resize(_indices.size());
    int y = _padTop;
    for (std::size_t i = 0; i < _indices.size(); ++i) {
        const BoardEntry& entry = _data->entries()[std::size_t(_indices[i])];
        _heights[i] = OrderCard::heightFor(entry.partAdvance(&OrderCard::partNameAdvance),
                                           entry.hasDrawing, width);
        _tops[i] = y;
        // Spacing goes between cards, not after the last. With top padding 10 and heights 50 and
        // 60, the tops are 10 and 68, and the content ends at 128 plus the bottom padding.
        y += _heights[i] + (i + 1 < _indices.size() ? kSpacing : 0);
    }
    _contentHeight = y + _padBottom;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // A new range can show or hide the scroll bar, which changes the viewport's width and can lay
    // out again through resizeEvent.
    bar->setRange(0, std::max(0, _contentHeight - viewport()->height()));
    // Needed even when the scroll value stays the same, as no scroll event comes then.
    placeVisible();
}

int CardList::contentHeight() const {
    layOutIfPending();
    return _contentHeight;
}

void CardList::placeVisible() {
    const int width = cardWidth();
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // First card whose bottom reaches into the view.
    auto first = std::upper_bound(_tops.begin(), _tops.end(), top - 1);
    // One step back, as the card before may reach across the upper edge. With tops 0, 58, 116,
    // heights of 50 and the view at 60, the search finds 116 and the step back gives 58, which
    // ends at 108.
    std::size_t begin = std::size_t(std::max<std::ptrdiff_t>(0, (first - _tops.begin()) - 1));
    QHash<QString, OrderCard*> shown;
    std::vector<std::size_t> visible;
    for (std::size_t i = begin; i < _indices.size() && _tops[i] < bottom; ++i) {
        // The step back may land on a card that ends above the view: in the same list scrolled to
        // 116, the card ending at 108 is skipped.
        if (_tops[i] + _heights[i] <= top)
            continue;
        visible.push_back(i);
    }
    // Cards stay with their order: first keep the widgets of orders still in view.
    for (std::size_t i : visible) {
        const QString& id = _data->entries()[std::size_t(_indices[i])].order().id;
        if (OrderCard* card = _shown.take(id))
            shown.insert(id, card);
    }
    for (OrderCard* card : std::as_const(_shown)) {
        if (card->isLifted())
            continue; // a card being dragged stays until the drag ends
        // Hidden widgets wait in _spare and are handed out below before a new one is made.
        card->hide();
        _spare.append(card);
    }
    for (OrderCard* card : std::as_const(_shown)) {
        if (card->isLifted())
            card->hide();
    }
    _shown.clear();
    for (std::size_t i : visible) {
        const BoardEntry& entry = _data->entries()[std::size_t(_indices[i])];
        OrderCard* card = shown.value(entry.order().id);
        if (card == nullptr) {
            card = _spare.isEmpty() ? new OrderCard(_actions, _dragHost, viewport())
                                    : _spare.takeLast();
            shown.insert(entry.order().id, card);
        }
        // Kept widgets are set again too, since a new list or a new _now can change what they
        // show.
        card->setOrder(entry.order(), _now);
        // Positions are relative to the viewport: a card at 300 in the content sits at 50 when
        // scrolled to 250.
        card->setGeometry(0, _tops[i] - top, width, _heights[i]);
        card->show();
    }
    _shown = shown;
}

QList<OrderCard*> CardList::visibleCards() const {
    layOutIfPending();
    QList<OrderCard*> cards = _shown.values();
    // The hash has no order of its own, so the cards are sorted by their position.
    std::sort(cards.begin(), cards.end(),
              [](OrderCard* a, OrderCard* b) { return a->y() < b->y(); });
    return cards;
}

OrderCard* CardList::cardFor(const QString& orderId) const {
    layOutIfPending();
    return _shown.value(orderId);
}

// Scrolls the card to the top with a gap of kSpacing above it, as far as the range allows, even if
// it was in view already. An unknown id changes nothing.
void CardList::ensureVisible(const QString& orderId) {
    layOutIfPending();
    for (std::size_t i = 0; i < _indices.size(); ++i) {
        if (_data->entries()[std::size_t(_indices[i])].order().id == orderId) {
            verticalScrollBar()->setValue(_tops[i] - kSpacing);
            placeVisible();
            return;
        }
    }
}

// Heights depend on the width, so a resize needs a full layout and not just new positions.
void CardList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void CardList::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (_layoutPending)
        layOut();
}

// The position is read from the scroll bar, so the deltas aren't needed. While a layout is pending
// the tops may belong to an earlier list; the later layout places the cards.
void CardList::scrollContentsBy(int, int) {
    if (!_layoutPending)
        placeVisible();
}

bool CardList::viewportEvent(QEvent* event) {
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace tervix
