/*
 * Runs the invoice dialog of one order: it gathers the customer's other open orders, shows the
 * draft made from the chosen ones and hands it over by API, clipboard or CSV file. rebuild() is
 * the centre; it reads the providers again and replaces the content and then the buttons, so
 * changes of state are made first and shown by calling it. A hand-over sets _busy, works on copies
 * of draft and target, and ends in afterHandover(), failWith() or a notice about an unclear
 * outcome. Its continuations hang on the scope and not on the dialog, so they still run when the
 * dialog is gone and test their QPointer before touching it.
 */
#include "features/accounting/widgets/invoice_dialog.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/notice.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/data/accounting_service.h"
#include "features/accounting/data/invoice_file_export.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/orders/data/order_repository.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tervix {

namespace {

constexpr AppIcon kEuroIcon{0xea15};
constexpr AppIcon kHistoryIcon{0xe889};
constexpr AppIcon kSaveIcon{0xe161};
constexpr AppIcon kCopyIcon{0xe14d};
constexpr AppIcon kSendIcon{0xe163};
constexpr int kDialogWidth = 640;

// Begins with a space because unclearText() appends it to a finished sentence.
const QString kMarkedNot = QStringLiteral(" Die Aufträge wurden nicht auf „berechnet“ gesetzt.");

// Reads a provider of the scope; a scope without a database (a tool, another page's test)
// reads as an error instead of ending the program.
template <typename T>
AsyncValue<T> readAsync(Scope& scope, const Provider<AsyncValue<T>>& provider) {
    // With failures and missing databases both in the error state, callers need only ask hasData()
    // or hasError().
    try {
        return scope.read(provider);
    } catch (const std::exception& error) {
        return AsyncValue<T>::error(QString::fromUtf8(error.what()));
    }
}

// The pointer must hold an exception, as it does when taken inside a catch block. An
// AccountingException brings its own wording for the user; other exceptions get a general sentence
// in front of their what() text.
QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AccountingException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("Das hat nicht geklappt: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Das hat nicht geklappt.");
    }
}

// Sets the orders to invoiced one after another; the writes go on after the dialog closed.
QFuture<void> setAllInvoiced(std::shared_ptr<OrderRepository> repository, QStringList ids,
                             QObject* context) {
    // The end of the recursion, and also the answer for a caller with nothing to mark: a finished
    // future, so both cases continue alike.
    if (ids.isEmpty())
        return QtFuture::makeReadyFuture();
    // ids is this call's own copy and shrinks by one each time: for a and b the first call writes
    // a, the second, with only b left, writes b, and the third finds the list empty.
    const QString first = ids.takeFirst();
    // The continuation takes no future, so it is skipped when a write fails: later orders stay
    // untouched and the failure reaches the returned future. unwrap() turns the future of a future
    // into a plain one that ends with the last write.
    return onUi(repository->setStatus(first, OrderStatus::invoiced))
        .then(context,
              [repository, ids, context] { return setAllInvoiced(repository, ids, context); })
        .unwrap();
}

QString sameCustomerKey(const QString& text) {
    // Names count as equal apart from case and outer blanks: " Muster GmbH" matches "muster gmbh",
    // while a doubled blank inside the name still makes a difference.
    return text.trimmed().toLower();
}

QString quantityText(qint64 quantity) {
    return QString::number(quantity) + QStringLiteral(" Stück");
}

AppText* text(const QString& content, TextStyle style,
              std::optional<AppColorRole> role = std::nullopt) {
    auto* label = new AppText(content, style);
    label->setWordWrap(true);
    if (role)
        label->setColorRole(role);
    return label;
}

// A small turning ring in place of a button's icon while the hand-over runs.
class ProgressRing : public QWidget {
public:
    explicit ProgressRing(QWidget* parent) : QWidget(parent) {
        setFixedSize(18, 18);
        // The ring lies on top of the button; mouse events must pass through it to the button
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The timer is a child of the ring and ends with it, so a rebuild that drops the button
        // also stops the animation.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 60 ms make a full turn in 12 steps, or 720 ms.
            _angle = (_angle + 30) % 360;
            update();
        });
        timer->start(60);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::current().textMuted(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree and counter-clockwise, so the negated angle
        // turns the ring clockwise. 270 degrees leave a quarter open, which makes the turning
        // visible. The inset keeps the 2-pixel stroke inside the widget.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -_angle * 16, 270 * 16);
    }

private:
    int _angle = 0;
};

// One other order of the customer: its check box with the part name over a line of details.
class OrderCheckRow : public QWidget {
public:
    OrderCheckRow(const Order& order, bool checked, bool enabled, std::function<void(bool)> toggled)
        : _toggled(std::move(toggled)) {
        setObjectName(QStringLiteral("other-") + order.id);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(12);
        _box = new QCheckBox;
        // Set before the toggled signal is connected further down, so building a row never reports
        // a choice.
        _box->setChecked(checked);
        _box->setEnabled(enabled);
        _box->setAccessibleName(order.partName);
        row->addWidget(_box, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(text(order.partName, TextStyle::bodyMedium));
        QStringList details;
        // Quantity 3 reads "3 Stück × " with the unit price, or "3 Stück · ohne Preis"; a missing
        // price is named here because such a line adds nothing to the totals.
        details.append(order.unitPriceCents
                           ? quantityText(order.quantity) + QStringLiteral(" × ") +
                                 formatEuro(*order.unitPriceCents)
                           : quantityText(order.quantity) + QStringLiteral(" · ohne Preis"));
        details.append(orderStatusLabel(order.status));
        if (order.drawingNumber)
            details.append(QStringLiteral("Zeichnung ") + *order.drawingNumber);
        column->addWidget(text(details.join(QStringLiteral(" · ")), TextStyle::bodySmall,
                               AppColorRole::textSecondary));
        row->addLayout(column, 1);
        if (enabled)
            setCursor(Qt::PointingHandCursor);
        QObject::connect(_box, &QCheckBox::toggled, this, [this](bool on) {
            // Deferred: the handler rebuilds the dialog, which deletes this row.
            QTimer::singleShot(0, this, [this, on] { _toggled(on); });
        });
    }

protected:
    // Makes the whole row a target for the click, not just the small box. Toggling the box sends
    // the same signal as a direct click, so there is one path for both; a disabled row ignores it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (_box->isEnabled() && event->button() == Qt::LeftButton)
            _box->toggle();
    }

private:
    QCheckBox* _box;
    std::function<void(bool)> _toggled;
};

} // namespace

// Opens the dialog without blocking and returns a future that finishes when it closes, whether
// accepted or rejected. The dialog deletes itself on closing, so no caller needs to hold it. A
// null context is allowed and leaves the dialog without a parent window.
QFuture<void> InvoiceDialog::show(QWidget* context, Scope& scope, const Order& order) {
    auto* dialog = new InvoiceDialog(scope, order, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QPromise can only be moved; held by a shared pointer it lives in the slot's lambda as long
    // as the connection to the dialog does.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QObject::connect(dialog, &QDialog::finished, dialog, [promise] { promise->finish(); });
    dialog->open();
    return promise->future();
}

// Builds only the fixed frame: the title, the scroll area and the box for the buttons. What goes
// inside them is made by rebuild(), which therefore has to come after all three exist.
InvoiceDialog::InvoiceDialog(Scope& scope, const Order& order, QWidget* parent)
    : QDialog(parent), _scope(scope), _order(order) {
    setObjectName(QStringLiteral("invoiceDialog"));
    setModal(true);
    int width = kDialogWidth;
    if (parent && parent->window())
        width = std::min(kDialogWidth, std::max(320, parent->window()->width() - 32));
    // The width is fixed so that fitToContent() can work out the height of wrapped texts from it.
    setFixedWidth(width);

    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 20, 0, 16);
    _root->setSpacing(12);
    auto* title = new AppText(QString(), TextStyle::titleLarge);
    title->setObjectName(QStringLiteral("invoiceTitle"));
    title->setContentsMargins(24, 0, 24, 0);
    _title = title;
    _root->addWidget(title);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _root->addWidget(_scroll, 1);
    // The buttons wrap onto a second run on narrow windows, aligned to the end.
    auto* buttonBox = new QWidget;
    _buttons = new FlowLayout(buttonBox, 8, 8, Qt::AlignRight);
    _buttons->setContentsMargins(24, 0, 24, 0);
    _root->addWidget(buttonBox);
    // New buttons count only once they show, a pass after they were added.
    buttonBox->installEventFilter(this);

    // A change to the settings, the exports or the orders redraws the dialog. The first rebuild
    // may find some of them still loading; these calls complete it later.
    _scope.listen(accountingSettingsProvider, this, [this] { rebuild(); });
    _scope.listen(invoiceExportsProvider, this, [this] { rebuild(); });
    _scope.listen(ordersProvider, this, [this] { rebuild(); });
    rebuild();
}

InvoiceDialog::~InvoiceDialog() = default;

// None while the settings load and when they failed to load. The actions ask here again instead of
// relying on what the last rebuild showed.
std::optional<AccountingSettings> InvoiceDialog::settings() const {
    const AsyncValue<AccountingSettings> value = readAsync(_scope, accountingSettingsProvider);
    if (const AccountingSettings* loaded = value.valueOrNull())
        return *loaded;
    return std::nullopt;
}

bool InvoiceDialog::canHandOver(const AccountingSettings& settings) const {
    // A target without an API needs nothing more; one with an API also needs a stored key.
    return settings.target && (!accountingTargetHasApi(*settings.target) || settings.hasKey);
}

QList<Order> InvoiceDialog::invoiceOrders() const {
    // The dialog's own order always comes first, because the draft takes its customer from the
    // first order. The others follow in the order of _others, whatever the order in which they
    // were ticked.
    QList<Order> orders{_order};
    if (_others) {
        for (const Order& other : *_others) {
            if (_selected.contains(other.id))
                orders.append(other);
        }
    }
    return orders;
}

std::optional<QString> InvoiceDialog::unclearText() const {
    // An outcome from this dialog's own attempt goes before the loaded records, which were read
    // when the dialog opened.
    if (_unclearNow)
        return *_unclearNow + kMarkedNot;
    // Only orders on the present invoice count, so unticking the affected order lifts the notice
    // and frees the send button again. The first hit decides; further ones are not listed.
    for (const Order& order : invoiceOrders()) {
        const auto it = _unclear.constFind(order.id);
        if (it != _unclear.constEnd())
            return AccountingService::unclearNotice(*it, _order.customer,
                                                    _scope.read(clockProvider)());
    }
    return std::nullopt;
}

// Fixes the list of the customer's other orders once for the life of the dialog. Until both the
// orders and the exports are loaded it leaves _others unset, and each rebuild tries again; after
// that, the rows and the user's ticks are not disturbed by later changes to the orders.
void InvoiceDialog::pickOthers() {
    const AsyncValue<QList<Order>> orders = readAsync(_scope, ordersProvider);
    const AsyncValue<InvoiceExportMap> exports = readAsync(_scope, invoiceExportsProvider);
    if (!orders.hasData() || !exports.hasData())
        return;
    QList<Order> others;
    for (const Order& order : orders.value()) {
        // Leaves out the dialog's own order, those already invoiced and those with a recorded
        // hand-over, which could otherwise be invoiced twice.
        if (order.id == _order.id || order.status == OrderStatus::invoiced ||
            exports.value().contains(order.id))
            continue;
        // With a customer id on the dialog's order only an equal id counts, even if the names
        // match. The name decides only when this order has no id.
        const bool sameCustomer =
            _order.customerId ? order.customerId == _order.customerId
                              : sameCustomerKey(order.customer) == sameCustomerKey(_order.customer);
        if (sameCustomer)
            others.append(order);
    }
    const std::optional<QString> mail = _order.sourceMailId;
    // Orders from the same mail come first, older before newer within each group. With a mail M,
    // an order of M from Tuesday stands before another order from Monday. Without a source mail
    // both flags are false and only the date decides; equal dates keep the order of the list.
    std::stable_sort(others.begin(), others.end(), [&mail](const Order& a, const Order& b) {
        const bool aMail = mail && a.sourceMailId == mail;
        const bool bMail = mail && b.sourceMailId == mail;
        if (aMail != bMail)
            return aMail;
        return a.createdAt < b.createdAt;
    });
    // Orders that came in with the same mail are ticked from the start; the rest are only offered.
    for (const Order& order : others) {
        if (mail && order.sourceMailId == mail)
            _selected.insert(order.id);
    }
    // Must be set before loadUnclear(), which goes through *_others without a check.
    _others = others;
    loadUnclear();
}

void InvoiceDialog::loadUnclear() {
    // Asks for all offered orders, ticked or not, so that ticking one later finds its record
    // already loaded.
    QStringList ids{_order.id};
    for (const Order& order : *_others)
        ids.append(order.id);
    try {
        QPointer<InvoiceDialog> self(this);
        // Bound to the dialog, so a late answer is dropped once the dialog is destroyed.
        onUi(_scope.read(accountingServiceProvider)->unclearHandovers(ids))
            .then(this, [self](QFuture<UnclearHandoverMap> loaded) {
                UnclearHandoverMap unclear;
                try {
                    unclear = loaded.result();
                } catch (...) {
                    // Without the record the service still refuses an unclear repeat.
                    return;
                }
                // Queued: a quick answer arrives while the dialog is still being built. The
                // record is taken over in the same step as the rebuild, so the dialog never
                // knows of an unclear hand-over while its buttons still offer a plain send.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, unclear = std::move(unclear)] {
                        self->_unclear = unclear;
                        self->rebuild();
                    },
                    Qt::QueuedConnection);
            });
    } catch (const std::exception&) {
    }
}

void InvoiceDialog::setSelected(const QString& id, bool selected) {
    // A row reports its toggle one event-loop pass late, so it can arrive after a hand-over has
    // begun. The set of orders must not change then, since afterHandover() reads it to decide
    // which ones to mark.
    if (isFinal() || _busy)
        return;
    if (selected)
        _selected.insert(id);
    else
        _selected.remove(id);
    rebuild();
}

void InvoiceDialog::setMark(bool mark) {
    // An unchanged value returns at once and spares a rebuild.
    if (isFinal() || _mark == mark)
        return;
    _mark = mark;
    rebuild();
}

// Replaces the content and the buttons for the present state. The order is fixed: pickOthers()
// supplies the orders, buildContent() makes _draft from them, and buildButtons() then enables its
// actions by that draft. It can be called at any time, also from a control that it is about to
// replace.
void InvoiceDialog::rebuild() {
    if (!_others)
        pickOthers();
    const AsyncValue<AccountingSettings> loaded = readAsync(_scope, accountingSettingsProvider);
    const std::optional<AccountingSettings> current =
        loaded.hasData() ? std::optional(loaded.value()) : std::nullopt;

    const bool api = current && current->target && accountingTargetHasApi(*current->target);
    const QString title =
        api ? QStringLiteral("Rechnungsentwurf anlegen") : QStringLiteral("Rechnungsdaten");
    // The heading stays empty while the settings load, since only the target tells which of the
    // two titles applies.
    static_cast<AppText*>(_title)->setText(current || loaded.hasError() ? title : QString());
    setWindowTitle(title);

    // Exchanging the content would lose the scroll position, for instance after each tick in a
    // long list; it is put back below.
    const int position = _scroll->verticalScrollBar()->value();
    QWidget* content = nullptr;
    if (current) {
        content = buildContent(*current);
    } else {
        content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(24, 0, 24, 0);
        if (loaded.hasError())
            column->addWidget(new Notice(AppColorRole::danger, icons::errorOutline,
                                         QStringLiteral("Die Einstellungen zum Rechnungsprogramm "
                                                        "ließen sich nicht laden: ") +
                                             loaded.errorMessage()));
        column->addStretch(1);
    }
    // The content then lets the dialog's own background show through, as the viewport does.
    content->setAutoFillBackground(false);
    // The old content goes later: a rebuild may start from a click inside it.
    if (QWidget* old = _scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    _scroll->setWidget(content);
    // Wrapped texts know their height only once they show and their fonts are polished: the
    // size follows every later layout pass of the content.
    content->installEventFilter(this);
    // Sizes the scroll area before the position is restored, as a scroll bar limits a value to its
    // present range. The second call at the end takes in the height of the new buttons.
    fitToContent();
    _scroll->verticalScrollBar()->setValue(position);
    // A failed load leaves only the way out.
    buildButtons(current
                     ? current
                     : (loaded.hasError() ? std::optional(AccountingSettings{}) : std::nullopt));
    fitToContent();
}

bool InvoiceDialog::eventFilter(QObject* watched, QEvent* event) {
    // Reacts only to the content now shown and to the button box. Replaced content keeps its
    // filter until it is deleted but no longer matches. The event is passed on in any case, so the
    // layouts still do their own work.
    if (event->type() == QEvent::LayoutRequest &&
        (watched == _scroll->widget() || watched == _buttons->parentWidget()))
        fitToContent();
    return QDialog::eventFilter(watched, event);
}

// Sets the heights of the scroll area and of the dialog from the present content. It runs again on
// every layout request, and so it compares before each change: a pass that finds the sizes right
// sets nothing and causes no further requests.
void InvoiceDialog::fitToContent() {
    QWidget* content = _scroll->widget();
    if (content == nullptr)
        return;
    // The height the content takes at the dialog's width (wrapped texts included).
    const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width())
                                                    : content->sizeHint().height();
    // The content may take the window's height less 200, at least 240, or 600 without a window: a
    // window 900 high allows 700, one 400 high gives 200 and is raised to 240. Taller content
    // scrolls.
    const int screen =
        parentWidget() && parentWidget()->window() ? parentWidget()->window()->height() - 200 : 600;
    const int visible = std::clamp(wanted, 40, std::max(240, screen));
    // Fixed, not only a minimum: Qt's hint for a scroll area is its content's unwrapped height,
    // which left an empty band above the buttons.
    if (_scroll->minimumHeight() != visible || _scroll->maximumHeight() != visible)
        _scroll->setFixedHeight(visible);
    // A top-level window does not ask its layout for the height at its width: wrapped buttons
    // and texts would overlap.
    _root->invalidate();
    const int total = _root->hasHeightForWidth() ? _root->totalHeightForWidth(width())
                                                 : _root->totalSizeHint().height();
    // Kept from before the change, because raising the minimum height can already enlarge the
    // dialog and the comparison with total would then no longer show it.
    const int was = height();
    if (minimumHeight() != total)
        setMinimumHeight(total);
    if (height() != total)
        resize(width(), total);
    // Qt centres a dialog over its window only as it first shows; grown after that (the
    // customer's other orders arrive later), it hung below the window, on a small screen with
    // its buttons beyond the screen's edge.
    if (height() != was && isVisible())
        keepCentredOverWindow();
}

void InvoiceDialog::keepCentredOverWindow() {
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (over == nullptr)
        return;
    // The frame includes the title bar, which has to stay on the screen as well.
    QRect frame = frameGeometry();
    frame.moveCenter(over->frameGeometry().center());
    if (const QScreen* screen = over->screen()) {
        const QRect room = screen->availableGeometry();
        // Shifts the frame without resizing it: from 550 to 1249 on a screen ending at 1079, it
        // moves up to 380 to 1079. The top is corrected last, so with a dialog taller than the
        // screen the title stays in view and the lower part runs over.
        frame.moveBottom(std::min(frame.bottom(), room.bottom()));
        frame.moveTop(std::max(frame.top(), room.top()));
    }
    // For a window, move() takes the corner of the frame, not that of the area inside it.
    move(frame.topLeft());
}

// Builds the scrolled part from top to bottom and, as a side effect, sets _draft for the present
// orders and tax mode. The buttons and the hand-over actions rely on that draft. The returned
// widget has no parent; rebuild() gives it to the scroll area.
QWidget* InvoiceDialog::buildContent(const AccountingSettings& s) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 4, 24, 8);
    column->setSpacing(12);
    // One time for the whole pass, so the dates of the draft and the wording of the time stamps
    // agree.
    const QDateTime now = _scope.read(clockProvider)();
    const std::optional<QString> label =
        s.target ? std::optional(accountingTargetLabel(*s.target)) : std::nullopt;

    // 1. What is missing before anything can be handed over.
    if (!s.target) {
        column->addWidget(new Notice(
            AppColorRole::info, icons::settings,
            QStringLiteral("Bitte zuerst unter Einstellungen › Rechnungsprogramm auswählen, wohin "
                           "Rechnungen übergeben werden.")));
    } else if (accountingTargetHasApi(*s.target) && !s.hasKey) {
        column->addWidget(new Notice(AppColorRole::info, icons::settings,
                                     QStringLiteral("Für ") + *label +
                                         QStringLiteral(" ist noch kein API-Schlüssel hinterlegt "
                                                        "(Einstellungen › Rechnungsprogramm).")));
    }

    std::optional<QString> draftError;
    try {
        // Made afresh on each rebuild, so it follows the ticks and the tax mode. Amounts too large
        // for the draft end in the catch: the old draft is dropped, its error is shown in place of
        // the totals, and the hand-over buttons stay disabled.
        _draft = InvoiceDraft::fromOrders(invoiceOrders(), now, s.taxMode);
    } catch (const AccountingException& e) {
        _draft.reset();
        draftError = e.message();
    }

    // 2., 3. The customer and the dialog's own order.
    auto* customer = text(_draft ? _draft->customer() : _order.customer, TextStyle::titleMedium);
    customer->setObjectName(QStringLiteral("invoiceCustomer"));
    column->addWidget(customer);
    // Taken from the order itself and not from the draft, so the order is still shown when no
    // draft could be made.
    const InvoiceLine first = InvoiceLine::fromOrder(_order);
    auto* firstBox = new QVBoxLayout;
    firstBox->setSpacing(2);
    firstBox->addWidget(text(first.name, TextStyle::bodyLarge));
    if (!first.description.isEmpty())
        firstBox->addWidget(
            text(first.description, TextStyle::bodySmall, AppColorRole::textSecondary));
    QString amount = quantityText(first.quantity) + QStringLiteral(" · ohne Preis");
    if (first.unitPriceCents) {
        // This line does not come from a checked draft, so its total can be too large and throw;
        // then only quantity and price are shown. Normally 3 pieces at 1250 cents give 3750 cents
        // net.
        try {
            amount = quantityText(first.quantity) + QStringLiteral(" × ") +
                     formatEuro(*first.unitPriceCents) + QStringLiteral(" = ") +
                     formatEuro(*first.totalCents()) + QStringLiteral(" netto");
        } catch (const AccountingException&) {
            amount = quantityText(first.quantity) + QStringLiteral(" × ") +
                     formatEuro(*first.unitPriceCents);
        }
    }
    firstBox->addWidget(text(amount, TextStyle::bodyMedium));
    column->addLayout(firstBox);

    // 4. The customer's other orders.
    if (_others && !_others->isEmpty()) {
        auto* heading = new QHBoxLayout;
        heading->setContentsMargins(0, 8, 0, 0);
        heading->setSpacing(0);
        // As tall with as without the select-all button, so the list does not jump.
        auto* strut = new QWidget;
        strut->setFixedSize(0, 36);
        heading->addWidget(strut);
        heading->addWidget(text(QStringLiteral("Mit auf diese Rechnung"), TextStyle::titleSmall),
                           1);
        // With a single other order its own check box does the same, so the button appears from
        // two on.
        if (!isFinal() && _others->size() >= 2) {
            // Decides both the label and the action: with every order ticked the button clears
            // them, with even one missing it ticks them all.
            const bool all =
                std::all_of(_others->cbegin(), _others->cend(),
                            [this](const Order& o) { return _selected.contains(o.id); });
            auto* toggle =
                new AppButton(all ? QStringLiteral("Keine") : QStringLiteral("Alle auswählen"),
                              ButtonVariant::text);
            toggle->setObjectName(QStringLiteral("selectAll"));
            toggle->setEnabled(!_busy);
            connect(toggle, &QPushButton::clicked, this, [this, all] {
                if (all)
                    _selected.clear();
                else
                    for (const Order& o : *_others)
                        _selected.insert(o.id);
                // Deferred until the click has been dealt with, because the rebuild replaces the
                // button that sent it.
                QTimer::singleShot(0, this, [this] { rebuild(); });
            });
            heading->addWidget(toggle);
        }
        column->addLayout(heading);
        column->addWidget(text(QStringLiteral("Weitere offene Aufträge von ") +
                                   (_draft ? _draft->customer() : _order.customer),
                               TextStyle::bodySmall, AppColorRole::textMuted));
        for (const Order& other : *_others) {
            const QString id = other.id;
            column->addWidget(new OrderCheckRow(other, _selected.contains(id), !isFinal() && !_busy,
                                                [this, id](bool on) { setSelected(id, on); }));
        }
    }

    // 5., 6. The totals.
    if (_draft) {
        auto* totals = new QVBoxLayout;
        totals->setSpacing(2);
        totals->setContentsMargins(0, 4, 0, 0);
        const qint64 net = _draft->netCents();
        // A single line already shows its net amount above; the sum appears only from two
        // positions on.
        if (_draft->lines().size() > 1)
            totals->addWidget(text(QString::number(_draft->lines().size()) +
                                       QStringLiteral(" Positionen · ") + formatEuro(net) +
                                       QStringLiteral(" netto"),
                                   TextStyle::bodyMedium));
        // At 19 percent, a net sum of 10000 cents shows 1900 tax and 11900 gross. The addition
        // cannot overflow, since the draft was only made after its gross sum had been checked.
        auto* tax =
            text(s.taxMode == TaxMode::smallBusiness
                     ? QStringLiteral("Kleinunternehmer – keine Umsatzsteuer")
                     : QStringLiteral("zzgl. ") + QString::number(taxModePercent(s.taxMode)) +
                           QStringLiteral(" % USt ") + formatEuro(_draft->taxCents()) +
                           QStringLiteral(" = ") + formatEuro(net + _draft->taxCents()) +
                           QStringLiteral(" brutto"),
                 TextStyle::bodySmall, AppColorRole::textSecondary);
        tax->setObjectName(QStringLiteral("taxLine"));
        totals->addWidget(tax);
        column->addLayout(totals);

        // 7. Lines without a price.
        const qsizetype missing =
            std::count_if(_draft->lines().cbegin(), _draft->lines().cend(),
                          [](const InvoiceLine& line) { return !line.unitPriceCents; });
        // Lines without a price count as 0 in the sums above, so the user is told that these are
        // incomplete. The hand-over stays possible.
        if (missing > 0) {
            const QString ending = QStringLiteral(" den Preis bitte im Rechnungsprogramm ergänzen "
                                                  "oder vorher im Auftrag eintragen.");
            QString warning;
            // With several lines the warning says how many lack a price, in the singular for one;
            // with a single line it speaks of the order itself.
            if (_draft->lines().size() > 1)
                warning = (missing == 1
                               ? QStringLiteral("Eine Position hat")
                               : QString::number(missing) + QStringLiteral(" Positionen haben")) +
                          QStringLiteral(" keinen Preis. Sie kommen mit 0 € an –") + ending;
            else
                warning = QStringLiteral("Dieser Auftrag hat keinen Preis. Der Entwurf kommt mit "
                                         "0 € an –") +
                          ending;
            column->addWidget(new Notice(AppColorRole::warning, kEuroIcon, warning));
        }
    } else if (draftError) {
        column->addWidget(new Notice(AppColorRole::danger, icons::errorOutline, *draftError));
    }

    // 8. An earlier hand-over of this order.
    const AsyncValue<InvoiceExportMap> exports = readAsync(_scope, invoiceExportsProvider);
    // Only a warning, the buttons stay usable. It looks at the dialog's own order alone, because
    // pickOthers() has already left out others with a recorded hand-over.
    if (!isFinal() && exports.hasData() && exports.value().contains(_order.id)) {
        const InvoiceExport earlier = exports.value().value(_order.id);
        column->addWidget(new Notice(
            AppColorRole::warning, kHistoryIcon,
            QStringLiteral("Dieser Auftrag wurde schon am ") +
                formatTimestamp(earlier.createdAt, now) + QStringLiteral(" an ") +
                (earlier.target ? accountingTargetLabel(*earlier.target)
                                : QStringLiteral("ein Rechnungsprogramm")) +
                QStringLiteral(" übergeben. Nochmal übergeben erzeugt eine zweite Rechnung.")));
    }

    // The unclear outcome of an earlier hand-over of these orders.
    if (!isFinal()) {
        if (const std::optional<QString> unclear = unclearText()) {
            QList<QWidget*> actions;
            // The two answers need an API target with a key and a draft, as both end in a record
            // or a new transfer. Without these, or while one of them runs, the notice stands
            // without buttons.
            if (s.target && accountingTargetHasApi(*s.target) && s.hasKey && _draft && !_busy) {
                auto* found =
                    new AppButton(QStringLiteral("Entwurf ist dort"), ButtonVariant::text);
                found->setObjectName(QStringLiteral("unclearFound"));
                // The draft is there: only the record is made up for, nothing is sent.
                connect(found, &QPushButton::clicked, this, [this] { recordAsHandedOver(); });
                auto* again = new AppButton(QStringLiteral("Entwurf fehlt – neu anlegen"),
                                            ButtonVariant::outlined);
                again->setObjectName(QStringLiteral("unclearRetry"));
                // The draft is missing: sends again and tells the service that the unclear outcome
                // has been looked into.
                connect(again, &QPushButton::clicked, this, [this] { sendToApi(true); });
                actions = {found, again};
            }
            auto* notice =
                new Notice(AppColorRole::warning, icons::warningAmber, *unclear, actions);
            notice->setObjectName(QStringLiteral("unclearNotice"));
            column->addWidget(notice);
        }
    }

    // 9. Set the orders to invoiced afterwards.
    if (!isFinal() && canHandOver(s)) {
        auto* mark = new QCheckBox(_draft && _draft->lines().size() > 1
                                       ? QStringLiteral("Aufträge danach auf „berechnet“ setzen")
                                       : QStringLiteral("Auftrag danach auf „berechnet“ setzen"));
        mark->setObjectName(QStringLiteral("markInvoiced"));
        mark->setFont(textFont(TextStyle::bodyMedium));
        mark->setChecked(_mark);
        mark->setEnabled(!_busy);
        // Sets the flag without a rebuild, since nothing else on display depends on it;
        // afterHandover() reads it later.
        connect(mark, &QCheckBox::toggled, this, [this](bool on) { _mark = on; });
        column->addWidget(mark);
    }

    // 10., 11. The outcome.
    if (_error) {
        auto* notice = new Notice(AppColorRole::danger, icons::errorOutline, *_error);
        notice->setObjectName(QStringLiteral("errorNotice"));
        column->addWidget(notice);
    }
    if (_done) {
        auto* notice = new Notice(AppColorRole::success, icons::checkCircle, *_done);
        notice->setObjectName(QStringLiteral("doneNotice"));
        column->addWidget(notice);
    }
    column->addStretch(1);
    return content;
}

// Replaces the buttons to suit the state: none while the settings load, one to finish once the
// dialog is final, one to close when nothing can be handed over, otherwise cancel with the actions
// of the target. It reads _draft and so has to follow buildContent().
void InvoiceDialog::buildButtons(const std::optional<AccountingSettings>& s) {
    while (QLayoutItem* item = _buttons->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // One of these buttons may be the sender of the running click, so it is deleted later.
            // Hiding it and taking it out of the box makes it vanish at once.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const auto add = [this](AppButton* button, const QString& name) {
        button->setObjectName(name);
        _buttons->addWidget(button);
        return button;
    };
    if (!s)
        return;
    if (isFinal()) {
        auto* done = add(new AppButton(QStringLiteral("Fertig"), ButtonVariant::filled), "finish");
        connect(done, &QPushButton::clicked, this, &QDialog::accept);
        // Return then closes the finished dialog.
        done->setDefault(true);
        return;
    }
    if (!canHandOver(*s)) {
        auto* close = add(new AppButton(QStringLiteral("Schließen"), ButtonVariant::text), "close");
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        return;
    }
    const AccountingTarget target = *s->target;
    auto* cancel = add(new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text), "cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    if (!accountingTargetHasApi(target)) {
        auto* save = add(new AppButton(QStringLiteral("Als CSV speichern …"),
                                       ButtonVariant::outlined, kSaveIcon),
                         "saveCsv");
        connect(save, &QPushButton::clicked, this, [this] { saveCsv(); });
        auto* copy = add(new AppButton(QStringLiteral("In Zwischenablage kopieren"),
                                       ButtonVariant::filled, kCopyIcon),
                         "copy");
        connect(copy, &QPushButton::clicked, this, [this] { copyToClipboard(); });
        // Without a draft, as when an amount is too large, there is nothing to save or copy; the
        // error notice above tells why.
        save->setEnabled(_draft.has_value());
        copy->setEnabled(_draft.has_value());
        return;
    }
    // Matches reject(), which ignores every attempt to close while a hand-over runs.
    cancel->setEnabled(!_busy);
    auto* send = add(new AppButton(QStringLiteral("Entwurf in ") + accountingTargetLabel(target) +
                                       QStringLiteral(" anlegen"),
                                   ButtonVariant::filled, _busy ? icons::none : kSendIcon),
                     "send");
    // An open unclear outcome blocks the plain send, as it could create a second draft. The way on
    // leads through the two buttons of the notice.
    send->setEnabled(!_busy && _draft.has_value() && !unclearText());
    connect(send, &QPushButton::clicked, this, [this] { sendToApi(false); });
    if (_busy) {
        auto* ring = new ProgressRing(send);
        // Centred by the size hint because the button has not been laid out yet: a hint of 40 puts
        // the 18-pixel ring at 11. As a child of the button it goes away with it.
        ring->move(14, (send->sizeHint().height() - ring->height()) / 2);
        // The leading blanks keep the label clear of the ring, which stands where the icon was.
        send->setText(QStringLiteral("      ") + send->text());
    }
}

// Sends the draft to the API of the chosen program and sorts the outcome into success, unclear or
// failed. afterUnclear is true only from the button that confirms that the earlier draft is
// missing. The state is checked again here, since the settings can have changed after the button
// was built.
void InvoiceDialog::sendToApi(bool afterUnclear) {
    const std::optional<AccountingSettings> s = settings();
    if (_busy || isFinal() || !s || !s->target || !accountingTargetHasApi(*s->target) || !_draft)
        return;
    const AccountingTarget target = *s->target;
    // A copy, because the rebuild below makes _draft anew; what is sent and what the closing text
    // names stay the same.
    const InvoiceDraft draft = *_draft;
    const QString label = accountingTargetLabel(target);
    // Set before the rebuild, which then locks the rows, the check box and the buttons and shows
    // the ring.
    _busy = true;
    _error.reset();
    rebuild();
    QPointer<InvoiceDialog> self(this);
    std::shared_ptr<AccountingService> service;
    QFuture<TransferResult> transfer;
    // A service that cannot be fetched or throws at once gives a failed future, so the one
    // continuation below handles it and _busy does not stay set.
    try {
        service = _scope.read(accountingServiceProvider);
        transfer = service->transfer(draft, target, afterUnclear);
    } catch (...) {
        transfer = QtFuture::makeExceptionalFuture<TransferResult>(std::current_exception());
    }
    onUi(transfer).then(&_scope, [self, draft, label](QFuture<TransferResult> done) {
        try {
            // result() does not wait here; it returns the outcome or rethrows the failure of the
            // transfer into the catches below.
            const TransferResult result = done.result();
            QString text = QStringLiteral("Der Rechnungsentwurf ist in ") + label +
                           QStringLiteral(" angelegt. Bitte dort prüfen und festschreiben.");
            if (result.contactCreated)
                text += QStringLiteral("\n\n„") + draft.customer().trimmed() +
                        QStringLiteral("“ war in ") + label +
                        QStringLiteral(" noch nicht angelegt und wurde neu erstellt – bitte dort "
                                       "die Adresse ergänzen.");
            if (self) {
                // The outcome is now known, so the earlier unclear records no longer apply to this
                // dialog.
                self->_unclearNow.reset();
                self->_unclear.clear();
                self->afterHandover(text);
            }
        } catch (const AccountingUnclearException& unclear) {
            if (self) {
                // Neither success nor failure: the dialog becomes usable again, but through
                // unclearText() the plain send stays blocked until the user says whether the draft
                // arrived. The catch stands before the general one, which would show an ordinary
                // error and leave sending open.
                self->_busy = false;
                self->_unclearNow = unclear.message();
                self->rebuild();
            }
        } catch (...) {
            if (self)
                self->failWith(std::current_exception());
        }
    });
}

// Releases the dialog and shows the failure. The selection is kept, so the user can try again at
// once; the next API send clears the error.
void InvoiceDialog::failWith(std::exception_ptr failure) {
    _busy = false;
    _error = failureText(failure);
    rebuild();
}

void InvoiceDialog::copyToClipboard() {
    const std::optional<AccountingSettings> s = settings();
    if (_busy || isFinal() || !s || !s->target || !_draft)
        return;
    const AccountingTarget target = *s->target;
    const InvoiceDraft draft = *_draft;
    // Filled before anything is recorded, so the success text, which tells the user to paste, only
    // appears once the data is there.
    QGuiApplication::clipboard()->setText(InvoiceFileExport::clipboardText(draft));
    _busy = true;
    QPointer<InvoiceDialog> self(this);
    const QString text = QStringLiteral("Die Rechnungsdaten sind in der Zwischenablage. In ") +
                         accountingTargetLabel(target) + QStringLiteral(" mit Strg+V einfügen.");
    recordThenFinish(_scope, self, draft, target, text);
}

void InvoiceDialog::recordThenFinish(Scope& scope, QPointer<InvoiceDialog> self,
                                     const InvoiceDraft& draft, AccountingTarget target,
                                     const QString& text) {
    // Works on the scope and a guarded pointer instead of members, so the export is recorded even
    // if the dialog is gone by then; only the display is skipped in that case.
    onUi(scope.read(accountingServiceProvider)->recordExport(draft, target))
        .then(&scope, [self, text](QFuture<void> recorded) {
            try {
                // Already finished, so this only rethrows a failure of the recording.
                // afterHandover() is thus reached only with the hand-over on record.
                recorded.waitForFinished();
                if (self)
                    self->afterHandover(text);
            } catch (...) {
                if (self)
                    self->failWith(std::current_exception());
            }
        });
}

// Asks for a file name and writes the CSV file, then records the export. There are three ends: an
// error, a cancelled file dialog without a path, and a saved file; only the last one is recorded.
void InvoiceDialog::saveCsv() {
    const std::optional<AccountingSettings> s = settings();
    if (_busy || isFinal() || !s || !s->target || !_draft)
        return;
    const AccountingTarget target = *s->target;
    // The file dialog can stay open for long while rebuilds go on; the copy makes sure that the
    // record describes the draft that was written.
    const InvoiceDraft draft = *_draft;
    _busy = true;
    QPointer<InvoiceDialog> self(this);
    // Passed on as a pointer of its own because the continuation cannot reach the scope through a
    // dialog that may be gone.
    Scope* scope = &_scope;
    onUi(_scope.read(attachmentPlatformProvider)
             ->saveFile(InvoiceFileExport::fileName(draft), InvoiceFileExport::csv(draft), this))
        .then(&_scope, [self, scope, draft, target](QFuture<std::optional<QString>> saved) {
            std::optional<QString> path;
            try {
                path = saved.result();
            } catch (...) {
                if (self)
                    self->failWith(std::current_exception());
                return;
            }
            if (!path) {
                // Cancelled: nothing happened, the dialog stays as it was.
                if (self)
                    self->_busy = false;
                return;
            }
            const QString text = QStringLiteral("Gespeichert als ") + *path;
            // Not tied to self: the file exists, so the export is recorded in any case.
            recordThenFinish(*scope, self, draft, target, text);
        });
}

// Answers an unclear outcome with "the draft is there". It records the export as a successful
// transfer would have it, without calling the API, and goes on to the same ending.
void InvoiceDialog::recordAsHandedOver() {
    const std::optional<AccountingSettings> s = settings();
    if (_busy || isFinal() || !s || !s->target || !_draft)
        return;
    const AccountingTarget target = *s->target;
    const QString text = QStringLiteral("Als übergeben vermerkt. Bitte den Entwurf in ") +
                         accountingTargetLabel(target) +
                         QStringLiteral(" prüfen und festschreiben.");
    _busy = true;
    rebuild();
    QPointer<InvoiceDialog> self(this);
    onUi(_scope.read(accountingServiceProvider)->recordExport(*_draft, target))
        .then(&_scope, [self, text](QFuture<void> recorded) {
            try {
                recorded.waitForFinished();
                if (self) {
                    // Cleared only after the record was written; if that fails, the notice and its
                    // two choices remain.
                    self->_unclearNow.reset();
                    self->_unclear.clear();
                    self->afterHandover(text);
                }
            } catch (...) {
                if (self)
                    self->failWith(std::current_exception());
            }
        });
}

// The common end of every successful hand-over: sets the orders to invoiced if wished, then shows
// the closing text. _busy is still set on entry and stays so until the writes are done, so the
// dialog cannot be closed or used in between.
void InvoiceDialog::afterHandover(const QString& text) {
    QStringList toMark;
    if (_mark) {
        for (const Order& order : invoiceOrders()) {
            // Orders that already have the status are not written again. If none remain or the
            // check box is off, the empty list gives a finished future and the dialog goes on
            // directly.
            if (order.status != OrderStatus::invoiced)
                toMark.append(order.id);
        }
    }
    QPointer<InvoiceDialog> self(this);
    // The scope is the context, not the dialog, so the chain of writes is not broken off when the
    // dialog is destroyed.
    onUi(setAllInvoiced(_scope.read(orderRepositoryProvider), toMark, &_scope))
        .then(&_scope, [self, text](QFuture<void> written) {
            if (!self)
                return;
            self->_busy = false;
            // Set before the outcome of the writes is looked at, because the hand-over itself has
            // succeeded either way.
            self->_done = text;
            try {
                written.waitForFinished();
            } catch (const std::exception& e) {
                // The hand-over is recorded; only the status is missing.
                self->_error =
                    QStringLiteral("Die Aufträge ließen sich nicht auf „berechnet“ setzen: ") +
                    QString::fromUtf8(e.what());
            }
            self->rebuild();
        });
}

void InvoiceDialog::reject() {
    // Escape and the window's close button also come through here, so during a hand-over the
    // dialog stays open until the outcome can be shown.
    if (_busy)
        return;
    QDialog::reject();
}

} // namespace tervix
