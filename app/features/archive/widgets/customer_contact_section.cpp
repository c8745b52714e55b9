/*
 * Shows a customer's company details and contact persons as two cards. The section keeps one
 * customer overview; when a different one is set, it deletes both cards and builds new ones
 * instead of updating them in place. Values become info lines that hold the raw value for the
 * clipboard, the text on screen and, for phone, mail and web, a link opened through the attachment
 * platform. Edits go out through dialogs and the repository and show here once a new overview is
 * set. The width decides whether the cards stand side by side or stacked.
 */
#include "features/archive/widgets/customer_contact_section.h"

#include "core/object_continuation.h"
#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/snack_bar.h"
#include "features/archive/archive_providers.h"
#include "features/archive/widgets/archive_ui.h"
#include "features/archive/widgets/customer_dialogs.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/domain/attachment.h"
#include "features/orders/widgets/order_dialogs.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>

namespace tervix {

namespace {

// The round avatar of a contact person: the initials in the accent on its soft tint.
class Avatar : public QWidget {
public:
    explicit Avatar(const QString& initials) : _initials(initials) { setFixedSize(36, 36); }
    QString initials() const { return _initials; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors& c = AppColors::current();
        p.setPen(Qt::NoPen);
        p.setBrush(c.soft(c.accent()));
        p.drawEllipse(rect());
        p.setPen(c.accent());
        p.setFont(textFont(TextStyle::labelLarge, 600));
        p.drawText(rect(), Qt::AlignCenter, _initials);
    }

private:
    QString _initials;
};

// Where an address (e-mail, web, phone) may wrap: a long one is a single word, and a word-wrapped
// label is never narrower than its longest word, so the card would reach past a narrow page.
constexpr QChar kBreakHere(0x200B); // zero-width space

QString breakableAddress(const QString& text) {
    QString breakable;
    for (const QChar c : text) {
        breakable.append(c);
        if (c == QLatin1Char('@') || c == QLatin1Char('.') || c == QLatin1Char('/') ||
            c == QLatin1Char('-') || c == QLatin1Char('_'))
            breakable.append(kBreakHere);
    }
    return breakable;
}

} // namespace

QUrl webLink(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^https?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    return QUrl(scheme.match(text).hasMatch() ? text : QStringLiteral("https://") + text);
}

// Keeps ASCII digits and plus signs and drops the rest: "+49 89 123-45" becomes "tel:+498912345".
// Text without either leaves the path empty.
QUrl phoneLink(const QString& text) {
    QString digits;
    for (const QChar c : text) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+'))
            digits.append(c);
    }
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    url.setPath(digits);
    return url;
}

// The address is set as a path instead of being parsed out of "mailto:" text, so a "?" in it is
// encoded and does not begin a query.
QUrl mailLink(const QString& address) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    return url;
}

// The copy button uses value; display, when given, replaces it on screen. dense, used for contact
// persons, picks the small text style and drops the 2 px margins above and below.
InfoLine::InfoLine(Scope& scope, AppIcon icon, const QString& label, const QString& value,
                   const std::optional<QString>& display, const std::optional<QUrl>& link,
                   bool dense, QWidget* parent)
    : QWidget(parent), _scope(scope), _label(label), _value(value), _link(link) {
    setObjectName(QStringLiteral("infoLine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, dense ? 0 : 2, 0, dense ? 0 : 2);
    row->setSpacing(8);
    auto* symbol = new IconLabel(icon, 16, AppColorRole::textSecondary);
    symbol->setToolTip(label);
    row->addWidget(symbol, 0, Qt::AlignTop | Qt::AlignHCenter);
    const TextStyle style = dense ? TextStyle::bodySmall : TextStyle::bodyMedium;
    const QString shown = display.value_or(value);
    // A linked text gets the break marks and opens on a click. A text without a link is selectable
    // instead, and a selection from it picks up no added characters.
    if (link) {
        auto* text = new ClickableText(breakableAddress(shown), style);
        text->setColorRole(AppColorRole::accent);
        text->setToolTip(label + QStringLiteral(" öffnen"));
        connect(text, &ClickableText::clicked, this, &InfoLine::open);
        _text = text;
    } else {
        _text = new AppText(shown, style);
        _text->setSelectable(true);
    }
    _text->setWordWrap(true);
    row->addWidget(_text, 1);
    _copy = new AppButton(label + QStringLiteral(" kopieren"), ButtonVariant::icon, icons::copy);
    _copy->setFixedSize(28, 28);
    connect(_copy, &QPushButton::clicked, this, &InfoLine::copy);
    row->addWidget(_copy, 0, Qt::AlignTop);
    // The symbol sits on the first line of the text.
    symbol->setContentsMargins(0, 0, 0, 0);
}

QString InfoLine::shownText() const {
    return _text->text().remove(kBreakHere);
}

void InfoLine::copy() {
    // Copies the raw value, not the label text: a line showing "Kd.-Nr. 1042" copies "1042", and a
    // link comes without the added zero-width spaces.
    QGuiApplication::clipboard()->setText(_value);
    SnackBar::show(this, _label + QStringLiteral(" kopiert."));
}

void InfoLine::open() {
    if (!_link)
        return;
    // The answer can arrive after a rebuild has deleted this line, so the handler goes through a
    // guarded pointer. An AttachmentException ends as a snack bar.
    QPointer<InfoLine> self(this);
    onUi(_scope.read(attachmentPlatformProvider)->openLink(*_link))
        .onFailed(this, [self](const AttachmentException& refused) {
            if (self)
                SnackBar::show(self, refused.message());
        });
}

CustomerContactSection::CustomerContactSection(Scope& scope, const CustomerOverview& overview,
                                               QWidget* parent)
    : QWidget(parent), _scope(scope), _overview(overview),
      _layout(new QBoxLayout(QBoxLayout::TopToBottom, this)) {
    setObjectName(QStringLiteral("customerContactSection"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(16);
    rebuild();
}

void CustomerContactSection::setOverview(const CustomerOverview& overview) {
    // An equal overview leaves the cards alone, so an open contact menu survives; a rebuild would
    // delete it.
    if (overview == _overview)
        return;
    _overview = overview;
    rebuild();
}

// Searches the company card recursively; lines of contact persons are not included. The pointers
// last until the next rebuild.
QList<InfoLine*> CustomerContactSection::companyLines() const {
    return _company ? _company->findChildren<InfoLine*>() : QList<InfoLine*>();
}

void CustomerContactSection::rebuild() {
    // Deleting a card also takes it out of the layout and destroys its buttons, lines and menus.
    // This happens at once, so rebuild must not run inside a signal handler of one of those
    // buttons.
    delete _company;
    delete _contacts;
    const Customer& customer = _overview.customer;
    const CustomerDetails& d = customer.details;

    _companyAction =
        new AppButton(d.isEmpty() ? QStringLiteral("Eintragen") : QStringLiteral("Bearbeiten"),
                      ButtonVariant::text, icons::edit);
    connect(_companyAction, &QPushButton::clicked, this,
            [this] { CustomerDetailsDialog::show(this, _scope, _overview.customer); });
    _company = new SectionCard(icons::business, QStringLiteral("Firma"), _companyAction);
    _company->setObjectName(QStringLiteral("companyCard"));
    if (d.isEmpty()) {
        auto* empty =
            new AppText(QStringLiteral("Noch keine Adresse, Telefonnummer oder E-Mail hinterlegt."),
                        TextStyle::bodyMedium);
        empty->setColorRole(AppColorRole::textSecondary);
        empty->setWordWrap(true);
        _company->content()->addWidget(empty);
        _company->content()->addSpacing(12);
        auto* enter = new AppButton(QStringLiteral("Kontaktdaten eintragen"), ButtonVariant::tonal,
                                    icons::add);
        connect(enter, &QPushButton::clicked, this,
                [this] { CustomerDetailsDialog::show(this, _scope, _overview.customer); });
        _company->content()->addWidget(enter, 0, Qt::AlignLeft);
    } else {
        // Adds to the card _company points to, so the new card must be assigned before the first
        // call. Rows appear in the order of the calls below.
        const auto add = [this](AppIcon icon, const QString& label, const QString& value,
                                const std::optional<QString>& display,
                                const std::optional<QUrl>& link) {
            _company->content()->addWidget(
                new InfoLine(_scope, icon, label, value, display, link, false));
        };
        if (d.number)
            add(icons::tag, QStringLiteral("Kundennummer"), *d.number,
                QStringLiteral("Kd.-Nr. ") + *d.number, std::nullopt);
        const QStringList address = d.addressLines();
        // The line shows the address alone, but the copy starts with the customer's name: address
        // lines A and B show as two lines and copy as three.
        if (!address.isEmpty())
            add(icons::place, QStringLiteral("Adresse"),
                (QStringList{customer.name} + address).join(QLatin1Char('\n')),
                address.join(QLatin1Char('\n')), std::nullopt);
        if (d.phone)
            add(icons::phone, QStringLiteral("Telefon"), *d.phone, std::nullopt,
                phoneLink(*d.phone));
        if (d.email)
            add(icons::mail, QStringLiteral("E-Mail"), *d.email, std::nullopt, mailLink(*d.email));
        if (d.website)
            add(icons::globe, QStringLiteral("Website"), *d.website, std::nullopt,
                webLink(*d.website));
        if (d.vatId)
            add(icons::receipt, QStringLiteral("USt-IdNr."), *d.vatId,
                QStringLiteral("USt-IdNr. ") + *d.vatId, std::nullopt);
    }

    _addContact =
        new AppButton(QStringLiteral("Hinzufügen"), ButtonVariant::text, icons::personAdd);
    connect(_addContact, &QPushButton::clicked, this,
            [this] { ContactDialog::show(this, _scope, _overview.customer); });
    const QList<CustomerContact>& contacts = _overview.contacts;
    _contacts = new SectionCard(icons::people,
                                contacts.isEmpty()
                                    ? QStringLiteral("Ansprechpartner")
                                    : QStringLiteral("Ansprechpartner (%1)").arg(contacts.size()),
                                _addContact);
    _contacts->setObjectName(QStringLiteral("contactsCard"));
    if (contacts.isEmpty()) {
        auto* empty = new AppText(QStringLiteral("Noch keine Ansprechpartner – z. B. Einkauf, "
                                                 "Konstruktion oder Qualitätssicherung."),
                                  TextStyle::bodyMedium);
        empty->setColorRole(AppColorRole::textSecondary);
        empty->setWordWrap(true);
        _contacts->content()->addWidget(empty);
    }
    for (qsizetype i = 0; i < contacts.size(); ++i) {
        if (i > 0)
            _contacts->content()->addWidget(new Divider(24));
        _contacts->content()->addWidget(contactTile(contacts.at(i)));
    }

    // The company card goes first and so ends up on the left or on top. applyWidth comes last
    // because a card's alignment can be set only once it is in the layout.
    _layout->addWidget(_company, 1, Qt::AlignTop);
    _layout->addWidget(_contacts, 1, Qt::AlignTop);
    applyWidth(width());
}

// Builds the row for one person, with lines for just the fields that are set. The tile has no
// parent yet; the card's layout takes it over when rebuild adds it.
QWidget* CustomerContactSection::contactTile(const CustomerContact& contact) {
    auto* tile = new QWidget;
    tile->setObjectName(QStringLiteral("contactTile"));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new Avatar(contact.initials()), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = new AppText(contact.name, TextStyle::bodyMedium);
    name->setWeight(600);
    name->setWordWrap(true);
    column->addWidget(name);
    if (contact.role) {
        auto* role = new AppText(*contact.role, TextStyle::bodySmall);
        role->setColorRole(AppColorRole::textSecondary);
        column->addWidget(role);
    }
    if (contact.phone)
        column->addWidget(new InfoLine(_scope, icons::phone, QStringLiteral("Telefon"),
                                       *contact.phone, std::nullopt, phoneLink(*contact.phone),
                                       true));
    if (contact.mobile)
        column->addWidget(new InfoLine(_scope, icons::smartphone, QStringLiteral("Mobil"),
                                       *contact.mobile, std::nullopt, phoneLink(*contact.mobile),
                                       true));
    if (contact.email)
        column->addWidget(new InfoLine(_scope, icons::mail, QStringLiteral("E-Mail"),
                                       *contact.email, std::nullopt, mailLink(*contact.email),
                                       true));
    row->addLayout(column, 1);
    auto* menuButton = new AppButton(QStringLiteral("Bearbeiten oder entfernen"),
                                     ButtonVariant::icon, icons::moreVert);
    menuButton->setFixedSize(32, 32);
    // The button owns the menu, so both go with the tile. The entries hold their own copy of the
    // contact and do not point into _overview.
    auto* menu = new QMenu(menuButton);
    menu->addAction(QStringLiteral("Bearbeiten …"), this,
                    [this, contact] { editContact(contact); });
    menu->addAction(QStringLiteral("Entfernen …"), this,
                    [this, contact] { removeContact(contact); });
    // popup returns at once, whereas exec would wait in a nested event loop, during which a
    // rebuild could delete button and menu. The point (0, height) opens the menu at the button's
    // lower left corner.
    connect(menuButton, &QPushButton::clicked, menuButton, [menuButton, menu] {
        menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    row->addWidget(menuButton, 0, Qt::AlignTop);
    return tile;
}

void CustomerContactSection::editContact(const CustomerContact& contact) {
    ContactDialog::show(this, _scope, _overview.customer, contact);
}

QFuture<void> CustomerContactSection::removeContact(const CustomerContact& contact) {
    // Repository and id are copied out before the question: by the time of the answer, a rebuild
    // may have deleted the menu entry that holds contact.
    std::shared_ptr<ArchiveRepository> repository = _scope.read(archiveRepositoryProvider);
    const QString id = contact.id;
    // Both names go in through one arg call, so a "%2" inside the contact's name stays as text and
    // is not replaced by the customer's name.
    return onUi(askQuestion(this, QStringLiteral("Ansprechpartner entfernen?"),
                            QStringLiteral("„%1“ wird bei %2 entfernt.")
                                .arg(contact.name, _overview.customer.name),
                            QStringLiteral("Abbrechen"), QStringLiteral("Entfernen")))
        .then(this,
              [repository, id](bool confirmed) {
                  // Both branches must give a QFuture<void>, so a declined question yields one
                  // that is already finished. unwrap flattens the nested future: the returned one
                  // ends with the deletion, not with the answer. The card keeps the person until
                  // setOverview brings the new list.
                  return confirmed ? repository->deleteContact(id) : QtFuture::makeReadyFuture();
              })
        .unwrap();
}

void CustomerContactSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidth(width());
}

void CustomerContactSection::applyWidth(int width) {
    const bool side = width >= kSideBySideWidth;
    // A resize that stays on the same side of the limit ends here and leaves the layout untouched.
    // A width of exactly kSideBySideWidth already counts as side by side.
    if (side == _sideBySide && _layout->count() > 0 &&
        _layout->direction() == (side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    _sideBySide = side;
    _layout->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Side by side the cards share the width and align at the top; stacked they take it all.
    for (QWidget* card : {static_cast<QWidget*>(_company), static_cast<QWidget*>(_contacts)})
        _layout->setAlignment(card, side ? Qt::AlignTop : Qt::Alignment());
}

int CustomerContactSection::heightForWidth(int width) const {
    // QWidget asks the layout, which answers for the direction it has now.
    return QWidget::heightForWidth(width);
}

} // namespace tervix
