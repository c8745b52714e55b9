/*
 * Collects the access data of a mailbox and has the controller connect it. Typing the address
 * fills in the user name and, for a known domain, chooses the provider; the choice sets the server
 * and reveals the remaining fields. connectMailbox then checks the input, builds the account and
 * starts the attempt, during which _running blocks a second one. A mailbox error appears as a
 * message in the form, any other error goes to the caller through the future.
 */
#include "features/mail/widgets/mail_connect_form.h"

#include "core/clock.h"
#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/notice.h"
#include "features/mail/domain/mailbox_exception.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/mail_controls.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace tervix {

namespace {

const QString kShow = QStringLiteral("Anzeigen");
const QString kHide = QStringLiteral("Verbergen");

AppText* heading(const QString& text) {
    return new AppText(text, TextStyle::titleSmall);
}

} // namespace

// The week is the fallback after the switch, here as in sinceDays. With no default branch,
// compilers can warn when a new value is missing.
QString MailConnectForm::sinceLabel(Since since) {
    switch (since) {
    case Since::today:
        return QStringLiteral("Ab heute");
    case Since::week:
        break;
    case Since::month:
        return QStringLiteral("Letzte 30 Tage");
    }
    return QStringLiteral("Letzte 7 Tage");
}

// Days to go back from today: 0 starts with today's mails.
int MailConnectForm::sinceDays(Since since) {
    switch (since) {
    case Since::today:
        return 0;
    case Since::week:
        break;
    case Since::month:
        return 30;
    }
    return 7;
}

// Local midnight at the start of that day, so the whole first day is included: on the 10th, 7 days
// lead to the 3rd at 00:00 and 0 days to the 10th at 00:00.
QDateTime MailConnectForm::sinceDay(const QDate& today, int days) {
    return QDateTime(today.addDays(-days), QTime(0, 0));
}

// Creates every widget at once and hides those not needed yet, so the other methods can use them
// without a null check.
MailConnectForm::MailConnectForm(Scope& scope, QWidget* parent) : Card(parent), _scope(scope) {
    setAccessibleName(QStringLiteral("Postfach verbinden"));
    QVBoxLayout* column = body();
    column->setSpacing(16);

    column->addWidget(new Notice(
        AppColorRole::info, mailicons::mail,
        QStringLiteral("Das Programm holt neue Mails selbst aus dem Posteingang des Postfachs, "
                       "solange es läuft, und beim Start alle, die in der Zwischenzeit gekommen "
                       "sind. Die Mails bleiben im Postfach und werden nicht als gelesen markiert. "
                       "Text und Anhänge werden verschlüsselt auf diesem PC gespeichert, das "
                       "Passwort nur im Schlüsselbund des Systems.")));

    _address = new MailField(QStringLiteral("E-Mail-Adresse"));
    _address->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(_address);
    // The slot uses _user, _microsoft and the chips, which are created further down; the address
    // must not be set before the constructor has made them.
    connect(_address->edit(), &QLineEdit::textChanged, this, &MailConnectForm::onAddressChanged);

    _microsoft = new Notice(
        AppColorRole::warning, icons::warningAmber,
        QStringLiteral("Postfächer von Microsoft (Outlook, Hotmail, Microsoft 365) erlauben keine "
                       "Anmeldung mit Passwort mehr. Die Anbindung dafür folgt in einer späteren "
                       "Version."));
    _microsoft->hide();
    column->addWidget(_microsoft);

    auto* providers = new QWidget;
    auto* providerColumn = new QVBoxLayout(providers);
    providerColumn->setContentsMargins(0, 0, 0, 0);
    providerColumn->setSpacing(8);
    providerColumn->addWidget(heading(QStringLiteral("Anbieter")));
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8, 8);
    for (const MailProvider provider : allMailProviders()) {
        auto* chip = new ChoiceChip(mailProviderInfo(provider).label, chips);
        flow->addWidget(chip);
        _chips.insert(provider, chip);
        // The same path as a provider found by the address; choose then sets the checked state of
        // all chips.
        connect(chip, &QAbstractButton::clicked, this, [this, provider] { choose(provider); });
    }
    providerColumn->addWidget(chips);
    column->addWidget(providers);

    _providerFields = new QWidget;
    auto* fields = new QVBoxLayout(_providerFields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(16);
    auto* serverRow = new QHBoxLayout;
    serverRow->setSpacing(12);
    _server = new MailField(QStringLiteral("Server (IMAP)"),
                            QStringLiteral("Verbindung immer verschlüsselt (Port 993)"));
    _user =
        new MailField(QStringLiteral("Benutzername"), QStringLiteral("Meist die E-Mail-Adresse"));
    serverRow->addWidget(_server, 1, Qt::AlignTop);
    serverRow->addWidget(_user, 1, Qt::AlignTop);
    fields->addLayout(serverRow);
    // textEdited comes only from typing, not from setText. With textChanged, the first character
    // copied from the address would count as typed and end the copying.
    connect(_user->edit(), &QLineEdit::textEdited, this, [this] { _userTyped = true; });
    _hint = new AppText(QString(), TextStyle::bodySmall);
    _hint->setColorRole(AppColorRole::textSecondary);
    _hint->setWordWrap(true);
    fields->addWidget(_hint);
    _password = new MailField(QStringLiteral("Passwort des Postfachs"));
    _password->edit()->setEchoMode(QLineEdit::Password);
    _eye = _password->edit()->addAction(QIcon(), QLineEdit::TrailingPosition);
    connect(_eye, &QAction::triggered, this, [this] {
        _passwordShown = !_passwordShown;
        refreshPasswordEye();
    });
    // Enter does the same as the button. The button is disabled during an attempt but this signal
    // is not, so connectMailbox checks _running itself.
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] { connectMailbox(); });
    refreshPasswordEye();
    fields->addWidget(_password);
    auto* sinceBox = new QWidget;
    auto* sinceColumn = new QVBoxLayout(sinceBox);
    sinceColumn->setContentsMargins(0, 0, 0, 0);
    sinceColumn->setSpacing(8);
    sinceColumn->addWidget(heading(QStringLiteral("Welche Mails beim ersten Abruf")));
    // Labels in the order of Since: the preselected index and the later cast in connectMailbox
    // depend on it.
    _since = new SegmentedChoice(
        {sinceLabel(Since::today), sinceLabel(Since::week), sinceLabel(Since::month)},
        int(Since::week));
    sinceColumn->addWidget(_since);
    fields->addWidget(sinceBox);
    _providerFields->hide();
    column->addWidget(_providerFields);

    _messageBox = new QWidget;
    auto* messageLayout = new QVBoxLayout(_messageBox);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    _messageBox->hide();
    column->addWidget(_messageBox);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(10);
    _connect = new AppButton(QStringLiteral("Verbinden und testen"), ButtonVariant::filled,
                             mailicons::link);
    _ring = new ProgressRing(16);
    _ring->hide();
    buttonRow->addWidget(_connect);
    buttonRow->addWidget(_ring);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    connect(_connect, &QPushButton::clicked, this, [this] { connectMailbox(); });
}

QLineEdit* MailConnectForm::addressEdit() const {
    return _address->edit();
}
QLineEdit* MailConnectForm::serverEdit() const {
    return _server->edit();
}
QLineEdit* MailConnectForm::userEdit() const {
    return _user->edit();
}
QLineEdit* MailConnectForm::passwordEdit() const {
    return _password->edit();
}

// isHidden asks for the widget's own state, so the answer also holds while the form or its window
// is not on screen.
bool MailConnectForm::microsoftWarningShown() const {
    return !_microsoft->isHidden();
}
// Before the first choice of a provider the text is empty, so the result is empty then too.
QString MailConnectForm::hintText() const {
    return _hint->isHidden() ? QString() : _hint->text();
}
bool MailConnectForm::providerFieldsShown() const {
    return !_providerFields->isHidden();
}

// Runs on every change of the address. The user name follows the address until someone types into
// that field.
void MailConnectForm::onAddressChanged(const QString& text) {
    if (!_userTyped)
        _user->edit()->setText(text.trimmed());
    // Only a different provider is chosen. Otherwise each further character would overwrite a
    // server changed by hand. An address without a known provider leaves the choice as it is.
    if (const std::optional<MailProvider> found = mailProviderForAddress(text);
        found && found != _provider)
        choose(*found);
    _microsoft->setVisible(isMicrosoftAddress(text));
}

// Makes one provider the current one and resets what depends on it, including a server typed
// before.
void MailConnectForm::choose(MailProvider provider) {
    _provider = provider;
    const MailProviderInfo& info = mailProviderInfo(provider);
    // Going through all chips leaves exactly one checked, also after a click has toggled the chip
    // that was already chosen.
    for (auto it = _chips.cbegin(); it != _chips.cend(); ++it) {
        it.value()->setChecked(it.key() == provider);
        it.value()->updateGeometry();
    }
    _server->edit()->setText(info.host);
    // The placeholder shows only while the server field is empty.
    _server->edit()->setPlaceholderText(provider == MailProvider::allInkl
                                            ? QStringLiteral("w0123456.kasserver.com")
                                            : QStringLiteral("imap.beispiel.de"));
    _hint->setText(info.hint.value_or(QString()));
    _hint->setVisible(info.hint.has_value());
    _providerFields->show();
    // An earlier message may be about the provider or server just replaced.
    setMessage(std::nullopt);
}

// Replaces the message; without a value the box is emptied and hidden, so it takes no room in the
// column.
void MailConnectForm::setMessage(const std::optional<QString>& message) {
    _message = message;
    while (QLayoutItem* item = _messageBox->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (message)
        _messageBox->layout()->addWidget(
            new Notice(AppColorRole::danger, icons::errorOutline, *message));
    _messageBox->setVisible(message.has_value());
}

// The visible side of an attempt and its lock in one place. Each way out of a started attempt has
// to set it back to false, or the form stays blocked.
void MailConnectForm::setRunning(bool running) {
    _running = running;
    _connect->setText(running ? QStringLiteral("Verbindet …")
                              : QStringLiteral("Verbinden und testen"));
    _connect->setEnabled(!running);
    _ring->setVisible(running);
}

// Derives echo mode, icon and texts from _passwordShown; the icon and texts name what the next
// click does, not the present state.
void MailConnectForm::refreshPasswordEye() {
    _password->edit()->setEchoMode(_passwordShown ? QLineEdit::Normal : QLineEdit::Password);
    _eye->setIcon(makeIcon(_passwordShown ? mailicons::visibilityOff : mailicons::visibility,
                           AppColors::current().textSecondary(), 20));
    _eye->setToolTip(_passwordShown ? kHide : kShow);
    _eye->setText(_passwordShown ? kHide : kShow);
}

// Returns the first problem from top to bottom, or no value when the account can be built.
std::optional<QString> MailConnectForm::check() const {
    static const QRegularExpression address(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (!address.match(_address->edit()->text().trimmed()).hasMatch())
        return QStringLiteral("Bitte eine vollständige E-Mail-Adresse eingeben.");
    if (!_provider)
        return QStringLiteral("Bitte den Anbieter des Postfachs wählen.");
    if (_server->edit()->text().trimmed().isEmpty())
        return QStringLiteral("Bitte den Server eingeben.");
    if (_user->edit()->text().trimmed().isEmpty())
        return QStringLiteral("Bitte den Benutzernamen eingeben.");
    // Not trimmed, unlike the fields above: a password of blanks counts as entered.
    if (_password->edit()->text().isEmpty())
        return QStringLiteral("Bitte das Passwort eingeben.");
    return std::nullopt;
}

// The future finishes in every case: at once when an attempt is already running or the input is
// incomplete, otherwise with the attempt. It carries an exception only for errors the form does
// not show itself, so a normal end does not mean that the mailbox is connected.
QFuture<void> MailConnectForm::connectMailbox() {
    // Shared, because the continuation finishes the promise after this function has returned, and
    // a QPromise cannot be copied.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (_running) {
        promise->finish();
        return promise->future();
    }
    if (const std::optional<QString> problem = check()) {
        setMessage(problem);
        promise->finish();
        return promise->future();
    }
    MailAccount account;
    account.address = _address->edit()->text().trimmed();
    account.host = _server->edit()->text().trimmed();
    account.username = _user->edit()->text().trimmed();
    account.port = 993;
    // check has made sure that a provider is chosen, so the access is valid.
    account.provider = mailProviderInfo(*_provider).name;
    // The third segment, for example, is Since::month and gives 30 days.
    const int days = sinceDays(Since(_since->selected()));
    account.since = sinceDay(_scope.read(clockProvider)().date(), days);

    setRunning(true);
    setMessage(std::nullopt);
    // The password exactly as typed: blanks are characters of a password too.
    const QString password = _password->edit()->text();
    // The form can be gone before the answer comes: InboxPage replaces it with the list once there
    // is an account. The promise does not depend on the form and is finished all the same.
    QPointer<MailConnectForm> self(this);
    onUi(_scope.read(mailControllerProvider)->connectMailbox(account, password))
        .then([self, promise](QFuture<void> done) {
            try {
                // The future is already done here; the call serves to throw its stored exception
                // again.
                done.waitForFinished();
            } catch (const MailboxException& e) {
                if (self)
                    self->setMessage(e.message());
            } catch (...) {
                if (self)
                    self->setRunning(false);
                // Unexpected errors are passed on. The early return keeps the promise from being
                // finished twice.
                promise->setException(std::current_exception());
                promise->finish();
                return;
            }
            // Reached after success and after a mailbox error, whose message stays visible while
            // the button is usable again.
            if (self)
                self->setRunning(false);
            promise->finish();
        });
    return promise->future();
}

} // namespace tervix
