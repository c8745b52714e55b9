/*
 * Runs the form that creates or edits one order inside a side panel. The given order or input
 * fills the fields, form() gathers them again, and after validation the repository writes them; a
 * finished write closes the panel with a result that completes the future from show(). Two flags,
 * _saving and _asking, keep saving, deleting, printing and closing from overlapping. _initial is
 * the yardstick for unsaved input, while _ownStates tells a change made elsewhere from one this
 * editor already knows. Asynchronous answers reach the editor through a QPointer, as it may be
 * gone by then.
 */
#include "features/orders/widgets/order_editor.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/notice.h"
#include "design/widgets/side_panel.h"
#include "design/widgets/suggest_field.h"
#include "design/widgets/text_field.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/widgets/editor_text_field.h"
#include "features/orders/widgets/order_actions.h"
#include "features/orders/widgets/order_dialogs.h"
#include "features/orders/widgets/status_chip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QVBoxLayout>

namespace tervix {

namespace {
constexpr AppIcon kCalendarIcon{0xe878}; // event
constexpr AppIcon kClearIcon{0xe5cd};    // close
constexpr AppIcon kDeleteIcon{0xe872};   // delete
constexpr AppIcon kPrintIcon{0xe8ad};    // print

const QString kSaveFailed = QStringLiteral("Der Auftrag konnte nicht gespeichert werden");
const QString kDeleteFailed = QStringLiteral("Der Auftrag konnte nicht gelöscht werden");
const QString kPrintFailed = QStringLiteral("Der Druck ließ sich nicht öffnen");

// The German message of a failed write: the failure's own text when it carries one.
QString failureText(const QString& lead, const std::exception_ptr& failure) {
    // Rethrowing is the way to learn the type behind an exception_ptr. OrderException stands first
    // so that its own message is used before the general what() text is tried.
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const OrderException& e) {
        return lead + QStringLiteral(": ") + e.message();
    } catch (const std::runtime_error& e) {
        const QString text = QString::fromUtf8(e.what());
        if (!text.isEmpty())
            return lead + QStringLiteral(": ") + text;
    } catch (...) {
    }
    // Reached for a null pointer, an empty what() text and any other exception type: the lead then
    // stands alone as a full sentence.
    return lead + QLatin1Char('.');
}
} // namespace

// Each kind of result has a member called order, so one generic visitor serves them all; a new
// kind needs that member too. The reference points into the given result and must not outlive it.
const Order& editorResultOrder(const EditorResult& result) {
    return std::visit([](const auto& r) -> const Order& { return r.order; }, result);
}

OrderEditor::OrderEditor(Scope& scope, const std::optional<Order>& order,
                         const std::optional<OrderInput>& input, QWidget* parent)
    : QWidget(parent), _scope(scope), _repository(scope.read(orderRepositoryProvider)),
      _order(order) {
    setObjectName(QStringLiteral("orderEditor"));
    // An existing order wins over a given input. With neither, the form starts from a default
    // OrderInput.
    if (_order)
        _initial = OrderInput::fromOrder(*_order);
    else if (input)
        _initial = *input;
    // The opening state counts as known, so a save does not ask about a stored order that still
    // looks like this. It is kept normalized because changedElsewhere() compares normalized
    // values.
    _ownStates.append(_initial.normalized());
    // The due date and the status must be set before build(), which checks the matching chip and
    // labels the date button from them.
    _dueDate = _initial.dueDate;
    _status = _initial.status;
    build();
    refreshSuggestions();
    // Suggestions follow the live orders while the panel is open.
    _scope.listen(ordersProvider, this, [this] { refreshSuggestions(); });
}

OrderEditor::~OrderEditor() = default;

QSize OrderEditor::sizeHint() const {
    return _frame->sizeHint();
}

QLineEdit* OrderEditor::drawingEdit() const {
    return _drawing->edit();
}
QLineEdit* OrderEditor::quantityEdit() const {
    return _quantity->edit();
}
QLineEdit* OrderEditor::priceEdit() const {
    return _price->edit();
}

// The clock is asked at each call and the day is not kept, so in a panel left open past midnight
// the quick dates count from the new day.
QDate OrderEditor::today() const {
    return _scope.read(clockProvider)().date();
}

QWidget* OrderEditor::section(const QString& heading, QWidget* row) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    // 16 of the form's own spacing and 8 more: 24 before every section.
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    column->addWidget(new AppText(heading, TextStyle::titleSmall));
    column->addWidget(row);
    return box;
}

void OrderEditor::build() {
    const OrderForm start = OrderForm::fromInput(_initial);
    // One moment serves both times in the subtitle, so they are worded against the same day.
    const QDateTime now = _scope.read(clockProvider)();

    // A hidden, empty holder at the head of the form. showFailure() puts its notice in here, so
    // the form's own list of rows never has to change.
    _failureBox = new QWidget;
    auto* failureLayout = new QVBoxLayout(_failureBox);
    failureLayout->setContentsMargins(0, 0, 0, 0);
    _failureBox->hide();

    // The names are collected at each query and not once, because refreshSuggestions() replaces
    // _suggestions while the panel is open.
    auto partsOf = [this](const QString& text) {
        QStringList names;
        for (const KnownPart& part : _suggestions.parts())
            names << part.partName;
        return OrderSuggestions::filter(names, text);
    };
    _customer = new SuggestField(QStringLiteral("Kunde *"), [this](const QString& text) {
        return OrderSuggestions::filter(_suggestions.customers(), text);
    });
    _part = new SuggestField(QStringLiteral("Teil *"), partsOf);
    _material = new SuggestField(QStringLiteral("Material"), [this](const QString& text) {
        return OrderSuggestions::filter(_suggestions.materials(), text);
    });
    _customer->setText(start.customer);
    _part->setText(start.partName);
    _material->setText(start.material);
    if (isNew())
        _customer->setAutofocus(true);
    connect(_part, &SuggestField::selected, this, &OrderEditor::knownPartSelected);
    // The hint tells what was filled in for the chosen part, so it no longer fits once the name is
    // edited. The test of _hint leaves the helper text alone on all further keystrokes.
    connect(_part, &SuggestField::changed, this, [this] {
        if (_hint) {
            _hint.reset();
            _part->setHelperText(std::nullopt);
        }
    });

    _drawing = new EditorTextField(QStringLiteral("Zeichnungsnummer"));
    _drawing->edit()->setText(start.drawingNumber);
    _quantity = new EditorTextField(QStringLiteral("Stückzahl *"), QStringLiteral("Stk."));
    // Typing and pasting are held to at most 12 digits. An empty field and a plain 0 pass here, so
    // whether the quantity makes sense is left to the form's validate().
    _quantity->edit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,12}")), _quantity));
    _quantity->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    _quantity->edit()->setText(start.quantity);
    auto* drawingRow = new QWidget;
    auto* drawingLayout = new QHBoxLayout(drawingRow);
    drawingLayout->setContentsMargins(0, 0, 0, 0);
    drawingLayout->setSpacing(12);
    // The widths are shared 3 to 2 after the spacing: a row of 412 leaves 400, which makes 240 for
    // the drawing number and 160 for the quantity if their minimum widths allow it. The top
    // alignment keeps both fields level when one becomes taller.
    drawingLayout->addWidget(_drawing, 3, Qt::AlignTop);
    drawingLayout->addWidget(_quantity, 2, Qt::AlignTop);

    _price = new EditorTextField(QStringLiteral("Preis je Stück (netto)"), QStringLiteral("€"));
    _price->setHelper(QStringLiteral("Optional"));
    // This only guides on-screen keyboards. The price has no validator, so any text can be typed
    // and is judged by validate().
    _price->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _price->edit()->setText(start.price);
    _total = new AppText(QString(), TextStyle::bodyMedium);
    _total->setColorRole(AppColorRole::textSecondary);
    _total->setObjectName(QStringLiteral("priceTotal"));
    auto* priceRow = new QWidget;
    auto* priceLayout = new QHBoxLayout(priceRow);
    priceLayout->setContentsMargins(0, 0, 0, 0);
    priceLayout->setSpacing(12);
    priceLayout->addWidget(_price, 1, Qt::AlignTop);
    auto* totalBox = new QWidget;
    auto* totalLayout = new QVBoxLayout(totalBox);
    // The total stands level with the field's text line.
    totalLayout->setContentsMargins(0, textLineHeight(TextStyle::bodySmall) + 4, 0, 0);
    totalLayout->addWidget(_total, 0, Qt::AlignVCenter);
    _total->setMinimumHeight(_price->edit()->sizeHint().height());
    priceLayout->addWidget(totalBox, 0, Qt::AlignTop);
    connect(_quantity->edit(), &QLineEdit::textChanged, this, &OrderEditor::refreshTotal);
    connect(_price->edit(), &QLineEdit::textChanged, this, &OrderEditor::refreshTotal);

    // The design system's field of several lines, so the notes look like every other field.
    auto* notesField =
        new TextField(QStringLiteral("Notizen"),
                      QStringLiteral("z. B. Spannmittel, Prüfmaße, Besonderheiten"), 3, 5);
    notesField->setHelperText(QStringLiteral("Steht auf dem gedruckten Auftragsblatt."));
    _notes = notesField->textEdit();
    _notes->setPlainText(start.notes);
    // The notes field brings its own label, so section() is not used; the box repeats that
    // method's 8 at the top to keep the same distance.
    auto* notesBox = new QWidget;
    auto* notesColumn = new QVBoxLayout(notesBox);
    notesColumn->setContentsMargins(0, 8, 0, 0);
    notesColumn->addWidget(notesField);

    std::optional<QString> subtitle;
    if (_order)
        subtitle = QStringLiteral("Angelegt ") + formatTimestamp(_order->createdAt, now) +
                   QStringLiteral(" · geändert ") + formatTimestamp(_order->updatedAt, now);
    _frame = new SidePanelFrame(
        isNew() ? QStringLiteral("Neuer Auftrag") : QStringLiteral("Auftrag bearbeiten"), subtitle,
        {_failureBox, _customer, _part, drawingRow, _material, priceRow,
         section(QStringLiteral("Liefertermin"), buildDueDateRow()),
         section(QStringLiteral("Status"), buildStatusChips()), notesBox},
        buildFooter());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(_frame);

    auto bind = [this](const QKeySequence& keys, void (OrderEditor::*action)()) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys act only while the focus is in the editor or one of its children, so the same
        // shortcuts elsewhere in the window are left alone.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_S), &OrderEditor::save);
    // Return on the main keyboard and Enter on the number pad are different keys to Qt, so each
    // needs its own shortcut.
    bind(QKeySequence(Qt::CTRL | Qt::Key_Return), &OrderEditor::save);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Enter), &OrderEditor::save);
    // Bound for a new order as well, where print() returns at once because there is no stored
    // order to print.
    bind(QKeySequence(Qt::CTRL | Qt::Key_P), &OrderEditor::print);

    // Both refreshes come last: the total is computed from form(), which reads all the input
    // fields, and the due date needs the two buttons made in buildDueDateRow().
    refreshTotal();
    refreshDueDate();
}

QWidget* OrderEditor::buildDueDateRow() {
    auto* row = new QWidget;
    auto* flow = new FlowLayout(row, 8, 8);
    _dateButton = new AppButton(QString(), ButtonVariant::outlined, kCalendarIcon);
    _dateButton->setObjectName(QStringLiteral("dueDateButton"));
    connect(_dateButton, &QPushButton::clicked, this, &OrderEditor::pickDate);
    flow->addWidget(_dateButton);
    const QList<std::pair<QString, int>> quick = {{QStringLiteral("+1 Woche"), 7},
                                                  {QStringLiteral("+2 Wochen"), 14},
                                                  {QStringLiteral("+4 Wochen"), 28}};
    for (const auto& [label, days] : quick) {
        auto* button = new AppButton(label, ButtonVariant::text);
        const int d = days;
        // The days count from the day of the click and not from the date already set: with a date
        // 30 days ahead, "+1 Woche" moves it to 7 days ahead.
        connect(button, &QPushButton::clicked, this, [this, d] { setDueDate(today().addDays(d)); });
        flow->addWidget(button);
    }
    _clearDateButton =
        new AppButton(QStringLiteral("Termin entfernen"), ButtonVariant::icon, kClearIcon);
    _clearDateButton->setToolTip(QStringLiteral("Termin entfernen"));
    connect(_clearDateButton, &QPushButton::clicked, this, [this] { setDueDate(std::nullopt); });
    flow->addWidget(_clearDateButton);
    return row;
}

QWidget* OrderEditor::buildStatusChips() {
    auto* row = new QWidget;
    auto* flow = new FlowLayout(row, 8, 8);
    for (OrderStatus status : allOrderStatuses()) {
        auto* chip =
            new StatusChip(status, orderStatusLabel(status), 8, StatusChip::Selection::statusColor);
        chip->setChecked(status == _status);
        // A click toggles a checkable button, so clicking the chosen chip would uncheck it.
        // setStatus() sets the check of every chip again, which leaves exactly the chosen status
        // marked.
        connect(chip, &QAbstractButton::clicked, this, [this, status] { setStatus(status); });
        flow->addWidget(chip);
        _chips.append(chip);
    }
    return row;
}

QWidget* OrderEditor::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Deleting and printing need a stored order, so these two buttons are made only when one is
    // being edited.
    if (!isNew()) {
        _deleteButton = new AppButton(QStringLiteral("Löschen"), ButtonVariant::text, kDeleteIcon);
        _deleteButton->setProperty("tone", QStringLiteral("danger"));
        _deleteButton->setObjectName(QStringLiteral("deleteButton"));
        connect(_deleteButton, &QPushButton::clicked, this, &OrderEditor::remove);
        _printButton = new AppButton(QStringLiteral("Drucken"), ButtonVariant::text, kPrintIcon);
        _printButton->setToolTip(QStringLiteral("Auftragsblatt mit Zeichnung drucken (Strg+P)"));
        connect(_printButton, &QPushButton::clicked, this, &OrderEditor::print);
        row->addWidget(_deleteButton);
        row->addWidget(_printButton);
    }
    row->addStretch(1);
    _cancelButton = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text);
    // This only requests the close, so that allowClose(), which show() hands to the panel, can ask
    // about unsaved input. A finished write uses closeSidePanel() instead.
    connect(_cancelButton, &QPushButton::clicked, this, [this] { requestCloseSidePanel(this); });
    _saveButton = new AppButton(isNew() ? QStringLiteral("Anlegen") : QStringLiteral("Speichern"),
                                ButtonVariant::filled);
    _saveButton->setToolTip(QStringLiteral("Strg+S"));
    connect(_saveButton, &QPushButton::clicked, this, &OrderEditor::save);
    row->addWidget(_cancelButton);
    row->addSpacing(8);
    row->addWidget(_saveButton);
    return footer;
}

// While the orders are loading or have failed there is no value to read; an empty list then stands
// in, and the listener set up in the constructor fills the suggestions when orders arrive.
void OrderEditor::refreshSuggestions() {
    const AsyncValue<QList<Order>>& orders = _scope.read(ordersProvider);
    _suggestions = OrderSuggestions::from(orders.hasData() ? orders.value() : QList<Order>());
}

// The one place where the fields are read: the dirty check, the total, validation and the filling
// from a known part all start from this snapshot. The due date and status come from members, as no
// text field holds them. A new field must be added here, or its input would be neither noticed nor
// saved.
OrderForm OrderEditor::form() const {
    OrderForm f;
    f.customer = _customer->text();
    f.partName = _part->text();
    f.drawingNumber = _drawing->edit()->text();
    f.quantity = _quantity->edit()->text();
    f.material = _material->text();
    f.price = _price->edit()->text();
    f.notes = _notes->toPlainText();
    f.dueDate = _dueDate;
    f.status = _status;
    return f;
}

// The comparison is with the editor's own starting point, not with the live order, so a change
// made elsewhere does not make an untouched form count as edited.
bool OrderEditor::isDirty() const {
    return form().differsFrom(_initial);
}

// The whole box around the label is hidden, not just the label, because a visible empty box would
// still take the row's spacing of 12.
void OrderEditor::refreshTotal() {
    const std::optional<QString> total = form().totalText();
    _total->setText(total.value_or(QString()));
    // Without a total the price field takes the whole row, level with the fields above it.
    _total->parentWidget()->setVisible(total.has_value());
}

void OrderEditor::refreshDueDate() {
    if (_dueDate)
        _dateButton->setText(weekdayShort(*_dueDate) + QStringLiteral(", ") +
                             formatFullDate(*_dueDate));
    else
        _dateButton->setText(QStringLiteral("Datum wählen …"));
    _clearDateButton->setVisible(_dueDate.has_value());
}

// The buttons and the picker all set the date through here, which keeps the button's text and the
// clear button in step with _dueDate.
void OrderEditor::setDueDate(const std::optional<QDate>& date) {
    _dueDate = date;
    refreshDueDate();
}

void OrderEditor::setStatus(OrderStatus status) {
    _status = status;
    for (StatusChip* chip : _chips)
        chip->setChecked(chip->status() == status);
}

void OrderEditor::pickDate() {
    QPointer<OrderEditor> self(this);
    // No date means the picker was cancelled, and the present date stays. Removing a date is left
    // to the clear button.
    onUi(pickDueDate(this, today(), _dueDate)).then(this, [self](std::optional<QDate> date) {
        if (self && date)
            self->setDueDate(date);
    });
}

// A field without an error gets none passed on, which clears the text of an earlier attempt. A
// further field that can fail must be added here, or a save would stop without showing why.
void OrderEditor::applyErrors() {
    auto message = [this](OrderField field) -> std::optional<QString> {
        if (_errors.contains(field))
            return _errors.value(field);
        return std::nullopt;
    };
    _customer->setErrorText(message(OrderField::customer));
    _part->setErrorText(message(OrderField::partName));
    _quantity->setError(message(OrderField::quantity));
    _price->setError(message(OrderField::unitPrice));
}

// The errors are replaced as a whole and shown before the result is decided, so a corrected field
// loses its mark even if another still fails. With customer and quantity missing, filling in the
// customer leaves only the quantity marked at the next attempt.
std::optional<OrderInput> OrderEditor::validInput() {
    const OrderForm f = form();
    _errors = f.validate();
    applyErrors();
    if (!_errors.isEmpty())
        return std::nullopt;
    return f.current();
}

// Replaces the notice shown so far, or just removes it when there is no message. The pointer is
// cleared at once because deleteLater() frees the old notice only later.
void OrderEditor::showFailure(const std::optional<QString>& message) {
    _failure = message;
    if (_failureNotice) {
        _failureNotice->deleteLater();
        _failureNotice = nullptr;
    }
    if (message) {
        _failureNotice = new Notice(AppColorRole::danger, icons::errorOutline, *message);
        _failureBox->layout()->addWidget(_failureNotice);
    }
    _failureBox->setVisible(message.has_value());
}

// Makes the editor usable again after a failed write: the panel stays open with all input and the
// user can try once more. The signal comes last, so its receivers find the flag and the button
// already restored.
void OrderEditor::finishWithFailure(const QString& message) {
    _saving = false;
    _saveButton->setEnabled(true);
    showFailure(message);
    Q_EMIT writeFinished(false);
}

void OrderEditor::knownPartSelected(const QString& name) {
    // A name that no known part carries leaves the fields as they are.
    const std::optional<KnownPart> known = _suggestions.part(name);
    if (!known)
        return;
    OrderForm f = form();
    const QString hint = fillFromKnownPart(f, *known);
    // fillFromKnownPart() works on the copy and decides what to fill; writing back a field it left
    // alone changes nothing. The part name is not written, since an edit of that field drops the
    // hint.
    _customer->setText(f.customer);
    _drawing->edit()->setText(f.drawingNumber);
    _material->setText(f.material);
    _price->edit()->setText(f.price);
    _hint = hint;
    _part->setHelperText(hint);
}

// Finds the order by its id in the live list. There is none for a new order, before the list has
// data, or when the order is no longer in it. The result is a copy and stays valid when the list
// changes.
std::optional<Order> OrderEditor::liveOrder() const {
    if (!_order)
        return std::nullopt;
    const AsyncValue<QList<Order>>& orders = _scope.read(ordersProvider);
    if (!orders.hasData())
        return std::nullopt;
    for (const Order& o : orders.value()) {
        if (o.id == _order->id)
            return o;
    }
    return std::nullopt;
}

bool OrderEditor::changedElsewhere(const OrderInput& mine) const {
    const std::optional<Order> live = liveOrder();
    if (!live)
        return false; // a deleted order is reported by the write itself
    // Opened with quantity 10 and now set to 12, a stored 10 is a known state and a stored 12 is
    // what would be written anyway, so neither counts as a change; a stored 15 does. Older known
    // states stay in the list because the live orders can lag behind a write made here.
    const OrderInput stored = OrderInput::fromOrder(*live).normalized();
    return !_ownStates.contains(stored) && !(stored == mine.normalized());
}

void OrderEditor::save() {
    // The shortcuts get here even while the save button is disabled, so it is the flags that stop
    // a second write or a second question.
    if (_saving || _asking)
        return;
    // Validation comes before the question, so the user is not asked about overwriting with input
    // that could not be saved.
    const std::optional<OrderInput> input = validInput();
    if (!input)
        return;
    if (_order && changedElsewhere(*input)) {
        // Somebody else (another screen, the phone) changed the order since it was opened here:
        // the user decides whether these values replace that change.
        _asking = true;
        // The state the question is about is kept now. If the user overwrites, only this state
        // becomes a known one; a further change that arrives while the question is open is still
        // unknown and makes save() ask again.
        const std::optional<Order> live = liveOrder();
        QPointer<OrderEditor> self(this);
        onUi(askQuestion(
                 this, QStringLiteral("Auftrag inzwischen geändert"),
                 QStringLiteral(
                     "Dieser Auftrag wurde geändert, seit er hier geöffnet wurde – an anderer "
                     "Stelle oder auf dem Telefon. Beim Speichern werden diese Änderungen mit "
                     "Ihren Eingaben überschrieben."),
                 QStringLiteral("Weiter bearbeiten"), QStringLiteral("Überschreiben")))
            .then(this, [self, input, live](bool overwrite) {
                if (!self)
                    return;
                // The flag must fall before save() is called again below, which would otherwise
                // return at its first check.
                self->_asking = false;
                if (!overwrite)
                    return;
                if (live)
                    self->_ownStates.append(OrderInput::fromOrder(*live).normalized());
                // Starts over instead of writing directly, so the fields are validated again and
                // the live order is compared once more.
                self->save();
            });
        return;
    }
    write(*input);
}

void OrderEditor::write(const OrderInput& input) {
    // Only a failure lowers the flag again. After a success it stays up while the panel closes, so
    // no other write can start from this editor.
    _saving = true;
    _saveButton->setEnabled(false);
    showFailure(std::nullopt);
    QPointer<OrderEditor> self(this);
    if (isNew()) {
        onUi(_repository->create(input))
            .then(this,
                  [self](const Order& created) {
                      if (!self)
                          return;
                      // Emitted before the close is started, while the editor is still there for
                      // the receivers.
                      Q_EMIT self->writeFinished(true);
                      closeSidePanel(self,
                                     QVariant::fromValue(EditorResult(OrderCreated{created})));
                  })
            .onFailed(this, [self] {
                // The handler takes no argument, so the exception is picked up here, and
                // failureText() sorts out its type.
                const std::exception_ptr failure = std::current_exception();
                if (self)
                    self->finishWithFailure(failureText(kSaveFailed, failure));
            });
        return;
    }
    // A copy for the result, which carries the order as it was opened and not the values just
    // written.
    const Order opened = *_order;
    onUi(_repository->update(opened.id, input))
        .then(this,
              [self, opened] {
                  if (!self)
                      return;
                  Q_EMIT self->writeFinished(true);
                  closeSidePanel(self, QVariant::fromValue(EditorResult(OrderSaved{opened})));
              })
        .onFailed(this, [self] {
            const std::exception_ptr failure = std::current_exception();
            if (self)
                self->finishWithFailure(failureText(kSaveFailed, failure));
        });
}

// The fields are neither validated nor compared, since their content does not matter for a
// deletion; unsaved input goes with the panel. A failure leaves the panel open with everything in
// it.
void OrderEditor::remove() {
    if (!_order || _saving || _asking)
        return;
    _saving = true;
    _saveButton->setEnabled(false);
    showFailure(std::nullopt);
    QPointer<OrderEditor> self(this);
    const Order opened = *_order;
    onUi(_repository->softDelete(opened.id))
        .then(this,
              [self, opened] {
                  if (!self)
                      return;
                  Q_EMIT self->writeFinished(true);
                  closeSidePanel(self, QVariant::fromValue(EditorResult(OrderDeleted{opened})));
              })
        .onFailed(this, [self] {
            const std::exception_ptr failure = std::current_exception();
            if (self)
                self->finishWithFailure(failureText(kDeleteFailed, failure));
        });
}

// The print dialog works from the stored order, so unsaved input has to be written first or it
// would be missing on paper. An untouched form is printed without a write, and one with errors is
// not printed.
void OrderEditor::print() {
    if (!_order || _saving || _asking)
        return;
    if (!isDirty()) {
        printNow();
        return;
    }
    const std::optional<OrderInput> input = validInput();
    if (!input)
        return;
    writeForPrint(*input);
}

void OrderEditor::writeForPrint(const OrderInput& input) {
    _saving = true;
    _saveButton->setEnabled(false);
    showFailure(std::nullopt);
    QPointer<OrderEditor> self(this);
    onUi(_repository->update(_order->id, input))
        .then(this,
              [self, input] {
                  if (!self)
                      return;
                  // The panel stays open here, unlike after write(), so the flag and the button
                  // have to be restored on success too.
                  self->_saving = false;
                  self->_saveButton->setEnabled(true);
                  // What was written becomes the new starting point, so closing now asks nothing.
                  // The written input is used and not the current fields: anything typed during
                  // the write still counts as unsaved.
                  self->_initial = input;
                  // Without this the next save would take the editor's own write for somebody
                  // else's change and ask about overwriting it.
                  self->_ownStates.append(input.normalized());
                  Q_EMIT self->writeFinished(true);
                  self->printNow();
              })
        .onFailed(this, [self] {
            const std::exception_ptr failure = std::current_exception();
            if (self)
                self->finishWithFailure(failureText(kSaveFailed, failure));
        });
}

void OrderEditor::printNow() {
    // The write before printing takes time, and the panel may have been hidden meanwhile; no
    // dialog is opened for it then.
    if (!isVisible() || !_order)
        return;
    // The print dialog reads the stored order again by its id, so a save just made is printed
    // even before the order list has caught up with it.
    try {
        // If the live list does not have the order, the one from opening serves, as it has the
        // same id.
        openPrintDialog(this, _scope, liveOrder().value_or(*_order));
    } catch (...) {
        // A save just made stays reported as done: only the print failed.
        showFailure(failureText(kPrintFailed, std::current_exception()));
    }
}

UiFuture<bool> OrderEditor::allowClose() {
    // Refuses to close during a write, whose outcome is still to be shown here, and while a
    // question is open, so that a second one cannot be put on top of it.
    if (_saving || _asking)
        return UiFuture<bool>(QtFuture::makeReadyFuture(false));
    if (!isDirty())
        return UiFuture<bool>(QtFuture::makeReadyFuture(true));
    _asking = true;
    QPointer<OrderEditor> self(this);
    return onUi(askQuestion(this, QStringLiteral("Änderungen verwerfen?"),
                            QStringLiteral("Die Eingaben in diesem Auftrag gehen verloren."),
                            QStringLiteral("Weiter bearbeiten"), QStringLiteral("Verwerfen")))
        .then(this, [self](bool discard) {
            if (self)
                self->_asking = false;
            // The answer is passed on even if the editor is gone, because the side that wanted to
            // close still waits for it. True is the discarding button and lets the panel close.
            return discard;
        });
}

QFuture<std::optional<EditorResult>> OrderEditor::show(QWidget* context, Scope& scope,
                                                       const std::optional<OrderInput>& input,
                                                       const std::optional<Order>& order) {
    // An input given together with an order is dropped, as the order alone fills the form.
    auto* editor = new OrderEditor(scope, order, order ? std::nullopt : input);
    QPointer<OrderEditor> guarded(editor);
    QFuture<QVariant> closed = showSidePanel(context, editor, [guarded]() -> UiFuture<bool> {
        // An editor that no longer exists has no input to lose, so nothing stands against closing.
        if (!guarded)
            return UiFuture<bool>(QtFuture::makeReadyFuture(true));
        return guarded->allowClose();
    });
    // Saving, creating and deleting close the panel with an EditorResult. A close without one,
    // such as a cancel, fails the check and becomes an empty result.
    return onUi(closed).then([](const QVariant& value) -> std::optional<EditorResult> {
        if (value.canConvert<EditorResult>() && value.isValid())
            return value.value<EditorResult>();
        return std::nullopt;
    });
}

} // namespace tervix
