#pragma once

// A vertically scrolling list of order cards that makes widgets only for the cards in view:
// the heights of all cards are known from the order alone, so a new list (a keystroke in the
// search) costs one pass over the orders and a handful of widgets, however long the list is.
// A card keeps its widget while its order stays in view. A hidden list (the compact list beside
// the board, the board beside the compact list) is laid out when it is shown or asked.

#include "features/orders/widgets/board_model.h"
#include "features/orders/widgets/order_card.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <memory>
#include <vector>

namespace tervix {

class CardList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;

    CardList(const CardActions* actions, CardDragHost* dragHost, QWidget* parent = nullptr);

    void setCards(std::shared_ptr<const BoardData> data, std::vector<int> indices,
                  const QDateTime& now);
    void setPadding(int top, int bottom);
    // Space left and right of the cards.
    void setSideMargins(int left, int right) { setViewportMargins(left, 0, right, 0); }
    int cardCount() const { return int(_indices.size()); }
    // The card widgets in view, top to bottom.
    QList<OrderCard*> visibleCards() const;
    OrderCard* cardFor(const QString& orderId) const;
    // Scrolls so the card of the order is in view.
    void ensureVisible(const QString& orderId);
    int contentHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    // Lays the cards out now when the list is shown, else when it is shown or asked next.
    void relayout();
    void layOut();
    void layOutIfPending() const;
    void placeVisible();
    int cardWidth() const;

    const CardActions* _actions;
    CardDragHost* _dragHost;
    std::shared_ptr<const BoardData> _data;
    std::vector<int> _indices;
    std::vector<int> _tops;    // top of each card in the content
    std::vector<int> _heights; // height of each card
    QDateTime _now;
    int _padTop = 0;
    int _padBottom = 0;
    int _contentHeight = 0;
    bool _layoutPending = false;
    QHash<QString, OrderCard*> _shown;
    QList<OrderCard*> _spare;
};

} // namespace tervix
