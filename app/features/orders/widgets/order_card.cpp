/*
 * Paints an order as a card and turns mouse, keyboard and menu input into calls of CardActions, or
 * into a drag through CardDragHost. setOrder stores the order and the time that painting, tooltips
 * and actions read later. The texts are drawn in paintEvent, while the two buttons are child
 * widgets set by placeButtons. heightFor adds up the same steps that paintEvent walks down, so a
 * change to the layout has to be made in both. Measured and fitted texts are kept in static tables
 * shared by the cards.
 */
#include "features/orders/widgets/order_card.h"

#include "design/app_colors.h"
#include "design/icons.h"
#include "design/rounded_box.h"
#include "design/text_styles.h"
#include "design/theme_factory.h"
#include "design/widgets/app_button.h"
#include "features/orders/widgets/board_model.h"
#include "features/orders/widgets/order_status_style.h"

#include <QApplication>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace tervix {

namespace {
constexpr int kPad = 12;
constexpr int kActionSize = 28;
constexpr int kLineGap = 2;
constexpr int kDueGap = 8;
constexpr int kDueIcon = 16;
constexpr int kRadius = 10;
constexpr AppIcon kForwardIcon{0xe5c8}; // arrow_forward
constexpr AppIcon kMoreIcon{0xe5d4};    // more_vert
constexpr AppIcon kReceiptIcon{0xe8b0}; // receipt
constexpr AppIcon kPrintIcon{0xe8ad};   // print
constexpr AppIcon kEventIcon{0xe878};   // event

struct CardFonts {
    QFont customer = textFont(TextStyle::bodySmall);
    QFont part = textFont(TextStyle::titleSmall);
    QFont detail = textFont(TextStyle::bodySmall);
    QFont due = textFont(TextStyle::labelMedium);
    QFont dueStrong = textFont(TextStyle::labelMedium, 600);
    int customerLine = textLineHeight(TextStyle::bodySmall);
    int partLine = textLineHeight(TextStyle::titleSmall);
    int detailLine = textLineHeight(TextStyle::bodySmall);
    int dueLine = std::max(kDueIcon, textLineHeight(TextStyle::labelMedium));
    // Members are initialised in the order of declaration, so this must stay below part, which it
    // reads.
    QFontMetrics partMetrics{part};
};

// Built on the first call and not at program start, because fonts need the application object.
// Later calls return the same set.
const CardFonts& fonts() {
    static const CardFonts f;
    return f;
}

// A name exactly as wide as the text area still takes one line. heightFor and partNameLines both
// ask here, which keeps the reserved height and the painted lines in step.
int partLines(int partAdvance, int textWidth) {
    return partAdvance > textWidth ? 2 : 1;
}

// A quantity of 5 with the material S235 gives "5 Stk. · S235"; without a material the separator
// is dropped too.
QString detailLine(const Order& order) {
    QString text = QString::number(order.quantity) + QStringLiteral(" Stk.");
    if (order.material)
        text += QStringLiteral(" · ") + *order.material;
    return text;
}

QIcon dotIcon(const QColor& color) {
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined content, so it is cleared before the 8 px dot is drawn in its
    // middle.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(4, 4, 8, 8));
    return QIcon(pixmap);
}

// The card's texts fitted to their width (cut with an ellipsis, a part name broken into two
// lines), kept for the cards painted again: the board paints the same cards over and over (a
// search typed and cleared, a scroll back), and fitting a text shapes it once more than painting
// it does. Each kind of line has its own font; the key holds the device's resolution, which the
// painter's metrics follow. Painting happens on the GUI thread only.
enum class Fit { customer, part, detail, drawing, due, dueStrong };

// Everything a fitted text depends on. The kind stands for the font: the same due label is wider
// in dueStrong than in due, so the two need separate entries.
struct FitKey {
    Fit fit;
    int width;
    int dpi;
    QString text;
    bool operator==(const FitKey&) const = default;
};

size_t qHash(const FitKey& key, size_t seed = 0) {
    return qHashMulti(seed, int(key.fit), key.width, key.dpi, key.text);
}

// make runs only when the key is not in the table, so its result may depend on nothing but the
// key's values. Otherwise a card could be given lines fitted for other conditions.
template <typename Make>
QStringList fitted(const QPainter& p, Fit fit, const QString& text, int width, Make make) {
    static QHash<FitKey, QStringList> cache;
    FitKey key{fit, width, p.device()->logicalDpiY(), text};
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    // The table is emptied at one go when full, for instance after many widths during a resize.
    // The lists are returned by value, so callers keep theirs.
    if (cache.size() >= 4096)
        cache.clear();
    const QStringList lines = make();
    cache.insert(std::move(key), lines);
    return lines;
}

// One line cut with an ellipsis in the painter's font.
QString elided(const QPainter& p, Fit fit, const QString& text, int width) {
    // The painter's font must be set before the call and match fit. The list holds exactly one
    // string, so front is valid.
    return fitted(
               p, fit, text, width,
               [&] { return QStringList{p.fontMetrics().elidedText(text, Qt::ElideRight, width)}; })
        .front();
}

// The part name on one line, or broken at the last blank that fits with the rest cut with an
// ellipsis.
QStringList partNameLines(const QPainter& p, const QString& part, int width) {
    return fitted(p, Fit::part, part, width, [&] {
        if (partLines(OrderCard::partNameAdvance(part), width) == 1)
            return QStringList{part};
        const QFontMetrics& fm = fonts().partMetrics;
        // cut shrinks from the end until the first cut characters fit into the width.
        int cut = part.size();
        while (cut > 0 && fm.horizontalAdvance(part.left(cut)) > width)
            --cut;
        // One character more is searched, so a blank right behind the fitting text counts. If 8
        // characters of "Welle lang" fit, the blank at 5 gives "Welle" and "lang"; if just 5 fit,
        // the result is the same. Without a blank, or with one only at the start, the name is
        // broken inside the word.
        const int blank = part.left(cut + 1).lastIndexOf(QLatin1Char(' '));
        if (blank > 0)
            cut = blank;
        return QStringList{part.left(cut).trimmed(),
                           fm.elidedText(part.mid(cut).trimmed(), Qt::ElideRight, width)};
    });
}
} // namespace

OrderCard::OrderCard(const CardActions* actions, CardDragHost* dragHost, QWidget* parent)
    : QWidget(parent), _actions(actions), _dragHost(dragHost),
      _next(new AppButton(QString(), ButtonVariant::icon, kForwardIcon, this)),
      _menu(new AppButton(QString(), ButtonVariant::icon, kMoreIcon, this)) {
    // Hover repaints the card when the pointer enters or leaves, which paintEvent needs for its
    // background.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    _next->setFixedSize(kActionSize, kActionSize);
    _menu->setFixedSize(kActionSize, kActionSize);
    // The buttons can be reached with Tab, but a click on them does not take the focus.
    _next->setFocusPolicy(Qt::TabFocus);
    _menu->setFocusPolicy(Qt::TabFocus);
    _menu->setToolTip(QStringLiteral("Status ändern, Rechnung, Drucken"));
    _menu->setAccessibleName(QStringLiteral("Status ändern, Rechnung, Drucken"));
    // The order is read at the time of the click, so this one connection serves whatever order the
    // card shows by then. A status without a successor does nothing.
    connect(_next, &QPushButton::clicked, this, [this] {
        if (const std::optional<OrderStatus> next = nextStatus(_order.status);
            next && _actions->move)
            _actions->move(_order, *next);
    });
    connect(_menu, &QPushButton::clicked, this, &OrderCard::openMenu);
}

void OrderCard::setOrder(const Order& order, const QDateTime& now) {
    // The time counts as well, since the due line and the overdue border depend on it. The invoice
    // mark is asked for again only when the order or the time differs.
    const bool same = order == _order && now == _now;
    _order = order;
    _now = now;
    if (same)
        return;
    setAccessibleName(QStringLiteral("Auftrag ") + order.partName + QStringLiteral(" für ") +
                      order.customer);
    const std::optional<OrderStatus> next = nextStatus(order.status);
    _next->setVisible(next.has_value());
    if (next) {
        _next->setToolTip(QStringLiteral("Weiter: ") + orderStatusLabel(*next));
        _next->setAccessibleName(QStringLiteral("Weiter: ") + orderStatusLabel(*next));
    }
    _invoiceTip =
        _actions && _actions->invoiceMark ? _actions->invoiceMark(order, now) : std::nullopt;
    // Comes after the visibility of the forward button is set, which decides its placement.
    placeButtons();
    update();
}

void OrderCard::setLifted(bool lifted) {
    if (_lifted == lifted)
        return;
    _lifted = lifted;
    // Child widgets do not follow the opacity set in paintEvent, so the buttons are hidden while
    // the card is faded.
    _next->setVisible(!lifted && nextStatus(_order.status).has_value());
    _menu->setVisible(!lifted);
    update();
}

int OrderCard::partNameAdvance(const QString& partName) {
    // Shops name their parts again and again: a text is shaped once. Layout runs on the GUI
    // thread only.
    static QHash<QString, int> advances;
    const auto found = advances.constFind(partName);
    if (found != advances.constEnd())
        return *found;
    // Clearing bounds the memory and costs no more than measuring the names again.
    if (advances.size() >= 16384)
        advances.clear();
    const int advance = fonts().partMetrics.horizontalAdvance(partName);
    advances.insert(partName, advance);
    return advance;
}

int OrderCard::heightFor(const Order& order, int width) {
    return heightFor(partNameAdvance(order.partName), order.drawingNumber.has_value(), width);
}

// Works from a measured advance, so one measurement serves for several widths. The paddings, gaps
// and action row make 64 px. With a part line of 20 px and detail and due lines of 16 px, a
// one-line name without a drawing gives 116 px; a second name line and a drawing raise it to 152.
int OrderCard::heightFor(int partAdvance, bool hasDrawing, int width) {
    const CardFonts& f = fonts();
    int h = kPad + kActionSize + kLineGap;
    h += partLines(partAdvance, width - 2 * kPad) * f.partLine;
    h += kLineGap + f.detailLine;
    if (hasDrawing)
        h += f.detailLine;
    h += kDueGap + f.dueLine + kPad;
    return h;
}

void OrderCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

// On a card 250 px wide the menu button starts at x = 216 and the forward button at 188, both at y
// = 8.
void OrderCard::placeButtons() {
    const int top = kPad - 4;
    int x = width() - kPad + 6 - kActionSize;
    _menu->move(x, top);
    // Asks whether the button would show if the card did. isVisible would be false before the card
    // is first shown and leave the button unplaced.
    if (_next->isVisibleTo(this)) {
        x -= kActionSize;
        _next->move(x, top);
    }
}

// Measured from the bottom edge, so the due line stays there whatever the texts above it take up.
// Painting and the tooltip share this rectangle.
QRect OrderCard::dueRect() const {
    const CardFonts& f = fonts();
    return QRect(kPad, height() - kPad - f.dueLine, width() - 2 * kPad, f.dueLine);
}

QString OrderCard::dueTooltip() const {
    const DueInfo info = DueInfo::of(_order, _now);
    return info.tooltip ? QStringLiteral("Liefertermin: ") + *info.tooltip : QString();
}

bool OrderCard::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString due = dueTooltip();
        const int actionsLeft = _next->isVisible() ? _next->x() : _menu->x();
        // The same square in which paintEvent draws the invoice mark, left of the first visible
        // button; the two must be moved together.
        const QRect invoiceRect(actionsLeft - kActionSize, kPad - 4, kActionSize, kActionSize);
        if (_invoiceTip && invoiceRect.contains(help->pos()))
            QToolTip::showText(help->globalPos(), *_invoiceTip, this, invoiceRect);
        else if (!due.isEmpty() && dueRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), due, this, dueRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void OrderCard::paintEvent(QPaintEvent*) {
    const AppColors& c = AppColors::of(this);
    const CardFonts& f = fonts();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted after it, the box included.
    if (_lifted)
        p.setOpacity(0.35);
    const bool overdue = _order.isOverdue(_now);
    // The inset of half a pixel puts a 1 px border on whole pixels and inside the widget: at a
    // width of 250 it runs from 0.5 to 249.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hover = underMouse() && !_lifted;
    paintRoundedBox(p, box, kRadius,
                    QPen(overdue ? c.danger() : (hasFocus() ? c.accent() : c.border()),
                         overdue || hasFocus() ? 1.5 : 1),
                    hover ? c.soft(c.accent()) : c.surface());

    const int textWidth = width() - 2 * kPad;
    int actionsLeft = _menu->x();
    if (_next->isVisible())
        actionsLeft = _next->x();
    int y = kPad;
    // Customer with the invoice mark before the actions.
    int customerRight = actionsLeft - 4;
    // The customer text gives way to the mark: at a width of 250 px with both buttons it ends at x
    // = 184, and at 158 with the mark.
    if (_invoiceTip) {
        const QRectF mark(actionsLeft - kActionSize, y - 4, kActionSize, kActionSize);
        paintIcon(p, mark, kReceiptIcon, c.statusInvoiced(), 16);
        customerRight = int(mark.left()) - 2;
    }
    p.setFont(f.customer);
    p.setPen(c.textSecondary());
    const QRect customerRect(kPad, y, customerRight - kPad, kActionSize - 8);
    p.drawText(customerRect, Qt::AlignLeft | Qt::AlignVCenter,
               elided(p, Fit::customer, _order.customer, customerRect.width()));
    // Moves on by the height of the buttons, not by that of the shorter customer line, as
    // heightFor counts it.
    y += kActionSize + kLineGap;

    // Part name on up to two lines.
    p.setFont(f.part);
    p.setPen(c.textPrimary());
    const QStringList partName = partNameLines(p, _order.partName, textWidth);
    for (const QString& line : partName) {
        p.drawText(QRect(kPad, y, textWidth, f.partLine), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += f.partLine;
    }
    y += kLineGap;

    p.setFont(f.detail);
    p.setPen(c.textSecondary());
    p.drawText(QRect(kPad, y, textWidth, f.detailLine), Qt::AlignLeft | Qt::AlignVCenter,
               elided(p, Fit::detail, detailLine(_order), textWidth));
    y += f.detailLine;
    // y is not moved on after the drawing number, because the due line is placed from the bottom.
    if (_order.drawingNumber) {
        p.setPen(c.textMuted());
        p.drawText(QRect(kPad, y, textWidth, f.detailLine), Qt::AlignLeft | Qt::AlignVCenter,
                   elided(p, Fit::drawing, QStringLiteral("Zeichnung ") + *_order.drawingNumber,
                          textWidth));
    }

    const DueInfo info = DueInfo::of(_order, _now);
    const QColor dueColor = c[OrderStatusStyle::urgencyRole(info.urgency)];
    const QRect due = dueRect();
    paintIcon(p,
              QRectF(due.left(), due.top() + (due.height() - kDueIcon) / 2.0, kDueIcon, kDueIcon),
              kEventIcon, dueColor, kDueIcon);
    // The font and the Fit value are both chosen by this flag and have to agree, or the cache
    // would return a label fitted for the other weight.
    const bool strong = info.urgency == DueUrgency::soon || info.urgency == DueUrgency::overdue;
    p.setFont(strong ? f.dueStrong : f.due);
    p.setPen(dueColor);
    const QRect dueText = due.adjusted(kDueIcon + 6, 0, 0, 0);
    p.drawText(dueText, Qt::AlignLeft | Qt::AlignVCenter,
               elided(p, strong ? Fit::dueStrong : Fit::due, info.label, dueText.width()));
}

void OrderCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // A set press position means that a left press is under way. It is in card coordinates and
        // later serves as the grab offset.
        _pressPos = event->position().toPoint();
        _dragging = false;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OrderCard::mouseMoveEvent(QMouseEvent* event) {
    // After Escape the press position is empty, so further moves are ignored although the button
    // is still held down.
    if (!_pressPos || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    // Small movements remain a click. The distance adds both directions: with a start distance of
    // 10, 6 px across and 4 px down begin a drag.
    if (!_dragging && _dragHost != nullptr &&
        (event->position().toPoint() - *_pressPos).manhattanLength() >=
            QApplication::startDragDistance()) {
        _dragging = true;
        // The press position is handed over, not the current one, so the image does not jump by
        // the distance already moved.
        _dragHost->beginDrag(this, *_pressPos, global);
    }
    if (_dragging && _dragHost != nullptr)
        _dragHost->dragTo(global);
}

void OrderCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_pressPos) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool dragging = _dragging;
    // The state is reset before endDrag or open runs, so their callbacks find the card idle.
    _pressPos.reset();
    _dragging = false;
    if (dragging) {
        if (_dragHost != nullptr)
            _dragHost->endDrag(event->globalPosition().toPoint(), true);
        return;
    }
    // Releasing outside the card drops the click, as with a button.
    if (rect().contains(event->position().toPoint()) && _actions->open)
        _actions->open(_order);
}

void OrderCard::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        _actions->open) {
        _actions->open(_order);
        return;
    }
    // The press ends here too, so the later release of the mouse button does not open the order.
    // With drop false the empty point is ignored.
    if (event->key() == Qt::Key_Escape && _dragging && _dragHost != nullptr) {
        _dragging = false;
        _pressPos.reset();
        _dragHost->endDrag(QPoint(), false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void OrderCard::openMenu() {
    const AppColors& c = AppColors::of(this);
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu lives on the heap and deletes itself on closing; each
    // opening builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("orderCardMenu"));
    // The card may be given another order while the menu is open; the copy keeps the entries on
    // the order it was opened for.
    const Order order = _order;
    const CardActions* actions = _actions;
    for (OrderStatus status : allOrderStatuses()) {
        QAction* action =
            menu->addAction(dotIcon(OrderStatusStyle::color(status, c)), orderStatusLabel(status));
        // The current status is ticked as information and cannot be chosen.
        if (status == order.status) {
            action->setEnabled(false);
            action->setCheckable(true);
            action->setChecked(true);
        } else {
            // With the menu as context, the connection ends when the menu is deleted.
            connect(action, &QAction::triggered, menu, [actions, order, status] {
                if (actions->move)
                    actions->move(order, status);
            });
        }
    }
    menu->addSeparator();
    QAction* invoice = menu->addAction(makeIcon(kReceiptIcon, c.textSecondary(), 18),
                                       QStringLiteral("Rechnung …"));
    QPointer<OrderCard> self(this);
    connect(invoice, &QAction::triggered, menu, [self, actions, order] {
        // Only while the card is still shown.
        if (self && self->isVisible() && actions->invoice)
            actions->invoice(order);
    });
    QAction* print =
        menu->addAction(makeIcon(kPrintIcon, c.textSecondary(), 18), QStringLiteral("Drucken …"));
    connect(print, &QAction::triggered, menu, [actions, order] {
        if (actions->print)
            actions->print(order);
    });
    // Opens at the lower left corner of the button, in the global coordinates popup expects.
    menu->popup(_menu->mapToGlobal(QPoint(0, _menu->height())));
}

} // namespace tervix
