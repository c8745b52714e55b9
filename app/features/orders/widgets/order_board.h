#pragma once

// The board: six status columns side by side. From 1200 px of width they share it equally;
// below, each is 250 px wide and the row scrolls sideways. Cards are dragged between columns
// inside the window: the card in place fades, a tilted image with a shadow follows the pointer,
// and the column under it lights up when it takes the order.

#include "features/orders/widgets/status_column.h"

#include <QPointer>
#include <QWidget>
#include <array>

class QScrollArea;

namespace tervix {

class DragGhost;

class OrderBoard : public QWidget, public CardDragHost {
    Q_OBJECT
public:
    explicit OrderBoard(const CardActions* actions, QWidget* parent = nullptr);
    ~OrderBoard() override;

    void setColumns(const BoardColumns& columns, const QDateTime& now);
    StatusColumn* column(OrderStatus status) const {
        return _columns[std::size_t(orderStatusIndex(status))];
    }
    BoardGeometry boardGeometry() const { return _geometry; }
    QScrollArea* scrollArea() const { return _scroll; }
    bool isDragging() const { return _dragCard != nullptr; }
    QWidget* dragImage() const;

    void beginDrag(OrderCard* card, const QPoint& grabOffset, const QPoint& globalPos) override;
    void dragTo(const QPoint& globalPos) override;
    void endDrag(const QPoint& globalPos, bool drop) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    StatusColumn* columnAt(const QPoint& globalPos) const;

    const CardActions* _actions;
    QScrollArea* _scroll;
    QWidget* _row;
    std::array<StatusColumn*, kStatusCount> _columns{};
    BoardGeometry _geometry;
    QPointer<OrderCard> _dragCard;
    Order _dragOrder;
    QPoint _grabOffset;
    QPointer<DragGhost> _ghost;
    QPointer<StatusColumn> _hoverColumn;
};

} // namespace tervix
