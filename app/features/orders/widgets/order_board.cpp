/*
 * Lays out one column per order status in a scrolling row and runs the dragging of cards between
 * them. A drag goes from beginDrag through any number of dragTo calls to endDrag, which the card
 * calls through CardDragHost. The dragged card, the ghost and the lit column are held in
 * QPointers, since each can be destroyed during a drag. The order itself is copied at the start,
 * so a drop reports the order that was picked up.
 */
#include "features/orders/widgets/order_board.h"

#include "design/app_colors.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

namespace tervix {

namespace {
// QPainter::rotate takes degrees, so paintEvent converts this to about 1.15.
constexpr double kTilt = 0.02; // radians
// Room around the image for the corners that the tilt pushes out: at a width of 250 px the side
// edges shift by about 2.5 px up or down.
constexpr int kGhostMargin = 12;
} // namespace

// The image of a dragged card that follows the pointer: tilted about its centre, with a shadow.
class DragGhost : public QWidget {
public:
    DragGhost(QWidget* window, const QPixmap& image) : QWidget(window), _image(image) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("dragImage"));
        // A grabbed pixmap counts device pixels: 500 px at a ratio of 2 are 250 logical ones, the
        // unit of widget sizes.
        const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
        resize(int(logical.width()) + 2 * kGhostMargin, int(logical.height()) + 2 * kGhostMargin);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 64));
        shadow->setOffset(0, 8);
        shadow->setBlurRadius(24);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF logical = QSizeF(_image.size()) / _image.devicePixelRatio();
        // The origin moves to the middle first, so the rotation turns the image about its centre
        // and not its corner.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(kTilt * 180.0 / M_PI);
        p.drawPixmap(QPointF(-logical.width() / 2.0, -logical.height() / 2.0), _image);
    }

private:
    QPixmap _image;
};

OrderBoard::OrderBoard(const CardActions* actions, QWidget* parent)
    : QWidget(parent), _actions(actions), _scroll(new QScrollArea(this)), _row(new QWidget) {
    setObjectName(QStringLiteral("orderBoard"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus); // no stop of its own between the page and the cards
    // relayout sizes the row itself; a resizable widget would be fitted to the viewport.
    _scroll->setWidgetResizable(false);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _row->setAutoFillBackground(false);
    _scroll->setWidget(_row);
    for (OrderStatus status : allOrderStatuses())
        _columns[std::size_t(orderStatusIndex(status))] =
            new StatusColumn(status, actions, this, _row);
}

// The ghost is a child of the window, so it would outlive the board. If the window has already
// deleted it, the QPointer is null.
OrderBoard::~OrderBoard() {
    if (_ghost)
        delete _ghost.data();
}

void OrderBoard::setColumns(const BoardColumns& columns, const QDateTime& now) {
    for (OrderStatus status : allOrderStatuses())
        column(status)->setCards(columns.data, columns.column(status), now, columns.count(status));
}

void OrderBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void OrderBoard::relayout() {
    _scroll->setGeometry(rect());
    _geometry = BoardGeometry::forWidth(width());
    int columnHeight = height();
    if (_geometry.equalColumns) {
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        // The bar is always there, in the 12 px kept free below the columns.
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        columnHeight = std::max(0, height() - BoardGeometry::kGap);
    }
    const int viewportHeight = columnHeight;
    _row->resize(_geometry.equalColumns ? width() : _geometry.contentWidth, viewportHeight);
    int x = 0;
    for (int i = 0; i < kStatusCount; ++i) {
        int w = _geometry.columnWidth;
        // If columns of 190 px with gaps of 12 px share 1205 px, the sixth starts at x = 1010 and
        // gets 195 px.
        if (_geometry.equalColumns && i == kStatusCount - 1)
            w = width() - x; // the last column takes what rounding left over
        _columns[std::size_t(i)]->setGeometry(x, 0, w, viewportHeight);
        x += w + BoardGeometry::kGap;
    }
}

QWidget* OrderBoard::dragImage() const {
    return _ghost.data();
}

// A column scrolled out of sight still has a global position, so the pointer must be inside the
// viewport too. Over a gap between columns the result is null.
StatusColumn* OrderBoard::columnAt(const QPoint& globalPos) const {
    for (StatusColumn* column : _columns) {
        const QRect area(column->mapToGlobal(QPoint(0, 0)), column->size());
        if (area.contains(globalPos) &&
            _scroll->viewport()->rect().contains(_scroll->viewport()->mapFromGlobal(globalPos)))
            return column;
    }
    return nullptr;
}

void OrderBoard::beginDrag(OrderCard* card, const QPoint& grabOffset, const QPoint& globalPos) {
    if (_ghost)
        delete _ghost.data();
    _dragCard = card;
    _dragOrder = card->order();
    _grabOffset = grabOffset;
    // The picture is taken before the card is lifted, while it still has its buttons and full
    // opacity.
    const QPixmap image = card->grab();
    card->setLifted(true);
    _ghost = new DragGhost(window(), image);
    _ghost->show();
    _ghost->raise();
    dragTo(globalPos);
}

void OrderBoard::dragTo(const QPoint& globalPos) {
    if (!_dragCard)
        return;
    if (_ghost) {
        // The grabbed spot stays under the pointer: with the pointer at x = 300 and a grab offset
        // of 40, the image starts at 260 and the ghost, with its margin, at 248.
        const QPoint topLeft = window()->mapFromGlobal(globalPos - _grabOffset);
        _ghost->move(topLeft - QPoint(kGhostMargin, kGhostMargin));
    }
    StatusColumn* over = columnAt(globalPos);
    // A column that refuses the order counts as no column, so it neither lights up nor becomes the
    // target of a drop.
    if (over != nullptr && !over->accepts(_dragOrder))
        over = nullptr;
    if (over != _hoverColumn) {
        if (_hoverColumn)
            _hoverColumn->setDropHover(false);
        _hoverColumn = over;
        if (over != nullptr)
            over->setDropHover(true);
    }
}

void OrderBoard::endDrag(const QPoint& globalPos, bool drop) {
    StatusColumn* target = nullptr;
    if (drop && _dragCard) {
        // The target is worked out again for the release point, which may differ from the last
        // move. With drop false the position is not used.
        dragTo(globalPos);
        target = _hoverColumn;
    }
    if (_hoverColumn)
        _hoverColumn->setDropHover(false);
    _hoverColumn = nullptr;
    if (_ghost)
        _ghost->deleteLater();
    _ghost = nullptr;
    if (_dragCard)
        _dragCard->setLifted(false);
    _dragCard = nullptr;
    // The callback comes last, after the drag state is cleared, so it finds the board idle and may
    // change the columns.
    if (target != nullptr && _actions->move)
        _actions->move(_dragOrder, target->status());
}

} // namespace tervix
