/*
 * Builds the editing panel of a part and decides when its edits are written, dropped or still in
 * the way of closing. The constructor fills the fields and keeps their trimmed values in _initial;
 * isDirty() compares against that list, and both closing and reordering depend on the answer.
 * save() writes through the archive repository and reports success as a future, which
 * saveAndClose() and reorder() wait for before they close the panel. The value given on closing
 * travels back through show(), where true stands for a wanted new order.
 */
#include "features/archive/widgets/part_panel.h"

#include "core/formatting.h"
#include "core/object_continuation.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/side_panel.h"
#include "design/widgets/text_field.h"
#include "design/widgets/unbroken_parts.h"
#include "features/archive/archive_providers.h"
#include "features/archive/data/archive_repository.h"
#include "features/archive/domain/archive_keys.h"
#include "features/archive/widgets/customer_dialogs.h"
#include "features/attachments/widgets/part_files_section.h"
#include "features/orders/widgets/order_dialogs.h"
#include "features/orders/widgets/order_status_style.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace tervix {

namespace {

// Wraps an answer that is already known, so early returns have the same type as the path that
// waits for the repository.
QFuture<bool> ready(bool value) {
    return QtFuture::makeReadyFuture(value);
}

// Two groups of buttons: one at the left and one at the right; when they do not fit side by side,
// they wrap and both stand at the right, 8 px apart.
class SplitBar : public QWidget {
public:
    SplitBar(QWidget* left, QWidget* right) : _left(left), _right(right) {
        _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(8);
        _layout->addWidget(left);
        _layout->addStretch(1);
        _layout->addWidget(right);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The 8 is the layout's spacing and has to match it. With hints of 260 and 200 px the
        // groups need 468 px: at 468 they share a row, at 467 they are stacked.
        const bool fits = _left->sizeHint().width() + 8 + _right->sizeHint().width() <= width();
        const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Resizing within the same arrangement changes nothing, so the layout is touched only when
        // the limit is crossed.
        if (_layout->direction() == direction)
            return;
        _layout->setDirection(direction);
        // Stacked groups would otherwise fill the whole width. The empty alignment undoes this
        // when they return to one row, where the stretch between them pushes the right group to
        // the edge.
        _layout->setAlignment(_left, fits ? Qt::Alignment() : Qt::AlignRight);
        _layout->setAlignment(_right, fits ? Qt::Alignment() : Qt::AlignRight);
    }

private:
    QWidget* _left;
    QWidget* _right;
    QBoxLayout* _layout;
};

// The plain form kept for orderLines(), with ordinary blanks. Without a material or due date that
// part drops out along with its separator, so 5 pieces alone give "5 Stk.".
QString orderLine(const Order& order) {
    QStringList parts{QStringLiteral("%1 Stk.").arg(order.quantity)};
    if (order.material)
        parts.append(*order.material);
    if (order.dueDate)
        parts.append(QStringLiteral("Termin ") + formatDate(*order.dueDate));
    return parts.join(QStringLiteral(" · "));
}

// The line as shown where it wraps: the quantity and the due date stay whole, a long material
// may wrap at its own blanks.
QString shownOrderLine(const Order& order) {
    QStringList parts{unbrokenParts(QStringLiteral("%1 Stk.").arg(order.quantity))};
    if (order.material)
        parts.append(*order.material);
    if (order.dueDate)
        parts.append(unbrokenParts(QStringLiteral("Termin ") + formatDate(*order.dueDate)));
    // The no-break space ties the dot to the part before it, so a wrapped line ends with the dot
    // and the next one starts with text.
    return parts.join(QChar(0x00A0) + QStringLiteral("· "));
}

} // namespace

PartPanel::PartPanel(Scope& scope, const PartOverview& part, const Customer& customer,
                     QWidget* parent)
    : QWidget(parent), _scope(scope), _part(part), _customer(customer),
      _name(new TextField(QStringLiteral("Bezeichnung *"))),
      _drawing(new TextField(QStringLiteral("Zeichnungsnummer"))),
      _material(new TextField(QStringLiteral("Material"))),
      _notes(new TextField(QStringLiteral("Notizen zum Teil"),
                           QStringLiteral("z. B. Aufspannung, Werkzeuge, Besonderheiten, Prüfmaße"),
                           4, 10)) {
    setObjectName(QStringLiteral("partPanel"));
    // The panel lives on the window, outside the page: its sections find the scope here.
    scope.attachTo(this);
    const Part& p = part.part;
    _name->setText(p.name);
    _drawing->setText(p.drawingNumber.value_or(QString()));
    _material->setText(p.material.value_or(QString()));
    _notes->setText(p.notes.value_or(QString()));
    // Taken from the filled fields rather than from the part, so both sides of the later
    // comparison went through the same trimming and a missing value equals an empty one. It has to
    // follow the setText calls, or an untouched panel would count as edited.
    _initial = values();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_name);
    column->addSpacing(16);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(12);
    pair->addWidget(_drawing, 1, Qt::AlignTop);
    pair->addWidget(_material, 1, Qt::AlignTop);
    column->addLayout(pair);
    column->addSpacing(16);
    column->addWidget(_notes);
    column->addSpacing(32);
    column->addWidget(new PartFilesSection(p.id));
    // The provider may return null; then the section and the gap above it are both left out.
    if (QWidget* programs = scope.read(partProgramsSectionProvider)(scope, p.id)) {
        column->addSpacing(32);
        column->addWidget(programs);
    }
    column->addSpacing(32);
    column->addWidget(buildOrders());

    _frame = new SidePanelFrame(QStringLiteral("Teil"), customer.name, {body}, buildFooter());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(_frame);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // Ctrl+S works only while the focus is in the panel or one of its children, so the page behind
    // it keeps its own use of the keys.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &PartPanel::saveAndClose);
}

QWidget* PartPanel::buildOrders() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new AppText(QStringLiteral("Aufträge (%1)").arg(_part.orders.size()),
                                TextStyle::titleMedium);
    column->addWidget(heading);
    column->addSpacing(4);
    if (_part.orders.isEmpty()) {
        auto* none = new AppText(QStringLiteral("Keine Aufträge."), TextStyle::bodyMedium);
        none->setColorRole(AppColorRole::textMuted);
        column->addWidget(none);
        // The placeholder is recorded too, so orderLines() holds one entry even for a part without
        // orders.
        _orderLines.append(none->text());
        return box;
    }
    for (const Order& order : _part.orders) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* date = new AppText(formatFullDate(order.createdAt), TextStyle::bodyMedium);
        // A fixed width lets the order texts of all rows start at the same position.
        date->setFixedWidth(160);
        // Wrapped between its parts rather than cut: the due date at its end matters most.
        const QString line = orderLine(order);
        auto* middle = new AppText(shownOrderLine(order), TextStyle::bodyMedium);
        middle->setColorRole(AppColorRole::textSecondary);
        middle->setWordWrap(true);
        // Ignored keeps a long material from widening the panel through its size hint; the text
        // takes the width left over. Height for width then lets the row grow as the text wraps.
        QSizePolicy wrapping(QSizePolicy::Ignored, QSizePolicy::Preferred);
        wrapping.setHeightForWidth(true);
        middle->setSizePolicy(wrapping);
        row->addWidget(date);
        row->addWidget(middle, 1);
        row->addWidget(
            new AppBadge(orderStatusLabel(order.status), OrderStatusStyle::role(order.status)));
        column->addLayout(row);
        // Each entry reads date|line|status and uses the plain line, so comparing it needs no
        // no-break spaces.
        _orderLines.append(date->text() + QLatin1Char('|') + line + QLatin1Char('|') +
                           orderStatusLabel(order.status));
    }
    return box;
}

QWidget* PartPanel::buildFooter() {
    _reorder = new AppButton(QStringLiteral("Neuer Auftrag für dieses Teil"), ButtonVariant::filled,
                             icons::add);
    connect(_reorder, &QPushButton::clicked, this, &PartPanel::reorder);
    auto* right = new QWidget;
    auto* rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(8);
    _closeButton = new AppButton(QStringLiteral("Schließen"), ButtonVariant::text);
    // Closing here is a request, which can still be held up by unsaved edits. The save and reorder
    // paths close directly, since nothing is left to ask once their save has succeeded.
    connect(_closeButton, &QPushButton::clicked, this, [this] { requestCloseSidePanel(this); });
    _saveButton = new AppButton(QStringLiteral("Speichern"), ButtonVariant::outlined);
    connect(_saveButton, &QPushButton::clicked, this, &PartPanel::saveAndClose);
    rightRow->addWidget(_closeButton);
    rightRow->addWidget(_saveButton);
    return new SplitBar(_reorder, right);
}

// The order of the four texts is fixed because isDirty() compares the lists entry by entry.
// Trimming means that a blank added after "Welle" is no change.
QStringList PartPanel::values() const {
    return {trimWhiteSpace(_name->text()), trimWhiteSpace(_drawing->text()),
            trimWhiteSpace(_material->text()), trimWhiteSpace(_notes->text())};
}

QFuture<bool> PartPanel::save() {
    // Checked before _saving is set, so a refused name leaves the panel ready for the next
    // attempt. A name of blanks alone counts as empty.
    if (trimWhiteSpace(_name->text()).isEmpty()) {
        _name->setErrorText(QStringLiteral("Bitte einen Namen angeben."));
        return ready(false);
    }
    // A second click during a running write completes with false, so it neither writes twice nor
    // closes the panel; the first call does that when it succeeds.
    if (_saving)
        return ready(false);
    _saving = true;
    const PartInput input{_drawing->text(), _material->text(), _name->text(), _notes->text()};
    QPointer<PartPanel> self(this);
    return onUi(_scope.read(archiveRepositoryProvider)->updatePart(_part.part.id, input))
        .then(this, [this](QFuture<void> done) {
            // Reset before the outcome is looked at, so a failed write can be tried again.
            _saving = false;
            try {
                // The future is already finished here; the call is made to rethrow a stored
                // exception. The conflict is caught first because it brings its own message, while
                // any other failure gets its text from failureMessage().
                done.waitForFinished();
            } catch (const ArchiveConflict& conflict) {
                _name->setErrorText(conflict.message());
                return false;
            } catch (...) {
                _name->setErrorText(failureMessage(std::current_exception()));
                return false;
            }
            _name->setErrorText(std::nullopt);
            _initial = values();
            return true;
        });
}

// A refused or failed save completes with false and leaves the panel open with the message at the
// name field. The guarded pointer covers a panel that went away in the meantime.
void PartPanel::saveAndClose() {
    QPointer<PartPanel> self(this);
    onUi(save()).then(this, [self](bool saved) {
        if (saved && self)
            closeSidePanel(self);
    });
}

void PartPanel::reorder() {
    QPointer<PartPanel> self(this);
    // Unsaved edits are written first, and if that fails the panel stays open and no order is
    // started. Without edits no write takes place and the panel closes with true straight away.
    QFuture<bool> saved = isDirty() ? save() : ready(true);
    onUi(saved).then(this, [self](bool ok) {
        if (ok && self)
            closeSidePanel(self, true);
    });
}

// Without edits the answer is ready at once and no question appears. Edits that were typed and
// then undone by hand count as none, since the texts are compared and not the keystrokes.
UiFuture<bool> PartPanel::allowClose() {
    if (!isDirty())
        return UiFuture<bool>(ready(true));
    return askQuestion(this, QStringLiteral("Änderungen verwerfen?"),
                       QStringLiteral("Die Änderungen an diesem Teil gehen verloren."),
                       QStringLiteral("Weiter bearbeiten"), QStringLiteral("Verwerfen"));
}

QSize PartPanel::sizeHint() const {
    // Wide enough for the button bar on one line.
    return QSize(560, _frame->sizeHint().height());
}

QFuture<bool> PartPanel::show(QWidget* context, Scope& scope, const PartOverview& part,
                              const Customer& customer) {
    auto* panel = new PartPanel(scope, part, customer);
    QPointer<PartPanel> guarded(panel);
    return onUi(showSidePanel(context, panel,
                              [guarded]() -> UiFuture<bool> {
                                  // The close rule may be asked after the panel has been
                                  // destroyed; then there is nothing left to protect and closing
                                  // is allowed.
                                  return guarded ? guarded->allowClose()
                                                 : UiFuture<bool>(ready(true));
                              }))
        .then([](const QVariant& value) { return value.isValid() && value.toBool(); });
}

} // namespace tervix
