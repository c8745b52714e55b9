/*
 * Shows one customer from a CustomerOverview, a snapshot that CustomerDetail copies and replaces
 * as a whole in setOverview(). The constructor builds the fixed widgets once, then refresh() fills
 * the texts and rebuildParts() makes one PartListRow per part; a later state goes through the same
 * two methods, the second only if the parts differ. A row's layout is fixed at construction, so
 * crossing the stacking width replaces the rows instead of rearranging them. Each row counts its
 * files from the shared attachment feed and follows its changes. A click travels from the row's
 * opened signal to openPart(), then to the part panel and, on request, to the order editor.
 */
#include "features/archive/widgets/customer_detail.h"

#include "core/formatting.h"
#include "core/object_continuation.h"
#include "design/app_colors.h"
#include "design/layout.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/flow_layout.h"
#include "features/archive/archive_providers.h"
#include "features/archive/data/archive_repository.h"
#include "features/archive/widgets/archive_ui.h"
#include "features/archive/widgets/customer_contact_section.h"
#include "features/archive/widgets/customer_dialogs.h"
#include "features/archive/widgets/notes_field.h"
#include "features/archive/widgets/part_panel.h"
#include "features/attachments/data/file_vault.h"
#include "features/orders/widgets/order_actions.h"
#include "features/orders/widgets/order_status_style.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tervix {

namespace {

// Below this width of the detail the part rows stack name, badges and the last order: side by
// side they need about this much, and a row that cannot give way widens the detail past the page.
constexpr int kRowsSideBySideWidth = 560;

// The limit itself still counts as wide: 560 is side by side, 559 stacks. A compact window stacks
// whatever the detail's width is.
bool stackRowsAt(const QWidget* detail) {
    return isCompact(detail) || detail->width() < kRowsSideBySideWidth;
}

} // namespace

// Joins only the pieces that apply. Three orders with one open give "3 Aufträge · 1 offen ·
// letzter Auftrag <date>"; a customer without a last order and without open ones gets the count
// alone.
QString customerSummary(const CustomerOverview& overview) {
    QStringList parts{
        count(overview.orderCount(), QStringLiteral("Auftrag"), QStringLiteral("Aufträge"))};
    if (overview.openCount() > 0)
        parts.append(QStringLiteral("%1 offen").arg(overview.openCount()));
    if (const std::optional<QDateTime> last = overview.lastOrder())
        parts.append(QStringLiteral("letzter Auftrag ") + formatFullDate(*last));
    return parts.join(QStringLiteral(" · "));
}

// The row keeps its own copy of the part, so it does not depend on the overview it was built from.
// The compact flag picks the layout once; another layout needs a new row.
PartListRow::PartListRow(Scope& scope, const PartOverview& part, bool compact, QWidget* parent)
    : QWidget(parent), _part(part), _name(new AppText(part.part.name, TextStyle::bodyMedium)),
      _info(new AppText(QString(), TextStyle::bodySmall)), _stacked(compact) {
    setObjectName(QStringLiteral("partRow"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    _name->setWeight(600);
    _name->setElided(true);
    _name->setWholeWidthHint(true); // the badge follows the name, the row's room after both
    _info->setColorRole(AppColorRole::textSecondary);
    // Beside the status the line stays single and is cut with an ellipsis; stacked, it has the
    // whole width and may wrap instead.
    _info->setElided(!compact);
    _info->setWordWrap(compact);

    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(8);
    nameRow->addWidget(_name, 0);
    // The badge starts at the second order: three orders read "Wiederholteil · 3×", while a single
    // one leaves _repeat null and repeatText() empty.
    if (part.orders.size() >= 2) {
        _repeat = new AppBadge(QStringLiteral("Wiederholteil · %1×").arg(part.orders.size()),
                               AppColorRole::info, icons::replay);
        // Where the row is short of room the name gives way, not the badge.
        _repeat->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        nameRow->addWidget(_repeat);
    }
    // The stretch takes the leftover width, which keeps the badge right behind the name instead of
    // at the far edge.
    nameRow->addStretch(1);

    // The status and the "zuletzt" line may describe different orders: the newest order can be
    // finished while an older one is still open. Either pointer can be null, and then its widget
    // is never made.
    if (const Order* open = part.firstOpen())
        _status =
            new AppBadge(orderStatusLabel(open->status), OrderStatusStyle::role(open->status));
    if (const Order* last = part.last()) {
        _last = new AppText(QStringLiteral("zuletzt %1 · %2 Stk.")
                                .arg(formatFullDate(last->createdAt))
                                .arg(last->quantity),
                            TextStyle::bodySmall);
        _last->setColorRole(AppColorRole::textSecondary);
    }

    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    left->addLayout(nameRow);
    left->addWidget(_info);

    // The labels were created without a parent; installing the layout on the row makes them its
    // children, so the row deletes them.
    if (!compact) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        row->addLayout(left, 1);
        if (_status)
            row->addWidget(_status, 0, Qt::AlignVCenter);
        if (_last)
            row->addWidget(_last, 0, Qt::AlignVCenter | Qt::AlignRight);
    } else {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 12, 16, 12);
        column->setSpacing(6);
        column->addLayout(left);
        // Without a status and a last order no holder is added, because an empty one would still
        // cost the column's spacing of 6.
        if (_status || _last) {
            auto* below = new QWidget;
            auto* flow = new FlowLayout(below, 8, 4);
            flow->setContentsMargins(0, 0, 0, 0);
            if (_status)
                flow->addWidget(_status);
            if (_last)
                flow->addWidget(_last);
            column->addWidget(below);
        }
    }

    // The shared pointer keeps the feed alive as long as the row. The signal reports later changes
    // only, so the direct call fills the line with what the feed holds now.
    _feed = scope.read(attachmentsProvider);
    connect(_feed.get(), &AttachmentFeed::changed, this, &PartListRow::refreshFiles);
    refreshFiles();
}

QString PartListRow::nameText() const {
    return _name->text();
}

// isVisible() is false while an ancestor is still hidden, so the text is checked as well: a row
// that is not on screen yet still reports its line.
QString PartListRow::infoText() const {
    return _info->isVisible() || !_info->text().isEmpty() ? _info->text() : QString();
}

QString PartListRow::statusText() const {
    return _status ? _status->label() : QString();
}

QString PartListRow::lastText() const {
    return _last ? _last->text() : QString();
}

QString PartListRow::repeatText() const {
    return _repeat ? _repeat->label() : QString();
}

// Counts from zero on every change, so removed attachments drop out too. As long as the feed has
// no value the count is 0 and the files piece is left out. A part with a drawing number, a
// material and two files reads "Zeichnung <number> · <material> · 2 Dateien".
void PartListRow::refreshFiles() {
    _files = 0;
    if (const auto* all = _feed->value().valueOrNull()) {
        for (const Attachment& attachment : *all)
            _files += attachment.partId == _part.part.id ? 1 : 0;
    }
    QStringList parts;
    if (_part.part.drawingNumber)
        parts.append(QStringLiteral("Zeichnung ") + *_part.part.drawingNumber);
    if (_part.part.material)
        parts.append(*_part.part.material);
    if (_files > 0)
        parts.append(count(_files, QStringLiteral("Datei"), QStringLiteral("Dateien")));
    _info->setText(parts.join(QStringLiteral(" · ")));
    // A hidden label takes no room, so a part without details has no blank second line.
    _info->setVisible(!parts.isEmpty());
}

void PartListRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // The release arrives here even when the pointer has left the row since the press, so the
    // position is checked: dragging off the row cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT opened(_part);
}

void PartListRow::enterEvent(QEnterEvent* event) {
    _hover = true;
    update();
    QWidget::enterEvent(event);
}

void PartListRow::leaveEvent(QEvent* event) {
    _hover = false;
    update();
    QWidget::leaveEvent(event);
}

void PartListRow::paintEvent(QPaintEvent*) {
    if (!_hover)
        return;
    QPainter p(this);
    p.fillRect(rect(), AppColors::current().surfaceSunken());
}

// Without showName both _name and _rename stay null, and nameLabel() and renameButton() return
// null. The labels start empty; refresh() and rebuildParts() run last because they need all the
// widgets in place.
CustomerDetail::CustomerDetail(Scope& scope, const CustomerOverview& overview, bool showName,
                               QWidget* parent)
    : QWidget(parent), _scope(scope), _overview(overview),
      _summary(new AppText(QString(), TextStyle::bodyMedium)),
      _contacts(new CustomerContactSection(scope, overview)),
      _partsHeading(new AppText(QString(), TextStyle::titleMedium)), _partsCard(new Card) {
    setObjectName(QStringLiteral("customerDetail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (showName) {
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(8);
        _name = new AppText(QString(), TextStyle::headlineSmall);
        _name->setElided(true);
        _rename = new AppButton(QStringLiteral("Namen ändern"), ButtonVariant::icon, icons::edit);
        connect(_rename, &QPushButton::clicked, this, &CustomerDetail::rename);
        nameRow->addWidget(_name, 1);
        nameRow->addWidget(_rename);
        column->addLayout(nameRow);
        column->addSpacing(4);
    }
    _summary->setColorRole(AppColorRole::textSecondary);
    column->addWidget(_summary);
    column->addSpacing(24);
    column->addWidget(_contacts);
    column->addSpacing(24);
    // The callback captures the repository and the id by value, not the detail, so saving needs
    // nothing of this widget. The id is fixed here, which is why setOverview() must only be given
    // the same customer.
    std::shared_ptr<ArchiveRepository> repository = scope.read(archiveRepositoryProvider);
    const QString customerId = overview.customer.id;
    _notes = new NotesField(QStringLiteral("Notizen zum Kunden"),
                            QStringLiteral("z. B. Lieferbedingungen, Verpackung, Besonderheiten"),
                            overview.customer.notes.value_or(QString()),
                            [repository, customerId](const QString& text) {
                                // Failures of the notes are not reported on the page.
                                repository->setCustomerNotes(customerId, text);
                            });
    column->addWidget(_notes);
    column->addSpacing(32);
    column->addWidget(_partsHeading);
    column->addSpacing(12);
    _partsCard->setObjectName(QStringLiteral("partsCard"));
    _partsCard->body()->setContentsMargins(0, 4, 0, 4);
    _partsCard->body()->setSpacing(0);
    column->addWidget(_partsCard);
    column->addStretch(1);
    refresh();
    rebuildParts();
}

void CustomerDetail::setOverview(const CustomerOverview& overview) {
    // Compared before the copy is replaced; afterwards both sides would be equal and the rows
    // would never follow. Unchanged parts keep their row widgets.
    const bool partsChanged = !(overview.parts == _overview.parts);
    _overview = overview;
    _contacts->setOverview(overview);
    refresh();
    if (partsChanged)
        rebuildParts();
}

QString CustomerDetail::summaryText() const {
    return _summary->text();
}

void CustomerDetail::refresh() {
    if (_name)
        _name->setText(_overview.customer.name);
    _summary->setText(customerSummary(_overview));
    _partsHeading->setText(QStringLiteral("Teile (%1)").arg(_overview.parts.size()));
}

// Comparing with the mode of the current rows limits rebuilding to real crossings: outside a
// compact window, 600 to 580 keeps the rows, 580 to 540 replaces them.
void CustomerDetail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The rows were built before the detail had its width (a customer's screen is made before
    // it is pushed), or the detail has crossed the width its rows need side by side since.
    if (stackRowsAt(this) != _compactRows)
        rebuildParts();
}

// Deletes the old rows at once, so pointers taken from partRows() earlier become invalid. Deleting
// a widget also removes it from the card's layout.
void CustomerDetail::rebuildParts() {
    qDeleteAll(_rows);
    _rows.clear();
    // The dividers are not kept in a list, so they are looked up among the card's direct children.
    for (QWidget* divider : _partsCard->findChildren<Divider*>(Qt::FindDirectChildrenOnly))
        delete divider;
    const bool compact = stackRowsAt(this);
    _compactRows = compact;
    for (qsizetype i = 0; i < _overview.parts.size(); ++i) {
        // Dividers stand between rows only: three parts get two.
        if (i > 0)
            _partsCard->body()->addWidget(new Divider);
        auto* row = new PartListRow(_scope, _overview.parts.at(i), compact);
        connect(row, &PartListRow::opened, this, &CustomerDetail::openPart);
        _partsCard->body()->addWidget(row);
        _rows.append(row);
    }
}

// The part and the customer are copied into the continuation. While the panel is open,
// setOverview() or a resize may delete the row that owns the passed part.
void CustomerDetail::openPart(const PartOverview& part) {
    QPointer<CustomerDetail> self(this);
    const Customer customer = _overview.customer;
    Scope* scope = &_scope;
    onUi(PartPanel::show(this, _scope, part, customer))
        .then(this, [self, scope, part, customer](bool reorder) {
            if (!reorder || !self || !isStillShown(self))
                return;
            // The new order starts from the part as it was when the panel opened.
            OrderInput input;
            input.customer = customer.name;
            input.partName = part.part.name;
            input.drawingNumber = part.part.drawingNumber;
            input.material = part.part.material;
            // Quantity and price repeat the last order; a part never ordered starts with quantity
            // 1 and no price.
            const Order* last = part.last();
            input.quantity = last ? last->quantity : 1;
            input.unitPriceCents = last ? last->unitPriceCents : std::nullopt;
            input.status = OrderStatus::inquiry;
            openOrderEditor(self, *scope, std::nullopt, input);
        });
}

// The dialog's future is not used. The shown name changes when setOverview() brings the renamed
// customer.
void CustomerDetail::rename() {
    RenameDialog::show(this, _scope, _overview.customer);
}

} // namespace tervix
