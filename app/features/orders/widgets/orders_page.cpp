#include "features/orders/widgets/orders_page.h"

#include "core/clock.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/layout.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/page_controls.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/unbroken_parts.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/widgets/card_list.h"
#include "features/orders/widgets/order_actions.h"
#include "features/orders/widgets/order_board.h"
#include "features/orders/widgets/status_chip.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tervix {

namespace {
const QString kLoadFailed = QStringLiteral("Die Aufträge konnten nicht geladen werden.");

// The counts as the header shows them: where the title block is narrow they wrap between the
// counts, never inside one ("17 / insgesamt").
std::optional<QString> shownSummary(const std::optional<QString>& summary) {
    return summary ? std::optional(unbrokenParts(*summary)) : std::nullopt;
}

// A card's widget goes when its order leaves the view (into another column, out of the search),
// and Qt would pass its keyboard focus on as if by Tab: another card would look chosen. While the
// lists change the focus waits on the page, then goes to the card of the same order if it is in
// view, else it stays on the page.
class KeepCardFocus {
public:
    explicit KeepCardFocus(QWidget* page) : _page(page) {
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
            if (auto* card = qobject_cast<OrderCard*>(w)) {
                if (page->isAncestorOf(card)) {
                    _orderId = card->order().id;
                    page->setFocus(Qt::OtherFocusReason);
                }
                return;
            }
        }
    }
    ~KeepCardFocus() {
        if (!_orderId || !_page->hasFocus())
            return;
        for (OrderCard* card : _page->findChildren<OrderCard*>()) {
            if (card->isVisible() && card->order().id == *_orderId) {
                card->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
    KeepCardFocus(const KeepCardFocus&) = delete;
    KeepCardFocus& operator=(const KeepCardFocus&) = delete;

private:
    QWidget* _page;
    std::optional<QString> _orderId;
};

AppText* makeStateText() {
    auto* text = new AppText(QString(), TextStyle::bodyMedium);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    return text;
}
// The live orders; a scope without a database (a tool, a test of another page) reads as a
// failure instead of ending the program.
AsyncValue<QList<Order>> readOrders(Scope& scope) {
    try {
        return scope.read(ordersProvider);
    } catch (const std::exception&) {
        return AsyncValue<QList<Order>>::error(kLoadFailed);
    }
}
std::optional<OrderBoardPreview> readPreview(Scope& scope) {
    try {
        return scope.read(orderBoardPreviewProvider);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
} // namespace

OrdersPage::OrdersPage(Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("ordersPage"));
    QPointer<OrdersPage> self(this);
    _actions.open = [this](const Order& order) { openEditor(order); };
    _actions.move = [this](const Order& order, OrderStatus status) { move(order, status); };
    _actions.print = [this](const Order& order) { openPrintDialog(this, _scope, order); };
    _actions.invoiceMark = [this](const Order& order,
                                  const QDateTime& now) -> std::optional<QString> {
        const OrderDialogHooks::Mark& mark = _scope.read(orderDialogHooksProvider).invoiceMark;
        return mark ? mark(_scope, order, now) : std::nullopt;
    };
    _actions.invoice = [this](const Order& order) {
        if (const OrderDialogHooks::Open& open = _scope.read(orderDialogHooksProvider).invoice)
            open(this, _scope, order);
    };

    // The two layouts are placed by hand: a layout would give the page the larger of their
    // minimum widths, and the board's header would keep the window from becoming compact. The
    // compact one is built when the window first becomes compact: most windows never do.
    _boardPage = buildBoardPage();
    _boardPage->setParent(this);

    // A large order book shows its first cards and its counts while the whole list is read.
    if (readOrders(_scope).isLoading()) {
        try {
            _scope.listen(orderBoardPreviewProvider, this, [this] { onPreview(); });
        } catch (const std::exception&) {
        }
    }
    _scope.listen(ordersProvider, this, [this] { onOrders(); });
    // A hand-over changes the invoice marks without changing an order.
    if (const OrderDialogHooks::MarksChanged& marks =
            _scope.read(orderDialogHooksProvider).marksChanged)
        marks(_scope, this, [this] { refresh(); });
    onOrders();
    onPreview();
}

OrdersPage::~OrdersPage() = default;

QWidget* OrdersPage::buildBoardPage() {
    auto* page = new QWidget;
    page->setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(page);
    const QMargins pad = pagePaddingFor(ScreenSize::expanded);
    column->setContentsMargins(pad);
    column->setSpacing(24);

    _boardSearch = makeSearchField(QStringLiteral("Kunde, Teil, Zeichnung, Material …"));
    _boardSearch->setFixedWidth(320);
    connect(_boardSearch, &QLineEdit::textChanged, this, &OrdersPage::setSearchText);
    _newButton = new AppButton(QStringLiteral("Neuer Auftrag"), ButtonVariant::filled, icons::add);
    _newButton->setToolTip(QStringLiteral("Strg+N"));
    connect(_newButton, &QPushButton::clicked, this, [this] { openEditor(); });
    _boardHeader =
        new PageHeader(QStringLiteral("Aufträge"), std::nullopt, {_boardSearch, _newButton});
    column->addWidget(_boardHeader);

    _boardBody = new QStackedWidget;
    _board = new OrderBoard(&_actions);
    _boardState = makeStateText();
    _boardState->setColorRole(AppColorRole::danger);
    _boardLoading = makeProgress();
    _boardBody->addWidget(_board);
    _boardBody->addWidget(_boardState);
    _boardBody->addWidget(_boardLoading);
    column->addWidget(_boardBody, 1);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), page);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { openEditor(); });
    return page;
}

void OrdersPage::ensurePhonePage() {
    if (_phonePage)
        return;
    _phonePage = buildPhonePage();
    _phonePage->setParent(this);
    _phonePage->hide();
    _phoneSearch->setText(_search);
    _phoneHeader->setSubtitle(shownSummary(compactSummary(_scope.read(clockProvider)())));
    refreshPhone();
}

std::optional<QString> OrdersPage::compactSummary(const QDateTime& now) const {
    // The compact list counts with the last list it had while the stream reloads or failed.
    if (!_lastList)
        return previewSummary(now);
    return orderSummaryLine(&*_lastList, now);
}

std::optional<QString> OrdersPage::previewSummary(const QDateTime& now) const {
    // The overdue orders were counted for one day; past it the line waits for the list.
    if (!_preview || _preview->countedOn != now.date())
        return std::nullopt;
    return orderSummaryText(_preview->open(), _preview->overdue, _preview->total());
}

bool OrdersPage::showsPreview() const {
    return _preview.has_value() && _loading && !_hasError && _search.isEmpty();
}

QWidget* OrdersPage::buildPhonePage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QWidget;
    auto* topColumn = new QVBoxLayout(top);
    const QMargins pad = pagePaddingFor(ScreenSize::compact);
    topColumn->setContentsMargins(pad.left(), pad.top(), pad.right(), 8);
    topColumn->setSpacing(12);
    _phoneHeader = new PageHeader(QStringLiteral("Aufträge"));
    topColumn->addWidget(_phoneHeader);
    _phoneSearch = makeSearchField(QStringLiteral("Kunde, Teil, Zeichnung …"));
    connect(_phoneSearch, &QLineEdit::textChanged, this, &OrdersPage::setSearchText);
    topColumn->addWidget(_phoneSearch);
    column->addWidget(top);

    auto* chipScroll = new QScrollArea;
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setFixedHeight(48);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->viewport()->setAutoFillBackground(false);
    auto* chipRow = new QWidget;
    chipRow->setAutoFillBackground(false);
    auto* chips = new QHBoxLayout(chipRow);
    chips->setContentsMargins(pad.left(), 8, pad.right(), 8);
    chips->setSpacing(8);
    for (OrderStatus status : allOrderStatuses()) {
        auto* chip =
            new StatusChip(status, orderStatusLabel(status), 10, StatusChip::Selection::accent);
        chip->setChecked(status == _compactStatus);
        connect(chip, &QAbstractButton::clicked, this,
                [this, status] { setCompactStatus(status); });
        chips->addWidget(chip);
        _chips.append(chip);
    }
    chipScroll->setWidget(chipRow);
    chipScroll->setWidgetResizable(true);
    column->addWidget(chipScroll);

    _phoneBody = new QStackedWidget;
    _phoneList = new CardList(&_actions, nullptr);
    _phoneList->setSideMargins(pad.left(), pad.right());
    _phoneList->setPadding(8, 96);
    _phoneState = makeStateText();
    _phoneLoading = makeProgress();
    _phoneBody->addWidget(_phoneList);
    _phoneBody->addWidget(_phoneState);
    _phoneBody->addWidget(_phoneLoading);
    column->addWidget(_phoneBody, 1);

    _fab = new AppButton(QStringLiteral("Neuer Auftrag"), ButtonVariant::filled, icons::add, page);
    _fab->setObjectName(QStringLiteral("newOrderFab"));
    _fab->setFixedHeight(48);
    auto* shadow = new QGraphicsDropShadowEffect(_fab);
    shadow->setColor(QColor(0, 0, 0, 60));
    shadow->setOffset(0, 3);
    shadow->setBlurRadius(12);
    _fab->setGraphicsEffect(shadow);
    connect(_fab, &QPushButton::clicked, this, [this] { openEditor(); });
    return page;
}

void OrdersPage::onOrders() {
    const AsyncValue<QList<Order>> value = readOrders(_scope);
    _loading = value.isLoading();
    _hasError = value.hasError();
    if (value.hasData()) {
        _lastList = value.value();
        _preview.reset();
        // Orders that did not change keep their entries (search texts, card heights); so do
        // the preview's, whose cards stay in place.
        _data = std::make_shared<BoardData>(value.value(), _data.get());
    }
    _summaryDate.reset();
    refresh();
}

void OrdersPage::onPreview() {
    if (!_loading || _lastList)
        return;
    _preview = readPreview(_scope);
    if (!_preview)
        return;
    // The first orders of each status, status after status: the board's sort keeps each
    // column's order.
    QList<Order> first;
    for (OrderStatus status : allOrderStatuses())
        first += _preview->first(status);
    _data = std::make_shared<BoardData>(first);
    _summaryDate.reset();
    refresh();
}

void OrdersPage::setSearchText(const QString& text) {
    if (_boardSearch->text() != text)
        _boardSearch->setText(text);
    if (_phoneSearch && _phoneSearch->text() != text)
        _phoneSearch->setText(text);
    if (_search == text)
        return;
    _search = text;
    refresh();
}

void OrdersPage::setCompactStatus(OrderStatus status) {
    _compactStatus = status;
    for (StatusChip* chip : std::as_const(_chips))
        chip->setChecked(chip->status() == status);
    refreshPhone();
}

void OrdersPage::refresh() {
    const KeepCardFocus focus(this);
    const QDateTime now = _scope.read(clockProvider)();
    const AsyncValue<QList<Order>> value = readOrders(_scope);
    // The counts change with the list and the day, not with the search.
    if (_summaryDate != now.date()) {
        _summaryDate = now.date();
        _summary = value.hasData() || value.hasError() ? orderSummaryLine(value.valueOrNull(), now)
                                                       : previewSummary(now);
        _boardHeader->setSubtitle(shownSummary(_summary));
        if (_phoneHeader)
            _phoneHeader->setSubtitle(shownSummary(compactSummary(now)));
    }
    const bool preview = showsPreview();
    // A preview cannot answer a search: the columns stay empty until the list is there.
    _columns = _searches.filter(_preview && !preview ? nullptr : _data, _search);
    if (preview) {
        _columns.knownCounts.emplace();
        for (OrderStatus status : allOrderStatuses())
            (*_columns.knownCounts)[std::size_t(orderStatusIndex(status))] =
                _preview->count(status);
    }

    if (value.hasData() || preview) {
        _board->setColumns(_columns, now);
        _boardBody->setCurrentWidget(_board);
    } else if (value.hasError()) {
        _boardState->setText(kLoadFailed);
        _boardBody->setCurrentWidget(_boardState);
    } else {
        _boardBody->setCurrentWidget(_boardLoading);
    }
    refreshPhone();
}

void OrdersPage::refreshPhone() {
    if (!_phonePage)
        return;
    const KeepCardFocus focus(this);
    const QDateTime now = _scope.read(clockProvider)();
    for (StatusChip* chip : std::as_const(_chips))
        chip->setLabel(orderStatusLabel(chip->status()) + QLatin1Char(' ') +
                       QString::number(_columns.data ? _columns.count(chip->status()) : 0));
    const AsyncValue<QList<Order>> value = readOrders(_scope);
    if (value.hasError()) {
        _phoneState->setColorRole(AppColorRole::danger);
        _phoneState->setText(kLoadFailed);
        _phoneBody->setCurrentWidget(_phoneState);
        return;
    }
    if (!value.hasData() && !showsPreview()) {
        _phoneBody->setCurrentWidget(_phoneLoading);
        return;
    }
    _phoneList->setCards(_columns.data, _columns.column(_compactStatus), now);
    const QString empty = compactEmptyText();
    if (!empty.isEmpty()) {
        _phoneState->setColorRole(AppColorRole::textMuted);
        _phoneState->setText(empty);
        _phoneBody->setCurrentWidget(_phoneState);
    } else {
        _phoneBody->setCurrentWidget(_phoneList);
    }
}

QString OrdersPage::compactEmptyText() const {
    if (!_columns.data || _columns.count(_compactStatus) > 0)
        return QString();
    if (!_search.isEmpty())
        return QStringLiteral("Nichts gefunden");
    return QStringLiteral("Keine Aufträge „") + orderStatusLabel(_compactStatus) +
           QStringLiteral("“");
}

QString OrdersPage::stateText() const {
    const AsyncValue<QList<Order>> value = readOrders(_scope);
    if (value.hasError())
        return kLoadFailed;
    return QString();
}

void OrdersPage::openEditor(const std::optional<Order>& order) {
    openOrderEditor(this, _scope, order);
}

void OrdersPage::move(const Order& order, OrderStatus status) {
    moveOrder(this, _scope, order, status);
}

void OrdersPage::applyLayoutClass() {
    const bool compact = isCompact(this);
    if (compact)
        ensurePhonePage();
    QWidget* shown = compact ? _phonePage : _boardPage;
    QWidget* other = compact ? _boardPage : _phonePage;
    shown->setGeometry(rect());
    if (compact != _compact || shown->isHidden()) {
        _compact = compact;
        if (other)
            other->hide();
        shown->show();
        if (!compact && isVisible())
            _boardPage->setFocus(Qt::OtherFocusReason);
    }
    if (_fab) {
        const QSize hint = _fab->sizeHint();
        const QMargins pad = pagePaddingFor(ScreenSize::compact);
        _fab->setGeometry(_phonePage->width() - pad.right() - hint.width() - 8,
                          _phonePage->height() - pad.bottom() - 48, hint.width() + 8, 48);
        _fab->raise();
    }
}

void OrdersPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayoutClass();
}

void OrdersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLayoutClass();
    // The page takes the keyboard so Ctrl+N works without a click first.
    if (!_compact &&
        (QApplication::focusWidget() == nullptr || !isAncestorOf(QApplication::focusWidget())))
        _boardPage->setFocus(Qt::OtherFocusReason);
}

} // namespace tervix
