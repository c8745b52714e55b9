/*
 * Builds one board column: a head with dot, label and count above a card list, and a hint that
 * covers the list while it has no cards. setCards() hands the cards to the list and then brings
 * count and hint up to date. setDropHover() switches the hint and starts an animation; its value
 * lands in _highlight, which paintEvent() blends into border and fill.
 */
#include "features/orders/widgets/status_column.h"

#include "design/app_colors.h"
#include "design/widgets/app_text.h"
#include "features/orders/widgets/order_status_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

namespace {
constexpr int kRadius = 14;
constexpr int kBorder = 2;
constexpr int kPad = 10;

class Dot : public QWidget {
public:
    explicit Dot(OrderStatus status) : _status(status) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(OrderStatusStyle::color(_status, AppColors::of(this)));
        p.drawEllipse(rect());
    }

private:
    OrderStatus _status;
};
} // namespace

StatusColumn::StatusColumn(OrderStatus status, const CardActions* actions, CardDragHost* dragHost,
                           QWidget* parent)
    : QWidget(parent), _status(status), _list(new CardList(actions, dragHost)),
      _label(new AppText(orderStatusLabel(status), TextStyle::titleSmall)),
      _count(new AppText(QStringLiteral("0"), TextStyle::labelMedium)),
      _hint(new AppText(QString(), TextStyle::bodySmall, this)),
      _animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("statusColumn_") + orderStatusName(status));
    setAccessibleName(orderStatusLabel(status));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPad, 12, kPad - 4, kPad);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(2, 0, 4, 0);
    head->setSpacing(8);
    head->addWidget(new Dot(status), 0, Qt::AlignVCenter);
    _label->setElided(true);
    head->addWidget(_label, 1);
    _count->setColorRole(AppColorRole::textMuted);
    head->addWidget(_count);
    column->addLayout(head);
    column->addWidget(_list, 1);
    _list->setPadding(0, 4);
    _hint->setColorRole(AppColorRole::textMuted);
    _hint->setAlignment(Qt::AlignCenter);
    // The hint lies on top of the list, so the mouse has to reach the list through it.
    _hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    _animation->setDuration(120);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _highlight = v.toDouble();
        update();
    });
    refreshHint();
}

void StatusColumn::setCards(std::shared_ptr<const BoardData> data, std::vector<int> indices,
                            const QDateTime& now, std::optional<int> count) {
    _list->setCards(std::move(data), std::move(indices), now);
    // Read after the list took over the indices, which are moved away by now. With 5 cards and a
    // count of 40 the head shows 40, while the hint still goes by the 5 cards.
    _shownCount = count.value_or(_list->cardCount());
    _count->setText(QString::number(_shownCount));
    refreshHint();
}

void StatusColumn::setDropHover(bool hover) {
    // A repeated call with the same value must not restart the running animation.
    if (_hover == hover)
        return;
    _hover = hover;
    _animation->stop();
    // Starts from the value reached so far, so a reversal midway does not jump: leaving at 0.4
    // fades from 0.4 to 0.
    _animation->setStartValue(_highlight);
    _animation->setEndValue(hover ? 1.0 : 0.0);
    _animation->start();
    refreshHint();
}

QString StatusColumn::emptyHintText() const {
    if (_list->cardCount() > 0)
        return QString();
    return _hover ? QStringLiteral("Hier ablegen") : QStringLiteral("Keine Aufträge");
}

// The hint is not part of the layout. Its place is copied from the list here and on each resize,
// and raise() keeps it above the list.
void StatusColumn::refreshHint() {
    const QString text = emptyHintText();
    _hint->setText(text);
    _hint->setVisible(!text.isEmpty());
    _hint->setGeometry(_list->geometry());
    _hint->raise();
}

void StatusColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _hint->setGeometry(_list->geometry());
}

void StatusColumn::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::of(this);
    const QColor statusColor = OrderStatusStyle::color(_status, c);
    QColor transparent = statusColor;
    // The status colour with alpha 0 as the starting point lets the border fade in without passing
    // through another hue.
    transparent.setAlpha(0);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen width, so the whole 2 pixel border falls inside the widget.
    const QRectF box =
        QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0);
    p.setPen(QPen(lerpColor(transparent, statusColor, _highlight), kBorder));
    p.setBrush(lerpColor(c.surfaceSunken(), c.soft(statusColor), _highlight));
    p.drawRoundedRect(box, kRadius, kRadius);
}

} // namespace tervix
