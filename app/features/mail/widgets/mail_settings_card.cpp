/*
 * Shows one of three states of the mailbox settings: nothing without a status, the connect form
 * without an account, and the connected card with one. The controller's state signal drives the
 * switch: the parts that no longer fit are removed, the missing one is built, and the connected
 * card is then filled with current values. The buttons start work on the controller, two of them
 * after a dialog, and the card reads what it shows from the controller's status. The password
 * dialog runs its own check and stays open until the new password is accepted or the user gives
 * up.
 */
#include "features/mail/widgets/mail_settings_card.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/scope.h"
#include "core/secrets/secret_store.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/notice.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/mail_connect_form.h"
#include "features/mail/widgets/mail_controls.h"
#include "features/orders/widgets/order_dialogs.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>

namespace tervix {

namespace {

// Deletes the widgets at once, so it must not run from a signal of a widget in that layout.
// Widgets inside a nested layout are not reached, which suits the flat notice and message boxes it
// is used on.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

MailSettingsCard::MailSettingsCard(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _controller(scope.read(mailControllerProvider)) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    connect(_controller.get(), &MailController::stateChanged, this, &MailSettingsCard::refresh);
    // The controller may already hold a status that no later signal would announce, so the first
    // state is read directly.
    refresh();
}

void MailSettingsCard::refresh() {
    const MailStatus* status = _controller->status();
    const bool connected = status && status->account;
    // While the status loads (or failed to load) the card shows nothing.
    if (!status || !connected) {
        // The button pointers go together with the card that owns them. The deletion waits for the
        // event loop, as the change may have started with a click on one of these buttons.
        if (_connected) {
            _connected->deleteLater();
            _connected = nullptr;
            _fetch = _password = _disconnect = nullptr;
        }
        // An existing form is kept, so what the user has typed survives further state changes as
        // long as there is a status.
        if (status && !_form) {
            _form = new MailConnectForm(_scope, this);
            _column->addWidget(_form);
        }
        if (!status && _form) {
            _form->deleteLater();
            _form = nullptr;
        }
        return;
    }
    if (_form) {
        // The form stays alive until control returns to the event loop, so a state change raised
        // during one of its own calls does not destroy it midway.
        _form->deleteLater();
        _form = nullptr;
    }
    // The card is built once per connection and only refilled afterwards, so its buttons keep
    // their focus through a fetch.
    if (!_connected)
        buildConnected();
    refreshConnected();
}

// Leaves the address, the info line and the notices empty, so refreshConnected has to follow
// before the card is of use.
void MailSettingsCard::buildConnected() {
    auto* card = new Card(this);
    _connected = card;
    QVBoxLayout* column = card->body();
    column->setSpacing(10);
    column->addWidget(new AppText(QStringLiteral("Verbundenes Postfach"), TextStyle::titleMedium));
    _address = new AppText(QString(), TextStyle::bodyLarge);
    _address->setSelectable(true);
    column->addWidget(_address);
    _info = new AppText(QString(), TextStyle::bodySmall);
    _info->setColorRole(AppColorRole::textSecondary);
    _info->setWordWrap(true);
    column->addWidget(_info);

    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    keyRow->addWidget(iconLabel(mailicons::key, 18, AppColorRole::success));
    auto* keyText =
        new AppText(QStringLiteral("Passwort ist sicher im Schlüsselbund des Systems hinterlegt."),
                    TextStyle::bodySmall);
    keyText->setWordWrap(true);
    // The stretch gives the text the rest of the row, so it wraps beside the key icon.
    keyRow->addWidget(keyText, 1);
    column->addLayout(keyRow);

    _notices = new QWidget;
    auto* notices = new QVBoxLayout(_notices);
    notices->setContentsMargins(0, 4, 0, 4);
    notices->setSpacing(8);
    column->addWidget(_notices);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _fetch =
        new AppButton(QStringLiteral("Jetzt abrufen"), ButtonVariant::outlined, mailicons::refresh);
    _password = new AppButton(QStringLiteral("Passwort ändern …"), ButtonVariant::outlined);
    _disconnect = new AppButton(QStringLiteral("Postfach trennen …"), ButtonVariant::text);
    buttons->addWidget(_fetch);
    buttons->addWidget(_password);
    buttons->addWidget(_disconnect);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // The result of the fetch is not awaited here; progress and errors are read from the
    // controller's status.
    connect(_fetch, &QPushButton::clicked, this, [this] { _controller->fetch(); });
    connect(_password, &QPushButton::clicked, this, [this] { changePassword(); });
    connect(_disconnect, &QPushButton::clicked, this, [this] { askToDisconnect(); });
    _column->addWidget(card);
}

// Needs a status with an account, as both are used without a check; refresh makes sure of that
// before calling.
void MailSettingsCard::refreshConnected() {
    const MailStatus& status = *_controller->status();
    _address->setText(status.account->address);
    _info->setText(infoLine());
    // The button is off during a fetch, so a second one cannot be started from here.
    _fetch->setEnabled(!status.fetching);
    // The notices are made anew on each refresh, so a message that has gone from the status also
    // goes from the card. An error and a success can stand side by side.
    clearLayout(_notices->layout());
    if (status.error)
        _notices->layout()->addWidget(
            new Notice(AppColorRole::danger, icons::errorOutline, *status.error));
    if (_success)
        _notices->layout()->addWidget(
            new Notice(AppColorRole::success, icons::checkCircle, *_success));
    // An empty box would still take up its margins and the column's spacing, so it is hidden.
    _notices->setVisible(status.error.has_value() || _success.has_value());
}

// A running fetch takes the place of the time of the last one. Before the first fetch neither is
// there, and the line has just the server and the start date.
QString MailSettingsCard::infoLine() const {
    const MailStatus* status = _controller->status();
    if (!status || !status->account)
        return {};
    QStringList parts{QStringLiteral("Server ") + status->account->host,
                      QStringLiteral("Mails ab ") + formatFullDate(status->account->since)};
    if (status->fetching)
        parts.append(QStringLiteral("ruft gerade ab …"));
    else if (status->lastFetch)
        parts.append(QStringLiteral("zuletzt abgerufen ") +
                     formatTimestamp(*status->lastFetch, _scope.read(clockProvider)()));
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> MailSettingsCard::errorText() const {
    const MailStatus* status = _controller->status();
    return status ? status->error : std::nullopt;
}

// The future finishes without an error when there is no account or the user cancels; only a failed
// disconnect fails it.
QFuture<void> MailSettingsCard::askToDisconnect() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const MailStatus* status = _controller->status();
    if (!status || !status->account) {
        promise->finish();
        return promise->future();
    }
    const QString text =
        QStringLiteral("Es werden keine neuen Mails von ") + status->account->address +
        QStringLiteral(" mehr abgerufen, und das Passwort wird aus dem Schlüsselbund des Systems "
                       "gelöscht. Bereits abgerufene Mails bleiben im Posteingang.");
    // The continuations hold the controller and not the card, so a confirmed disconnect goes
    // through even if the card is gone by then.
    const std::shared_ptr<MailController> controller = _controller;
    onUi(askQuestion(this, QStringLiteral("Postfach trennen?"), text, QStringLiteral("Abbrechen"),
                     QStringLiteral("Trennen")))
        .then([controller, promise](bool confirmed) {
            if (!confirmed) {
                promise->finish();
                return;
            }
            onUi(controller->disconnectMailbox()).then([promise](QFuture<void> done) {
                try {
                    done.waitForFinished();
                } catch (...) {
                    // The exception is stored before finish, because a finished promise takes no
                    // more results or exceptions.
                    promise->setException(std::current_exception());
                }
                promise->finish();
            });
        });
    return promise->future();
}

// The future finishes when the dialog closes, whether the password was changed or not. Failed
// attempts are shown inside the dialog and do not reach the caller.
QFuture<void> MailSettingsCard::changePassword() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* dialog = new MailPasswordDialog(_controller, this);
    QPointer<MailSettingsCard> self(this);
    // The dialog is the context object and not the card, so the promise finishes even if the card
    // has gone in the meantime. Only an accepted dialog means that the password was stored.
    connect(dialog, &QDialog::finished, dialog, [self, promise](int result) {
        if (self && result == QDialog::Accepted) {
            self->_success = QStringLiteral("Neues Passwort gespeichert.");
            self->refresh();
        }
        promise->finish();
    });
    // Returns at once instead of running an event loop of its own; the rest happens in the
    // finished handler above.
    dialog->open();
    dialog->passwordEdit()->setFocus();
    return promise->future();
}

// The parent is the window and not the card, so the dialog does not go down with the card when the
// settings are rebuilt. It deletes itself on closing, so pointers to it must not be used after
// that.
MailPasswordDialog::MailPasswordDialog(std::shared_ptr<MailController> controller, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr), _controller(std::move(controller)) {
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Neues Passwort"));
    setFixedWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    column->addWidget(new AppText(QStringLiteral("Neues Passwort"), TextStyle::titleLarge));
    auto* field = new MailField(QStringLiteral("Passwort des Postfachs"));
    _edit = field->edit();
    _edit->setEchoMode(QLineEdit::Password);
    column->addWidget(field);
    _messageBox = new QWidget;
    auto* messages = new QVBoxLayout(_messageBox);
    messages->setContentsMargins(0, 0, 0, 0);
    // Hidden until there is a message, so it leaves no gap between the field and the buttons.
    _messageBox->hide();
    column->addWidget(_messageBox);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text);
    _save = new AppButton(QStringLiteral("Prüfen und speichern"), ButtonVariant::filled);
    // Buttons in a QDialog react to the Return key by default. With that off for both, Return in
    // the field only triggers save and cannot also press Cancel.
    _save->setAutoDefault(false);
    _cancel->setAutoDefault(false);
    buttons->addWidget(_cancel);
    buttons->addWidget(_save);
    column->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, &MailPasswordDialog::save);
    connect(_edit, &QLineEdit::returnPressed, this, &MailPasswordDialog::save);
}

void MailPasswordDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::current().surfaceRaised());
}

// The flag is needed besides the disabled button, because Return in the field calls save without
// going through the button.
void MailPasswordDialog::setSaving(bool saving) {
    _saving = saving;
    _save->setText(saving ? QStringLiteral("Prüft …") : QStringLiteral("Prüfen und speichern"));
    _save->setEnabled(!saving);
    _cancel->setEnabled(!saving);
}

void MailPasswordDialog::setMessage(const std::optional<QString>& message) {
    _message = message;
    clearLayout(_messageBox->layout());
    if (message)
        _messageBox->layout()->addWidget(
            new Notice(AppColorRole::danger, icons::errorOutline, *message));
    _messageBox->setVisible(message.has_value());
}

void MailPasswordDialog::save() {
    // An empty field is ignored without a message. The text is not trimmed, so spaces count as
    // part of the password.
    if (_saving || _edit->text().isEmpty())
        return;
    setSaving(true);
    setMessage(std::nullopt);
    QPointer<MailPasswordDialog> self(this);
    // The dialog may be closed and deleted before the answer arrives, so the continuation reaches
    // it only through self.
    onUi(_controller->changePassword(_edit->text())).then([self](QFuture<void> done) {
        std::optional<QString> failure;
        // The mailbox's own message is shown as it is, while a failed store gets a sentence in
        // front that says what went wrong. The general handler has to stay last so that it does
        // not take the place of the specific ones.
        try {
            done.waitForFinished();
        } catch (const MailboxException& e) {
            failure = e.message();
        } catch (const SecretStoreException& e) {
            failure = QStringLiteral("Das Passwort ließ sich nicht speichern: ") + e.message();
        } catch (const std::exception& e) {
            failure = QStringLiteral("Das Passwort ließ sich nicht speichern: ") +
                      QString::fromUtf8(e.what());
        }
        if (!self)
            return;
        if (!failure) {
            // Closes with the Accepted result, which changePassword takes as the sign to show its
            // success notice.
            self->accept();
            return;
        }
        // The buttons come back and the typed password stays in the field, so the user can correct
        // it and try again.
        self->setSaving(false);
        self->setMessage(failure);
    });
}

// Accepts null: a status that has not loaded reads the same as a mailbox that is not connected.
QString mailCardSubtitle(const MailStatus* status) {
    return status && status->account ? status->account->address
                                     : QStringLiteral("Nicht verbunden – hier einrichten");
}

// A null status counts as not connected here too, so the card also starts open while the status is
// still loading.
bool mailCardOpensAtFirst(const MailStatus* status) {
    return !(status && status->account);
}

} // namespace tervix
