/*
 * Provides the modal dialogs for editing a customer's details, a contact person and a customer's
 * name on top of a shared base, ArchiveDialog. Each derived constructor fills content() and
 * registers its save() through onConfirm(); the static show() functions open the dialog without
 * blocking and return a future that ends when it closes. Confirming runs save(), whose answer
 * steers the base: true closes the dialog, false leaves it open and moves to the first field with
 * an error, and an exception becomes the failure text above the buttons. The input is checked
 * before the repository is called, so refused input writes nothing.
 */
#include "features/archive/widgets/customer_dialogs.h"

#include "core/database/database_errors.h"
#include "core/object_continuation.h"
#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/text_field.h"
#include "features/archive/archive_providers.h"
#include "features/archive/data/archive_repository.h"
#include "features/archive/domain/archive_keys.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tervix {

namespace {

// The upper limit, and also the width of a dialog without a parent.
constexpr int kDialogWidth = 640;

// An answer known at once, in the same future type as a write, so save() can refuse input without
// calling the repository.
QFuture<bool> ready(bool value) {
    return QtFuture::makeReadyFuture(value);
}

// Aligned to the top so that an error line under one field does not shift its neighbour. The
// numbers are stretch factors: 1 and 3 share the width as a quarter and three quarters, apart from
// the spacing.
QHBoxLayout* row(std::initializer_list<std::pair<QWidget*, int>> items) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (const auto& [widget, stretch] : items)
        layout->addWidget(widget, stretch, Qt::AlignTop);
    return layout;
}

AppText* heading(const QString& text) {
    auto* label = new AppText(text, TextStyle::titleSmall);
    label->setContentsMargins(0, 8, 0, 0);
    return label;
}

// Asks for the whole height of its content at the dialog's fixed width. Qt's scroll area asks
// for at most 24 lines of text and for the height of its content unwrapped (the role chips in one
// row), so the dialog opened too low and scrolled its last fields out of view on a screen with
// room to spare. Qt still gives a new dialog at most two thirds of the screen; a taller content
// scrolls there.
class ContentScrollArea : public QScrollArea {
public:
    // The height of wrapped content depends on this width, so it has to be set before the hint
    // means anything; updateGeometry() makes the surrounding layout ask again.
    void setContentWidth(int width) {
        _contentWidth = width;
        updateGeometry();
    }
    QSize sizeHint() const override {
        QSize hint = QScrollArea::sizeHint();
        if (const QWidget* content = widget()) {
            // Wrapping content is measured at the known width; content that does not depend on its
            // width, or a width still at 0, falls back to the plain hint.
            const int height = content->hasHeightForWidth() && _contentWidth > 0
                                   ? content->heightForWidth(_contentWidth)
                                   : content->sizeHint().height();
            hint.setHeight(height + 2 * frameWidth());
        }
        return hint;
    }
    // The dialog grows with its content (an error line that appears below a field), up to two
    // thirds of the screen; beyond that the content scrolls.
    QSize minimumSizeHint() const override {
        QSize hint = QScrollArea::minimumSizeHint();
        // With 900 pixels of available screen height the limit is 600: content of 450 demands 450,
        // content of 800 demands 600 and scrolls. Without a screen 600 is assumed.
        const int room = screen() ? screen()->availableGeometry().height() * 2 / 3 : 600;
        hint.setHeight(std::min(sizeHint().height(), room));
        return hint;
    }

protected:
    // QScrollArea filters the events of its content widget, so a layout change inside the content
    // arrives here. Passing it on as a geometry update is what lets the dialog grow; the event
    // itself is not consumed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int _contentWidth = 0;
};

} // namespace

// Turns a caught exception into a sentence for the user. Conflicts and database errors bring their
// own message, which is shown unchanged; other standard exceptions get a German lead-in before
// their text. The pointer must hold an exception, since rethrowing a null one is undefined.
QString failureMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ArchiveConflict& conflict) {
        return conflict.message();
    } catch (const DatabaseException& database) {
        return database.message();
    } catch (const std::exception& other) {
        // An empty text falls through to the general sentence at the end, as does anything not
        // derived from std::exception.
        const QString text = QString::fromUtf8(other.what());
        if (!text.isEmpty())
            return QStringLiteral("Das hat nicht geklappt: ") + text;
    } catch (...) {
    }
    return QStringLiteral("Das hat nicht geklappt.");
}

// Lays out title, scrolling content, failure text and buttons from top to bottom. Only the content
// scrolls, so the buttons and a failure stay in view however long the form is.
ArchiveDialog::ArchiveDialog(QWidget* parent, const QString& title, const QString& confirmLabel)
    : QDialog(parent ? parent->window() : nullptr), _scroll(new ContentScrollArea),
      _content(new QVBoxLayout), _failureText(new AppText(QString(), TextStyle::bodySmall)),
      _confirm(new AppButton(confirmLabel, ButtonVariant::filled)) {
    setModal(true);
    // The dialog deletes itself once closed, so a caller must not keep the pointer; the future
    // from closed() is what outlasts it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    const int available = parent ? parent->window()->width() - 32 : kDialogWidth;
    // Leaves 32 pixels of the parent window free, within 320 and 640: a window of 1000 gives 640,
    // one of 500 gives 468, and one of 300 gives 320 because the lower limit wins.
    setFixedWidth(std::max(320, std::min(kDialogWidth, available)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    auto* titleLabel = new AppText(title, TextStyle::titleLarge);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);

    // The cast holds because the initializer list creates exactly this type.
    auto* scroll = static_cast<ContentScrollArea*>(_scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    const QMargins margins = column->contentsMargins();
    // At the full width of 640 the two side margins of 24 leave 592 for the content. This needs
    // the fixed width and the column's margins, so both are set earlier.
    scroll->setContentWidth(width() - margins.left() - margins.right());
    // The content follows the width of the viewport, so fields shrink with a narrow dialog; with
    // the horizontal bar off, there would be no other way to reach a part sticking out.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    body->setLayout(_content);
    _content->setContentsMargins(0, 0, 4, 0);
    _content->setSpacing(12);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    _failureText->setColorRole(AppColorRole::danger);
    _failureText->setWordWrap(true);
    _failureText->hide();
    column->addWidget(_failureText);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &ArchiveDialog::confirm);
    // QDialog clicks an auto-default button on Enter by itself. Turned off, Enter confirms only
    // through the fields registered with confirmOnEnter(), and it cannot trigger the cancel
    // button.
    _confirm->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(_confirm);
    column->addLayout(buttons);

    // The promise is shared with the slot, which keeps it alive until the dialog is gone.
    // QDialog::finished follows accepting and rejecting alike, so the future ends in both cases
    // and does not tell which it was. If the dialog is destroyed without that signal, the
    // promise's destructor cancels the future.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _closed = promise->future();
    connect(this, &QDialog::finished, this, [promise] { promise->finish(); });
}

void ArchiveDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::current().surfaceRaised());
}

// Passing std::nullopt clears the text and hides the label, which then takes no room in the
// column.
void ArchiveDialog::setFailure(const std::optional<QString>& text) {
    _failure = text;
    _failureText->setText(text.value_or(QString()));
    _failureText->setVisible(text.has_value());
}

// A field without a line edit is skipped, so Enter does not confirm from there.
void ArchiveDialog::confirmOnEnter(TextField* field) {
    if (field->lineEdit())
        connect(field, &TextField::submitted, this, &ArchiveDialog::confirm);
}

// The function reports through its future: true for saved, false for refused input whose message
// the function has already put on a field, an exception for a failed write. Until one is set,
// confirm() does nothing.
void ArchiveDialog::onConfirm(std::function<UiFuture<bool>()> save) {
    _save = std::move(save);
}

QFuture<void> ArchiveDialog::closed() const {
    return _closed;
}

void ArchiveDialog::confirm() {
    // A second click or Enter during a running write is ignored; otherwise a new contact could be
    // added twice.
    if (_saving || !_save)
        return;
    _saving = true;
    setFailure(std::nullopt);
    // The continuation takes the finished future instead of a bool, so it also runs after a
    // failure. One taking a bool would be skipped then, and _saving would stay true and block
    // every further attempt.
    onUi(_save()).then(this, [this](QFuture<bool> done) {
        _saving = false;
        try {
            // result() rethrows an exception stored in the future, which is how a failed write
            // reaches the handler below.
            if (done.result())
                accept();
            else
                showFirstError();
        } catch (...) {
            // The write failed for another reason than the input: the dialog stays
            // open.
            setFailure(failureMessage(std::current_exception()));
        }
    });
}

// Stops at the first field that carries an error, so with a missing name and a wrong address in
// the contact dialog the name gets the focus. If no field has one, nothing moves.
void ArchiveDialog::showFirstError() {
    // The input was refused: its message may lie below the part of the content in view.
    for (TextField* field : _scroll->widget()->findChildren<TextField*>()) {
        if (!field->errorText())
            continue;
        // The message just shown takes its room first (the content grows, the field with it).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Must follow the layout pass above: before it, the field still has its old height and the
        // message could end up just outside the view.
        _scroll->ensureWidgetVisible(field, 0, 0);
        if (field->lineEdit() != nullptr)
            field->lineEdit()->setFocus(Qt::OtherFocusReason);
        return;
    }
}

// Edits the customer's number, VAT id, address and ways to reach them, starting from the copy of
// the customer given here. Fields without a stored value start empty.
CustomerDetailsDialog::CustomerDetailsDialog(QWidget* parent,
                                             std::shared_ptr<ArchiveRepository> repository,
                                             const Customer& customer)
    : ArchiveDialog(parent, QStringLiteral("Kontaktdaten · ") + customer.name,
                    QStringLiteral("Speichern")),
      _repository(std::move(repository)), _customer(customer) {
    setObjectName(QStringLiteral("customerDetailsDialog"));
    const CustomerDetails& d = customer.details;
    // Each call appends to _fields, and save() reads the texts back by index. The order of the
    // calls below is therefore part of the contract: number 0, VAT id 1, street 2, postal code 3,
    // city 4, country 5, phone 6, e-mail 7, website 8. A field inserted in between shifts the
    // indices after it.
    const auto field = [this](const QString& label, const QString& hint,
                              const std::optional<QString>& value,
                              Qt::InputMethodHints hints = Qt::ImhNone) {
        auto* f = new TextField(label, hint);
        f->setText(value.value_or(QString()));
        f->lineEdit()->setInputMethodHints(hints);
        confirmOnEnter(f);
        _fields.append(f);
        return f;
    };
    TextField* number =
        field(QStringLiteral("Kundennummer"), QStringLiteral("wie im Rechnungsprogramm"), d.number);
    TextField* vat = field(QStringLiteral("USt-IdNr."), QStringLiteral("DE123456789"), d.vatId);
    TextField* street = field(QStringLiteral("Straße und Hausnummer"), QString(), d.street);
    TextField* postal = field(QStringLiteral("PLZ"), QString(), d.postalCode, Qt::ImhDigitsOnly);
    TextField* city = field(QStringLiteral("Ort"), QString(), d.city);
    TextField* country =
        field(QStringLiteral("Land"), QStringLiteral("leer lassen für Deutschland"), d.country);
    TextField* phone = field(QStringLiteral("Telefon (Zentrale)"), QString(), d.phone,
                             Qt::ImhDialableCharactersOnly);
    _email = field(QStringLiteral("E-Mail"), QStringLiteral("info@firma.de"), d.email,
                   Qt::ImhEmailCharactersOnly);
    TextField* website = field(QStringLiteral("Website"), QStringLiteral("www.firma.de"), d.website,
                               Qt::ImhUrlCharactersOnly);

    content()->addLayout(row({{number, 1}, {vat, 1}}));
    content()->addWidget(heading(QStringLiteral("Adresse")));
    content()->addWidget(street);
    content()->addLayout(row({{postal, 1}, {city, 3}}));
    content()->addWidget(country);
    content()->addWidget(heading(QStringLiteral("Erreichbarkeit")));
    content()->addLayout(row({{phone, 1}, {_email, 1}}));
    content()->addWidget(website);
    content()->addStretch(1);
    onConfirm([this] { return save(); });
    number->setFocus();
}

// Finds a field by the accessible name of its line edit, which has to equal the label exactly; an
// unknown label gives null.
TextField* CustomerDetailsDialog::field(const QString& label) const {
    for (TextField* f : _fields) {
        if (f->lineEdit()->accessibleName() == label)
            return f;
    }
    return nullptr;
}

// The e-mail is the only input that can be refused here, and leaving it empty is allowed.
UiFuture<bool> CustomerDetailsDialog::save() {
    const QString email = trimWhiteSpace(_email->text());
    if (!email.isEmpty() && !looksLikeEmail(email)) {
        _email->setErrorText(QStringLiteral("Das sieht nicht nach einer E-Mail aus."));
        return onUi(ready(false));
    }
    // Removes the message of an earlier attempt before the write starts.
    _email->setErrorText(std::nullopt);
    // An emptied field is passed as an empty string, not as std::nullopt.
    const auto typed = [this](int i) { return std::optional<QString>(_fields.at(i)->text()); };
    // The order follows the members of CustomerDetails, not the screen: the VAT id, second in the
    // form, comes last as index 1. Index 7 is missing because the trimmed e-mail takes its place.
    CustomerDetails details{
        typed(0), typed(2), typed(3), typed(4), typed(5), typed(6), std::optional<QString>(email),
        typed(8), typed(1)};
    // The step to true runs only after a successful write; an exception passes by it and reaches
    // confirm().
    return onUi(_repository->setCustomerDetails(_customer.id, details)).then([] { return true; });
}

// open() returns at once, so the future is fetched while the dialog still exists.
QFuture<void> CustomerDetailsDialog::show(QWidget* context, Scope& scope,
                                          const Customer& customer) {
    auto* dialog =
        new CustomerDetailsDialog(context, scope.read(archiveRepositoryProvider), customer);
    dialog->open();
    return dialog->closed();
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const QStringList& ContactDialog::roleSuggestions() {
    static const QStringList roles = {QStringLiteral("Einkauf"),
                                      QStringLiteral("Konstruktion"),
                                      QStringLiteral("Qualitätssicherung"),
                                      QStringLiteral("Arbeitsvorbereitung"),
                                      QStringLiteral("Geschäftsführung"),
                                      QStringLiteral("Buchhaltung")};
    return roles;
}

// Serves both adding and editing: without a contact the title names the customer, the fields start
// empty and the button reads "Hinzufügen"; with one, its values are filled in and the button reads
// "Speichern".
ContactDialog::ContactDialog(QWidget* parent, std::shared_ptr<ArchiveRepository> repository,
                             const Customer& customer,
                             const std::optional<CustomerContact>& contact)
    : ArchiveDialog(parent,
                    contact ? QStringLiteral("Ansprechpartner bearbeiten")
                            : QStringLiteral("Ansprechpartner bei ") + customer.name,
                    contact ? QStringLiteral("Speichern") : QStringLiteral("Hinzufügen")),
      _repository(std::move(repository)), _customer(customer), _contact(contact),
      _name(new TextField(QStringLiteral("Name *"), QStringLiteral("z. B. Erika Mustermann"))),
      _role(new TextField(QStringLiteral("Funktion oder Abteilung"))),
      _phone(new TextField(QStringLiteral("Telefon (Durchwahl)"))),
      _mobile(new TextField(QStringLiteral("Mobil"))),
      _email(new TextField(QStringLiteral("E-Mail"), QStringLiteral("name@firma.de"))) {
    setObjectName(QStringLiteral("contactDialog"));
    if (contact) {
        _name->setText(contact->name);
        _role->setText(contact->role.value_or(QString()));
        _phone->setText(contact->phone.value_or(QString()));
        _mobile->setText(contact->mobile.value_or(QString()));
        _email->setText(contact->email.value_or(QString()));
    }
    _phone->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    _mobile->lineEdit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    _email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _email->setHelperText(QStringLiteral("Mails von dieser Adresse ordnet das Programm im "
                                         "Posteingang automatisch diesem Kunden zu."));
    for (TextField* f : {_name, _role, _phone, _mobile, _email})
        confirmOnEnter(f);

    content()->addWidget(_name);
    content()->addWidget(_role);
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& label : roleSuggestions()) {
        auto* chip = new AppButton(label, ButtonVariant::outlined);
        chip->setAutoDefault(false);
        // A chip replaces the whole role text rather than adding to it. The roles are suggestions
        // only; the field takes other text as well.
        connect(chip, &QPushButton::clicked, this, [this, label] { _role->setText(label); });
        flow->addWidget(chip);
        _chips.append(chip);
    }
    content()->addWidget(chips);
    content()->addLayout(row({{_phone, 1}, {_mobile, 1}}));
    content()->addWidget(_email);
    content()->addStretch(1);
    onConfirm([this] { return save(); });
    _name->setFocus();
}

// Checks both fields before deciding, so a missing name and a wrong address are reported in one
// go. Setting std::nullopt clears the message of a field that has been corrected since.
UiFuture<bool> ContactDialog::save() {
    const QString email = trimWhiteSpace(_email->text());
    const bool nameMissing = trimWhiteSpace(_name->text()).isEmpty();
    const bool emailWrong = !email.isEmpty() && !looksLikeEmail(email);
    _name->setErrorText(nameMissing
                            ? std::optional<QString>(QStringLiteral("Bitte einen Namen angeben."))
                            : std::nullopt);
    _email->setErrorText(emailWrong ? std::optional<QString>(
                                          QStringLiteral("Das sieht nicht nach einer E-Mail aus."))
                                    : std::nullopt);
    if (nameMissing || emailWrong)
        return onUi(ready(false));
    // The contact's id is set only when editing, which tells a change from an addition. The
    // trimmed name serves the check alone; apart from the e-mail, the texts are handed over as
    // typed.
    ContactInput input{
        _customer.id,   _contact ? std::optional<QString>(_contact->id) : std::nullopt,
        _name->text(),  _role->text(),
        _phone->text(), _mobile->text(),
        email};
    return onUi(_repository->saveContact(input)).then([] { return true; });
}

QFuture<void> ContactDialog::show(QWidget* context, Scope& scope, const Customer& customer,
                                  const std::optional<CustomerContact>& contact) {
    auto* dialog =
        new ContactDialog(context, scope.read(archiveRepositoryProvider), customer, contact);
    dialog->open();
    return dialog->closed();
}

// The field starts with the current name, selected as a whole, so typing replaces it while a small
// correction remains possible.
RenameDialog::RenameDialog(QWidget* parent, std::shared_ptr<ArchiveRepository> repository,
                           const Customer& customer)
    : ArchiveDialog(parent, QStringLiteral("Kunden umbenennen"), QStringLiteral("Speichern")),
      _repository(std::move(repository)), _customer(customer),
      _name(new TextField(QStringLiteral("Name"))),
      _explanation(new AppText(
          QStringLiteral("Der neue Name wird auch in allen Aufträgen dieses Kunden übernommen."),
          TextStyle::bodySmall)) {
    setObjectName(QStringLiteral("renameDialog"));
    _name->setText(customer.name);
    confirmOnEnter(_name);
    content()->addWidget(_name);
    // A line of its own, not the field's helper text: the field's error takes the helper's
    // place, and what a rename does must stay in view while the user corrects the name.
    _explanation->setColorRole(AppColorRole::textSecondary);
    _explanation->setWordWrap(true);
    content()->addWidget(_explanation);
    content()->addStretch(1);
    onConfirm([this] { return save(); });
    _name->setFocus();
    _name->lineEdit()->selectAll();
}

UiFuture<bool> RenameDialog::save() {
    const QString name = trimWhiteSpace(_name->text());
    if (name.isEmpty()) {
        _name->setErrorText(QStringLiteral("Bitte einen Namen angeben."));
        return onUi(ready(false));
    }
    _name->setErrorText(std::nullopt);
    // A name conflict is something the user can correct, so it becomes the field's error and the
    // answer false, which keeps the dialog open with the field in focus. Other exceptions do not
    // match this handler and end up as the failure text in confirm(). The step to true comes first
    // so that the handler can answer with a bool as well.
    return onUi(_repository->renameCustomer(_customer.id, _name->text()))
        .then([] { return true; })
        .onFailed(this, [this](const ArchiveConflict& conflict) {
            _name->setErrorText(conflict.message());
            return false;
        });
}

QFuture<void> RenameDialog::show(QWidget* context, Scope& scope, const Customer& customer) {
    auto* dialog = new RenameDialog(context, scope.read(archiveRepositoryProvider), customer);
    dialog->open();
    return dialog->closed();
}

} // namespace tervix
