/*
 * Shows the customers as a searchable list with the chosen customer beside it, or, in a compact
 * window, as a list that opens a customer on a screen of its own. Changes of the archive reach the
 * page through onArchive, which stores the data or the failure; search text, selection and a
 * change of layout are stored likewise, and all of them end in refresh. That method picks the page
 * to show, filters the list and passes one customer to showCustomer. The full-screen view listens
 * to the same provider and updates itself independently of the page.
 */
#include "features/archive/widgets/archive_page.h"

#include "core/formatting.h"
#include "design/app_colors.h"
#include "design/layout.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/overlay_route.h"
#include "design/widgets/page_frame.h"
#include "features/archive/archive_providers.h"
#include "features/archive/widgets/archive_ui.h"
#include "features/archive/widgets/customer_detail.h"
#include "features/orders/widgets/order_status_style.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tervix {

namespace {

// The same for every row, which setUniformItemSizes on the list relies on.
constexpr int kRowHeight = 64;
constexpr int kListWidth = 300;
constexpr AppIcon kBackIcon{0xe5c4}; // arrow_back

// Starts above Qt::UserRole so that the values do not collide with Qt's own roles. The model fills
// them and the row delegate reads them.
enum Role { IdRole = Qt::UserRole + 1, InfoRole, OpenRole };

// One row of the customer list, painted: the name, the line below it, the "offen" badge and the
// selection's soft accent background.
class CustomerRowDelegate : public QStyledItemDelegate {
public:
    explicit CustomerRowDelegate(CustomerList* list) : QStyledItemDelegate(list), _list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), kRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const AppColors& c = AppColors::current();
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QString id = index.data(IdRole).toString();
        // Between 0 and 1 while the selection fades. A row with any highlight shows no hover
        // colour.
        const double highlight = _list->highlight(id);
        if (highlight > 0.0) {
            p->setOpacity(highlight);
            p->fillRect(r, c.soft(c.accent()));
            // Back to full opacity, otherwise the texts would fade along with the background.
            p->setOpacity(1.0);
        } else if (option.state & QStyle::State_MouseOver) {
            p->fillRect(r, c.surfaceSunken());
        }
        // The dividing line is left out below the last row.
        if (index.row() + 1 < index.model()->rowCount())
            p->fillRect(QRect(r.left() + 16, r.bottom(), r.width() - 32, 1), c.border());

        // The right limit for the texts. The badge moves it left by its own width and a gap of 12,
        // so a long name is cut off before the badge and not drawn beneath it.
        int right = r.right() - 16;
        const int open = index.data(OpenRole).toInt();
        if (open > 0) {
            const QString label = QStringLiteral("%1 offen").arg(open);
            const QFont font = textFont(TextStyle::labelMedium, 600);
            const QFontMetrics metrics(font);
            // 10 pixels of space on each side of the centred label.
            const int w = metrics.horizontalAdvance(label) + 20;
            const int h = 24;
            const QRectF pill(right - w, r.center().y() - h / 2.0, w, h);
            const QColor color = c[OrderStatusStyle::role(OrderStatus::inProgress)];
            p->setPen(Qt::NoPen);
            p->setBrush(c.soft(color));
            p->drawRoundedRect(pill, h / 2.0, h / 2.0);
            p->setFont(font);
            p->setPen(color);
            p->drawText(pill, Qt::AlignCenter, label);
            right -= w + 12;
        }
        const int left = r.left() + 16;
        // A very narrow row would otherwise give a negative width.
        const int width = std::max(0, right - left);
        QFont nameFont = textFont(TextStyle::bodyMedium, 600);
        p->setFont(nameFont);
        // The text colour changes at once with the selection, while the background fades.
        p->setPen(id == _list->selectedId() ? c.accent() : c.textPrimary());
        const QFontMetrics nameMetrics(nameFont);
        p->drawText(
            QRect(left, r.top() + 12, width, nameMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        const QFont infoFont = textFont(TextStyle::bodySmall);
        p->setFont(infoFont);
        p->setPen(c.textSecondary());
        const QFontMetrics infoMetrics(infoFont);
        // The name starts 12 below the top, so 14 plus its height leaves a gap of 2 between the
        // lines.
        p->drawText(QRect(left, r.top() + 14 + nameMetrics.height(), width, infoMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    infoMetrics.elidedText(index.data(InfoRole).toString(), Qt::ElideRight, width));
        p->restore();
    }

private:
    CustomerList* _list;
};

// A screen over the whole window that slides in from the right.
class FullScreenRoute : public OverlayRoute {
public:
    FullScreenRoute(QWidget* window, QWidget* screen) : OverlayRoute(window, screen) {}

protected:
    // At progress 0 the screen lies just outside the right edge, at 1 it fills the window. With a
    // width of 800 and progress 0.25 it starts at 600.
    void placeSheet(double progress) override {
        sheet()->setGeometry(int((1.0 - progress) * width()), 0, width(), height());
    }
};

} // namespace

void CustomerListModel::setCustomers(QList<CustomerOverview> customers) {
    // The list must be replaced between these two calls; the view then drops everything it
    // remembers about the old rows.
    beginResetModel();
    _customers = std::move(customers);
    endResetModel();
}

int CustomerListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows, a customer has none below it.
    return parent.isValid() ? 0 : int(_customers.size());
}

QString CustomerListModel::infoLine(const CustomerOverview& customer) {
    QStringList parts;
    // Only pieces that are present are joined, so a customer without a city gets no leading
    // separator.
    if (customer.customer.details.city)
        parts.append(*customer.customer.details.city);
    parts.append(count(customer.parts.size(), QStringLiteral("Teil"), QStringLiteral("Teile")));
    parts.append(
        count(customer.orderCount(), QStringLiteral("Auftrag"), QStringLiteral("Aufträge")));
    return parts.join(QStringLiteral(" · "));
}

QVariant CustomerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _customers.size())
        return {};
    const CustomerOverview& customer = _customers.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return customer.customer.name;
    case IdRole:
        return customer.customer.id;
    case InfoRole:
        return infoLine(customer);
    case OpenRole:
        // Counted anew from the orders on each request; an int, as the delegate reads it.
        return int(customer.openCount());
    default:
        return {};
    }
}

CustomerList::CustomerList(QWidget* parent)
    : QListView(parent), _model(new CustomerListModel(this)), _fade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("customerList"));
    setModel(_model);
    setItemDelegate(new CustomerRowDelegate(this));
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    // Qt's own selection is off because the page decides which customer is selected; _selected and
    // the fade stand in for it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without it the view gets mouse moves only while a button is held, and the hover colour would
    // not follow the pointer.
    setMouseTracking(true);
    // Neither the viewport nor the list paints a background, so what lies behind shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    _fade->setDuration(200);
    _fade->setStartValue(0.0);
    _fade->setEndValue(1.0);
    // Each step of the fade stores the progress that highlight reads and repaints the visible
    // rows.
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _progress = value.toDouble();
        viewport()->update();
    });
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        Q_EMIT customerTapped(index.data(IdRole).toString());
    });
    // Brings activation, such as by the Enter key, to the same signal as a click.
    connect(this, &QListView::activated, this, [this](const QModelIndex& index) {
        Q_EMIT customerTapped(index.data(IdRole).toString());
    });
}

void CustomerList::setCustomers(const QList<CustomerOverview>& customers) {
    // Read before the model is reset and set again afterwards, so that a new archive or filter
    // does not throw the list back to the top.
    const int scroll = verticalScrollBar()->value();
    _model->setCustomers(customers);
    verticalScrollBar()->setValue(scroll);
}

void CustomerList::setSelectedId(const std::optional<QString>& id) {
    // The page calls this on every refresh; without the test the fade would start again although
    // the selection is the same.
    if (id == _selected)
        return;
    // The old selection is remembered so that it can fade out while the new one fades in.
    _previous = _selected;
    _selected = id;
    _fade->stop();
    // Set before the start so that a repaint in between shows the old row full and the new one
    // plain.
    _progress = 0.0;
    _fade->start();
}

// The two rows always add up to 1: at progress 0.25 the new one has 0.25 and the old one 0.75.
double CustomerList::highlight(const QString& id) const {
    if (_selected && id == *_selected)
        return _progress;
    if (_previous && id == *_previous)
        return 1.0 - _progress;
    return 0.0;
}

QRect CustomerList::rowRect(int row) const {
    return visualRect(_model->index(row));
}

void CustomerList::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
}

ArchivePage::ArchivePage(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope),
      _searchField(makeSearchField(QStringLiteral("Kunde, Ort, Ansprechpartner, Teil …"))),
      _body(new QStackedWidget), _loading(makeProgress()),
      _message(new AppText(QString(), TextStyle::bodyMedium)), _content(new QWidget),
      _listCard(new Card), _list(new CustomerList), _side(new QStackedWidget),
      _detailScroll(new QScrollArea),
      _nothing(new AppText(QStringLiteral("Nichts gefunden."), TextStyle::bodyMedium)) {
    setObjectName(QStringLiteral("archivePage"));
    auto* root = new QVBoxLayout(this);
    root->setSpacing(24);
    _header = new PageHeader(QStringLiteral("Kunden & Teile"), std::nullopt, {_searchField});
    root->addWidget(_header);
    root->addWidget(_body, 1);
    // Typing and a call from code both go through setSearchText.
    connect(_searchField, &QLineEdit::textChanged, this, &ArchivePage::setSearchText);

    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _nothing->setAlignment(Qt::AlignCenter);
    _nothing->setColorRole(AppColorRole::textSecondary);

    _listCard->body()->setContentsMargins(0, 4, 0, 4);
    _listCard->body()->addWidget(_list);
    _detailScroll->setFrameShape(QFrame::NoFrame);
    _detailScroll->setWidgetResizable(true);
    _detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _detailScroll->viewport()->setAutoFillBackground(false);
    // The right side shows either the detail or the "Nichts gefunden." text.
    _side->addWidget(_detailScroll);
    _side->addWidget(_nothing);
    auto* row = new QHBoxLayout(_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->addWidget(_listCard);
    row->addWidget(_side, 1);

    // The page shows one of three at a time: progress, a message, or the list with the detail.
    // stateText and isLoading tell the state from the current one.
    _body->addWidget(_loading);
    _body->addWidget(_message);
    _body->addWidget(_content);

    connect(_list, &CustomerList::customerTapped, this, [this](const QString& id) {
        // The layout is looked up at the tap, so the same list serves both ways of showing a
        // customer.
        if (_compact)
            openScreen(id);
        else
            selectCustomer(id);
    });
    scope.listen(archiveProvider, this, [this] { onArchive(); });
    // After the widgets and the root layout exist, since it uses them. It settles _compact before
    // onArchive fills the page, so the first data is laid out in the right form.
    applyLayout();
    onArchive();
}

ArchivePage::~ArchivePage() = default;

void ArchivePage::setSearchText(const QString& text) {
    // Ends the round trip: setting the field below emits textChanged, which calls this method
    // again with the same text.
    if (text == _search)
        return;
    // Must be stored before the field is set, or the nested call would not see it as known.
    _search = text;
    if (_searchField->text() != text)
        _searchField->setText(text);
    refresh();
}

void ArchivePage::selectCustomer(const QString& id) {
    // The id need not be in the filtered list; refresh then shows the first customer without
    // changing this value.
    _selected = id;
    refresh();
}

QString ArchivePage::stateText() const {
    if (_body->currentWidget() == _message)
        return _message->text();
    // In the compact layout the right side is hidden, so its text is not reported.
    if (_body->currentWidget() == _content && !_compact && _side->currentWidget() == _nothing)
        return _nothing->text();
    return {};
}

bool ArchivePage::isLoading() const {
    return _body->currentWidget() == _loading;
}

QList<CustomerOverview> ArchivePage::shownCustomers() const {
    return _list->customerModel()->customers();
}

void ArchivePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Runs on every resize, but the content is refreshed only when the layout switches between
    // compact and wide.
    applyLayout();
}

void ArchivePage::onArchive() {
    const AsyncValue<QList<CustomerOverview>>* archive = nullptr;
    try {
        // The read itself can throw, unlike a failed load, which arrives as an error value and is
        // handled below.
        archive = &_scope.read(archiveProvider);
    } catch (const std::exception& error) {
        // A scope without a database (a tool, a test of another page) shows the failure.
        _archive.reset();
        _failure = QString::fromUtf8(error.what());
        refresh();
        return;
    }
    const std::optional<QString> failure =
        archive->hasError() ? std::optional<QString>(archive->errorMessage()) : std::nullopt;
    // The archive in view stays while a new one is built: nothing to redo.
    if (!failure && !_failure && archive->hasData() && _archive &&
        _archive->isSharedWith(archive->value()))
        return;
    // An error may come together with data. Both are kept, and refresh looks at the failure first.
    _failure = failure;
    // The copy shares its storage with the provider's list, which is what the isSharedWith test
    // above recognises the next time.
    _archive = archive->hasData() ? std::optional(archive->value()) : std::nullopt;
    refresh();
}

// The cases are tried in order: failure, nothing loaded yet, an empty archive, and then the
// filtered list. Each of the first three ends the method early.
void ArchivePage::refresh() {
    if (_failure) {
        _message->setColorRole(AppColorRole::danger);
        _message->setText(*_failure);
        _body->setCurrentWidget(_message);
        _header->setSubtitle(std::nullopt);
        return;
    }
    if (!_archive) {
        _body->setCurrentWidget(_loading);
        _header->setSubtitle(std::nullopt);
        return;
    }
    const QList<CustomerOverview>& all = *_archive;
    qsizetype parts = 0;
    qsizetype repeats = 0;
    for (const CustomerOverview& customer : all) {
        parts += customer.parts.size();
        repeats += customer.repeatCount();
    }
    // The counts are always those of the whole archive, not of the filtered list.
    _header->setSubtitle(QStringList{
        count(all.size(), QStringLiteral("Kunde"), QStringLiteral("Kunden")),
        count(parts, QStringLiteral("Teil"), QStringLiteral("Teile")),
        count(repeats, QStringLiteral("Wiederholteil"), QStringLiteral("Wiederholteile"))}
                             .join(QStringLiteral(" · ")));
    if (all.isEmpty()) {
        _message->setColorRole(AppColorRole::textSecondary);
        _message->setText(QStringLiteral(
            "Noch keine Kunden. Sie entstehen automatisch, sobald Aufträge angelegt werden."));
        _body->setCurrentWidget(_message);
        // Removes a detail left over from a time when there were customers.
        showCustomer(std::nullopt);
        return;
    }
    QList<CustomerOverview> filtered;
    // Filtering keeps the archive's order, so the list needs no sorting here.
    for (const CustomerOverview& customer : all) {
        if (customer.matches(_search))
            filtered.append(customer);
    }
    _list->setCustomers(filtered);
    _body->setCurrentWidget(_content);
    // There is no detail beside the list here, so no row is marked and a detail from the wide
    // layout is removed.
    if (_compact) {
        _list->setSelectedId(std::nullopt);
        showCustomer(std::nullopt);
        return;
    }
    // The selected customer while it passes the filter, else the first one; the selection
    // itself stays, so clearing the search brings it back.
    std::optional<CustomerOverview> shown;
    for (const CustomerOverview& customer : filtered) {
        if (_selected && customer.customer.id == *_selected) {
            shown = customer;
            break;
        }
    }
    // With customers A, B and C and B selected, a search that leaves A and C shows A. Once the
    // search is cleared, B is found again because _selected was not touched.
    if (!shown && !filtered.isEmpty())
        shown = filtered.first();
    _list->setSelectedId(shown ? std::optional(shown->customer.id) : std::nullopt);
    showCustomer(shown);
}

// Keeps the detail widget while the customer stays the same and only gives it the new data, so an
// updated archive neither rebuilds it nor moves the scroll position.
void ArchivePage::showCustomer(const std::optional<CustomerOverview>& customer) {
    if (!customer) {
        if (_detail) {
            // takeWidget hands the holder over to the caller, so it has to be deleted here. The
            // detail is its child and goes with it, hence the pointer is cleared.
            delete _detailScroll->takeWidget();
            _detail = nullptr;
        }
        _side->setCurrentWidget(_nothing);
        return;
    }
    _side->setCurrentWidget(_detailScroll);
    if (_detail && _detail->customerId() == customer->customer.id) {
        _detail->setOverview(*customer);
        return;
    }
    // Another customer: the old detail goes (and keeps its pending notes), a new one is built.
    delete _detailScroll->takeWidget();
    // The scroll area gets a holder around the detail, which supplies the margins and owns the
    // detail through its layout.
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 8, 24);
    _detail = new CustomerDetail(_scope, *customer, true);
    column->addWidget(_detail);
    _detailScroll->setWidget(holder);
    // Another customer starts at the top, not at the position where the last one was left.
    _detailScroll->verticalScrollBar()->setValue(0);
}

void ArchivePage::applyLayout() {
    const bool compact = isCompact(this);
    const QMargins padding = pagePadding(this);
    layout()->setContentsMargins(padding);
    const bool changed = compact != _compact;
    // Stored before the refresh at the end, which reads it to decide whether a detail is shown.
    _compact = compact;
    if (compact) {
        // A minimum of 0 and the largest maximum undo the fixed width set by the wide layout; the
        // same goes for the list card.
        _searchField->setMinimumWidth(0);
        _searchField->setMaximumWidth(QWIDGETSIZE_MAX);
        _searchField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _listCard->setMinimumWidth(0);
        _listCard->setMaximumWidth(QWIDGETSIZE_MAX);
        _side->hide();
    } else {
        _searchField->setFixedWidth(320);
        _listCard->setFixedWidth(kListWidth);
        _side->show();
    }
    // Filtering on every resize step would be wasted work, as the content depends on the layout
    // only through _compact.
    if (changed)
        refresh();
}

void ArchivePage::openScreen(const QString& id) {
    CustomerScreen::push(this, _scope, id);
}

// Keeps the id and not the overview, so each refresh looks the customer up in the current archive.
CustomerScreen::CustomerScreen(Scope& scope, const QString& customerId, QWidget* parent)
    : QWidget(parent), _scope(scope), _id(customerId),
      _title(new AppText(QString(), TextStyle::titleLarge)), _scroll(new QScrollArea) {
    setObjectName(QStringLiteral("customerScreen"));
    setAutoFillBackground(true);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 8);
    barRow->setSpacing(8);
    auto* back = new AppButton(QStringLiteral("Zurück"), ButtonVariant::icon, kBackIcon);
    // The route is looked up at the click because the screen is built before push puts it into
    // one.
    connect(back, &QPushButton::clicked, this, [this] {
        if (OverlayRoute* route = OverlayRoute::of(this))
            route->requestClose();
    });
    _title->setElided(true);
    auto* rename = new AppButton(QStringLiteral("Namen ändern"), ButtonVariant::icon, icons::edit);
    _rename = rename;
    // There is no detail while the customer is not in the archive.
    connect(rename, &QPushButton::clicked, this, [this] {
        if (_detail)
            _detail->rename();
    });
    barRow->addWidget(back);
    barRow->addWidget(_title, 1);
    barRow->addWidget(rename);
    root->addWidget(bar);
    root->addWidget(new Divider);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(_scroll, 1);
    // Listening covers later changes; the direct call after it fills the screen the first time.
    scope.listen(archiveProvider, this, [this] { refresh(); });
    refresh();
}

QString CustomerScreen::title() const {
    return _title->text();
}

QWidget* CustomerScreen::renameButton() const {
    // Null while the button is hidden. Qt also counts it as not visible as long as the screen
    // itself is not shown.
    return _rename->isVisible() ? _rename : nullptr;
}

void CustomerScreen::refresh() {
    std::optional<CustomerOverview> customer;
    // An archive without a value is treated like one without this customer: the title is empty,
    // the rename button hidden and the detail removed.
    if (const auto* all = _scope.read(archiveProvider).valueOrNull()) {
        for (const CustomerOverview& c : *all) {
            if (c.customer.id == _id)
                customer = c;
        }
    }
    _title->setText(customer ? customer->customer.name : QString());
    _rename->setVisible(customer.has_value());
    if (!customer) {
        // The taken widget belongs to the caller and takes the detail along when deleted. A later
        // refresh that finds the customer again builds a new one.
        delete _scroll->takeWidget();
        _detail = nullptr;
        return;
    }
    // An existing detail is for this customer, as the id of the screen is set only at
    // construction, so new data is enough.
    if (_detail) {
        _detail->setOverview(*customer);
        return;
    }
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    QMargins padding = pagePaddingFor(ScreenSize::compact);
    padding.setTop(0);
    column->setContentsMargins(padding);
    column->addSpacing(8);
    _detail = new CustomerDetail(_scope, *customer, false);
    column->addWidget(_detail);
    _scroll->setWidget(holder);
}

// Opens the customer over the whole window that contains the context widget, not just over that
// widget. The returned future is the route's result.
QFuture<QVariant> CustomerScreen::push(QWidget* context, Scope& scope, const QString& customerId) {
    auto* screen = new CustomerScreen(scope, customerId);
    scope.attachTo(screen);
    auto* route = new FullScreenRoute(context->window(), screen);
    route->open();
    return route->result();
}

} // namespace tervix
