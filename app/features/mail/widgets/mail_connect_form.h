#pragma once

// The form that connects the shop's mailbox: address, provider, server, user name, password and
// how far back the first fetch goes. It tests the mailbox before anything is stored.

#include "design/widgets/card.h"
#include "features/mail/domain/mail_account.h"
#include "features/mail/domain/mail_provider.h"

#include <QDate>
#include <QFuture>
#include <QMap>
#include <optional>

class QLineEdit;
class QAction;

namespace tervix {

class AppButton;
class AppText;
class ChoiceChip;
class MailField;
class Notice;
class ProgressRing;
class Scope;
class SegmentedChoice;

class MailConnectForm : public Card {
    Q_OBJECT
public:
    // The first-fetch periods in the order of their segments.
    enum class Since { today, week, month };
    static QString sinceLabel(Since since);
    static int sinceDays(Since since);
    // Local midnight of the day that lies days calendar days before today.
    static QDateTime sinceDay(const QDate& today, int days);

    explicit MailConnectForm(Scope& scope, QWidget* parent = nullptr);

    // Runs the checks and, when they pass, tests and connects the mailbox. A failed check or a
    // mailbox problem becomes the form's message; any other failure fails the future.
    QFuture<void> connectMailbox();

    QLineEdit* addressEdit() const;
    QLineEdit* serverEdit() const;
    QLineEdit* userEdit() const;
    QLineEdit* passwordEdit() const;
    QAction* showPasswordAction() const { return _eye; }
    ChoiceChip* chip(MailProvider provider) const { return _chips.value(provider); }
    SegmentedChoice* sinceChoice() const { return _since; }
    AppButton* connectButton() const { return _connect; }
    std::optional<MailProvider> provider() const { return _provider; }
    const std::optional<QString>& message() const { return _message; }
    bool isRunning() const { return _running; }
    bool microsoftWarningShown() const;
    // The provider's hint as shown; empty when there is none.
    QString hintText() const;
    bool providerFieldsShown() const;

private:
    void onAddressChanged(const QString& text);
    void choose(MailProvider provider);
    void setMessage(const std::optional<QString>& message);
    void setRunning(bool running);
    void refreshPasswordEye();
    std::optional<QString> check() const;

    Scope& _scope;
    MailField* _address;
    Notice* _microsoft;
    QMap<MailProvider, ChoiceChip*> _chips;
    QWidget* _providerFields;
    MailField* _server;
    MailField* _user;
    AppText* _hint;
    MailField* _password;
    QAction* _eye;
    SegmentedChoice* _since;
    QWidget* _messageBox;
    AppButton* _connect;
    ProgressRing* _ring;
    std::optional<MailProvider> _provider;
    std::optional<QString> _message;
    bool _userTyped = false;
    bool _passwordShown = false;
    bool _running = false;
};

} // namespace tervix
