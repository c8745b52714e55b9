#pragma once

// The mail card of the settings: the connect form while no mailbox is connected, else the
// connected mailbox with its fetch state and the actions fetch now, change the password and
// disconnect. The dialog for a new password tests it before it is stored.

#include <QDialog>
#include <QFuture>
#include <QWidget>
#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tervix {

class AppButton;
class AppText;
class MailConnectForm;
class MailController;
class Scope;

struct MailStatus;

// The row of the settings page that holds the card: its subtitle (the connected address, or the
// invitation to set one up) and whether it starts open (while nothing is connected or the status
// is still loading).
QString mailCardSubtitle(const MailStatus* status);
bool mailCardOpensAtFirst(const MailStatus* status);

class MailSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit MailSettingsCard(Scope& scope, QWidget* parent = nullptr);

    // What the card shows now.
    MailConnectForm* connectForm() const { return _form; }
    QWidget* connectedView() const { return _connected; }
    AppButton* fetchButton() const { return _fetch; }
    AppButton* passwordButton() const { return _password; }
    AppButton* disconnectButton() const { return _disconnect; }
    // The line under the address ("Server … · Mails ab … · …").
    QString infoLine() const;
    std::optional<QString> errorText() const;
    const std::optional<QString>& successMessage() const { return _success; }

    // Asks "Postfach trennen?" and disconnects when confirmed.
    QFuture<void> askToDisconnect();
    // Opens the password dialog; a saved password shows "Neues Passwort gespeichert.".
    QFuture<void> changePassword();

private:
    void refresh();
    void buildConnected();
    void refreshConnected();

    Scope& _scope;
    std::shared_ptr<MailController> _controller;
    QVBoxLayout* _column;
    MailConnectForm* _form = nullptr;
    QWidget* _connected = nullptr;
    AppText* _address = nullptr;
    AppText* _info = nullptr;
    QWidget* _notices = nullptr;
    AppButton* _fetch = nullptr;
    AppButton* _password = nullptr;
    AppButton* _disconnect = nullptr;
    std::optional<QString> _success;
};

// "Neues Passwort": tests and stores a new password of the connected mailbox.
class MailPasswordDialog : public QDialog {
    Q_OBJECT
public:
    MailPasswordDialog(std::shared_ptr<MailController> controller, QWidget* parent = nullptr);

    QLineEdit* passwordEdit() const { return _edit; }
    AppButton* saveButton() const { return _save; }
    AppButton* cancelButton() const { return _cancel; }
    const std::optional<QString>& message() const { return _message; }
    // Tests and saves the typed password; closes with true when it is stored.
    void save();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setSaving(bool saving);
    void setMessage(const std::optional<QString>& message);

    std::shared_ptr<MailController> _controller;
    QLineEdit* _edit;
    QWidget* _messageBox;
    AppButton* _cancel;
    AppButton* _save;
    std::optional<QString> _message;
    bool _saving = false;
};

} // namespace tervix
