#pragma once

// One order on the board or in the compact list: customer, part, quantity and material,
// drawing number and the due label, with the status actions at the top right (the invoice mark,
// the next step and the menu). A tap opens the order; on the board the card can be dragged onto
// another status column.

#include "core/scope.h"
#include "features/orders/domain/order.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace tervix {

class AppButton;
class OrderCard;

// The board side of dragging a card: it lifts the image, follows the pointer and drops.
class CardDragHost {
public:
    virtual ~CardDragHost() = default;
    virtual void beginDrag(OrderCard* card, const QPoint& grabOffset, const QPoint& globalPos) = 0;
    virtual void dragTo(const QPoint& globalPos) = 0;
    virtual void endDrag(const QPoint& globalPos, bool drop) = 0;
};

struct CardActions {
    std::function<void(const Order&)> open;
    std::function<void(const Order&, OrderStatus)> move;
    std::function<void(const Order&)> print;
    std::function<void(const Order&)> invoice;
    // The tooltip of the invoice mark, when the order was handed over.
    std::function<std::optional<QString>(const Order&, const QDateTime& now)> invoiceMark;
};

class OrderCard : public QWidget {
    Q_OBJECT
public:
    OrderCard(const CardActions* actions, CardDragHost* dragHost, QWidget* parent = nullptr);

    void setOrder(const Order& order, const QDateTime& now);
    const Order& order() const { return _order; }
    bool isDraggable() const { return _dragHost != nullptr; }
    // Drawn faintly while its image follows the pointer.
    void setLifted(bool lifted);
    bool isLifted() const { return _lifted; }

    // The card's height for a width: the part name takes one or two lines, the drawing line is
    // there only with a drawing number.
    static int heightFor(const Order& order, int width);
    // The same from the part name's advance (partNameAdvance: the name is broken when it is
    // wider than the card's text, so its one measure serves every width) and whether the order
    // has a drawing number.
    static int heightFor(int partAdvance, bool hasDrawing, int width);
    // The part name's advance in the card's font.
    static int partNameAdvance(const QString& partName);

    AppButton* nextButton() const { return _next; }
    AppButton* menuButton() const { return _menu; }
    // The rectangle of the due label (its tooltip).
    QRect dueRect() const;
    QString dueTooltip() const;
    // Builds the card menu (the page shows it under the menu button).
    void openMenu();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeButtons();

    const CardActions* _actions;
    CardDragHost* _dragHost;
    Order _order;
    QDateTime _now;
    std::optional<QString> _invoiceTip;
    AppButton* _next;
    AppButton* _menu;
    std::optional<QPoint> _pressPos;
    bool _dragging = false;
    bool _lifted = false;
};

} // namespace tervix
