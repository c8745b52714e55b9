#pragma once

// The archive's dialogs: the company details of a customer, a contact person (new or edited)
// and the new name of a customer. Each is modal, 640 px wide, saves through the archive
// repository and stays open with the message at its field when the input is refused.

#include "core/object_continuation.h"
#include "core/scope.h"
#include "features/archive/domain/archive.h"

#include <QDialog>
#include <QFuture>
#include <QList>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tervix {

class AppButton;
class AppText;
class ArchiveRepository;
class TextField;

// The frame of the archive's dialogs: title, scrolling content, a failure line and the buttons
// "Abbrechen" and the confirming one (Enter in a field confirms too).
class ArchiveDialog : public QDialog {
    Q_OBJECT
public:
    ArchiveDialog(QWidget* parent, const QString& title, const QString& confirmLabel);

    QVBoxLayout* content() const { return _content; }
    AppButton* confirmButton() const { return _confirm; }
    // A failure of the write that did not come from the input (shown above the buttons).
    void setFailure(const std::optional<QString>& text);
    std::optional<QString> failure() const { return _failure; }
    // Makes Enter in the field confirm.
    void confirmOnEnter(TextField* field);
    // Runs save (which completes with whether to close) when confirmed. Its chain is finished on
    // the UI thread, so the dialog is ready again as soon as a refusal shows: a name corrected and
    // confirmed at once is not taken for a second click while saving.
    void onConfirm(std::function<UiFuture<bool>()> save);
    // Completes when the dialog has closed.
    QFuture<void> closed() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void confirm();
    void showFirstError();

    QScrollArea* _scroll;
    QVBoxLayout* _content;
    AppText* _failureText;
    AppButton* _confirm;
    std::function<UiFuture<bool>()> _save;
    std::optional<QString> _failure;
    bool _saving = false;
    QFuture<void> _closed;
};

// The message of a failed write for a dialog: the German text of the failure.
QString failureMessage(std::exception_ptr error);

class CustomerDetailsDialog : public ArchiveDialog {
    Q_OBJECT
public:
    CustomerDetailsDialog(QWidget* parent, std::shared_ptr<ArchiveRepository> repository,
                          const Customer& customer);
    // Opens the dialog over the window of context; completes when it closes.
    static QFuture<void> show(QWidget* context, Scope& scope, const Customer& customer);

    // The nine fields in the order of the dialog: number, VAT id, street, postal code, city,
    // country, phone, e-mail, website.
    QList<TextField*> fields() const { return _fields; }
    TextField* field(const QString& label) const;
    // Checks the e-mail and writes; completes with whether it saved.
    UiFuture<bool> save();

private:
    std::shared_ptr<ArchiveRepository> _repository;
    Customer _customer;
    QList<TextField*> _fields;
    TextField* _email;
};

class ContactDialog : public ArchiveDialog {
    Q_OBJECT
public:
    ContactDialog(QWidget* parent, std::shared_ptr<ArchiveRepository> repository,
                  const Customer& customer, const std::optional<CustomerContact>& contact);
    static QFuture<void> show(QWidget* context, Scope& scope, const Customer& customer,
                              const std::optional<CustomerContact>& contact = std::nullopt);

    TextField* nameField() const { return _name; }
    TextField* roleField() const { return _role; }
    TextField* phoneField() const { return _phone; }
    TextField* mobileField() const { return _mobile; }
    TextField* emailField() const { return _email; }
    QList<AppButton*> roleChips() const { return _chips; }
    UiFuture<bool> save();

    static const QStringList& roleSuggestions();

private:
    std::shared_ptr<ArchiveRepository> _repository;
    Customer _customer;
    std::optional<CustomerContact> _contact;
    TextField* _name;
    TextField* _role;
    TextField* _phone;
    TextField* _mobile;
    TextField* _email;
    QList<AppButton*> _chips;
};

class RenameDialog : public ArchiveDialog {
    Q_OBJECT
public:
    RenameDialog(QWidget* parent, std::shared_ptr<ArchiveRepository> repository,
                 const Customer& customer);
    static QFuture<void> show(QWidget* context, Scope& scope, const Customer& customer);

    TextField* nameField() const { return _name; }
    UiFuture<bool> save();

private:
    std::shared_ptr<ArchiveRepository> _repository;
    Customer _customer;
    TextField* _name;
    AppText* _explanation;
};

} // namespace tervix
