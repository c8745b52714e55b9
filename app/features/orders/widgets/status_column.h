#pragma once

// One status column of the board: the head with the status's dot, label and card count, the
// cards of that status, and the drop target for cards dragged from other columns.

#include "features/orders/widgets/card_list.h"

#include <QWidget>

class QVariantAnimation;

namespace tervix {

class AppText;

class StatusColumn : public QWidget {
    Q_OBJECT
public:
    StatusColumn(OrderStatus status, const CardActions* actions, CardDragHost* dragHost,
                 QWidget* parent = nullptr);

    OrderStatus status() const { return _status; }
    void setCards(std::shared_ptr<const BoardData> data, std::vector<int> indices,
                  const QDateTime& now);
    CardList* list() const { return _list; }
    int count() const { return _list->cardCount(); }
    // Accepts an order of another status.
    bool accepts(const Order& order) const { return order.status != _status; }
    // Highlighted while an accepted order is held over it.
    void setDropHover(bool hover);
    bool isDropHover() const { return _hover; }
    QString emptyHintText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshHint();

    OrderStatus _status;
    CardList* _list;
    AppText* _label;
    AppText* _count;
    AppText* _hint;
    QVariantAnimation* _animation;
    double _highlight = 0.0;
    bool _hover = false;
};

} // namespace tervix
