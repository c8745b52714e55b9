#pragma once

// One status column of the board: the head with the status's dot, label and card count, the
// cards of that status, and the drop target for cards dragged from other columns.

#include "features/orders/widgets/card_list.h"

#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace tervix {

class AppText;

class StatusColumn : public QWidget {
    Q_OBJECT
public:
    StatusColumn(OrderStatus status, const CardActions* actions, CardDragHost* dragHost,
                 QWidget* parent = nullptr);

    OrderStatus status() const { return _status; }
    // count: the number the head shows (the cards' own number unless they are only the first
    // of the column).
    void setCards(std::shared_ptr<const BoardData> data, std::vector<int> indices,
                  const QDateTime& now, std::optional<int> count = std::nullopt);
    CardList* list() const { return _list; }
    // The number the head shows.
    int count() const { return _shownCount; }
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
    int _shownCount = 0;
};

} // namespace tervix
