#pragma once

// How to reach a customer: the company card (customer number, address, switchboard, e-mail,
// website, VAT id) and the contacts card with the contact persons. Every value is copied with
// one click; phone numbers, e-mail addresses and the website open the desktop's handler.

#include "core/scope.h"
#include "design/icons.h"
#include "features/archive/domain/archive.h"

#include <QFuture>
#include <QList>
#include <QUrl>
#include <QWidget>
#include <optional>

class QBoxLayout;

namespace tervix {

class AppText;
class AppButton;
class SectionCard;

// The web address of a website text: "https://" in front unless it already starts with
// "http://" or "https://" (in any case).
QUrl webLink(const QString& text);
// "tel:" and the text's digits and plus signs.
QUrl phoneLink(const QString& text);
// "mailto:" and the address.
QUrl mailLink(const QString& address);

// One line of the cards: an icon, the shown text (a link or selectable text) and a copy button.
class InfoLine : public QWidget {
    Q_OBJECT
public:
    InfoLine(Scope& scope, AppIcon icon, const QString& label, const QString& value,
             const std::optional<QString>& display, const std::optional<QUrl>& link, bool dense,
             QWidget* parent = nullptr);

    QString label() const { return _label; }
    QString value() const { return _value; }
    QString shownText() const;
    std::optional<QUrl> link() const { return _link; }
    AppButton* copyButton() const { return _copy; }
    // Puts the value on the clipboard and says so.
    void copy();
    // Opens the link with the desktop.
    void open();

private:
    Scope& _scope;
    QString _label;
    QString _value;
    std::optional<QUrl> _link;
    AppText* _text;
    AppButton* _copy;
};

class CustomerContactSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideBySideWidth = 720;

    CustomerContactSection(Scope& scope, const CustomerOverview& overview,
                           QWidget* parent = nullptr);
    // Shows another state of the customer (the cards are rebuilt).
    void setOverview(const CustomerOverview& overview);

    bool isSideBySide() const { return _sideBySide; }
    SectionCard* companyCard() const { return _company; }
    SectionCard* contactsCard() const { return _contacts; }
    QList<InfoLine*> companyLines() const;
    AppButton* companyAction() const { return _companyAction; }
    AppButton* addContactButton() const { return _addContact; }

    // What the contact tiles' menus do.
    void editContact(const CustomerContact& contact);
    QFuture<void> removeContact(const CustomerContact& contact);

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void applyWidth(int width);
    QWidget* contactTile(const CustomerContact& contact);

    Scope& _scope;
    CustomerOverview _overview;
    QBoxLayout* _layout;
    SectionCard* _company = nullptr;
    SectionCard* _contacts = nullptr;
    AppButton* _companyAction = nullptr;
    AppButton* _addContact = nullptr;
    bool _sideBySide = false;
};

} // namespace tervix
