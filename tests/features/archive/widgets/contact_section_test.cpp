/*
 * Exercises the contact section of a customer: the links made from its details, the company card,
 * and the dialogs that edit details and contacts. The section is given a customer's overview and
 * is fed a new one whenever the archive provider changes, so a saved dialog or an SQL update
 * travels through the database back into the widgets. Tests therefore insert their customer before
 * building the section and poll for results that take this way. Input errors appear right after
 * the confirm click and are checked without waiting.
 */
#include "design/widgets/app_button.h"
#include "design/widgets/card.h"
#include "design/widgets/text_field.h"
#include "features/archive/widgets/archive_ui.h"
#include "features/archive/widgets/customer_contact_section.h"
#include "features/archive/widgets/customer_dialogs.h"
#include "features/archive/widgets/screen_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

using namespace tervix;
using namespace tervix::testing;

namespace {

class ContactSectionTest : public ScreenTest {
protected:
    // Waits for the provider's first data and returns its first customer. The tests insert one
    // customer each, so the first is the right one; at least one must exist, since front() on an
    // empty list is undefined.
    CustomerOverview overview() {
        EXPECT_TRUE(waitUntil([this] { return scope->read(archiveProvider).hasData(); }));
        return scope->read(archiveProvider).value().front();
    }
    CustomerContactSection* section(int width = 1000) {
        auto* s = new CustomerContactSection(*scope, overview());
        // Stands in for the parent that would pass on changes: without this listener the section
        // would keep the overview it was built with. The section itself is given as the listener's
        // context.
        scope->listen(archiveProvider, s, [this, s] { s->setOverview(overview()); });
        return show(s, width);
    }
    // Joins label and shown text as "label=text", so one list comparison checks which lines exist,
    // their order and their content.
    QStringList lineTexts(CustomerContactSection* s) {
        QStringList texts;
        for (InfoLine* line : s->companyLines())
            texts.append(line->label() + QLatin1Char('=') + line->shownText());
        return texts;
    }
};

} // namespace

TEST(ContactLinks, PhoneWebAndMail) {
    // Blanks, brackets, slash and hyphen go, while the leading plus and the bracketed zero stay:
    // the result is tel:+49073112345. The blank in the expected literal is removed before
    // comparing.
    EXPECT_EQ(phoneLink(QStringLiteral("+49 (0)731 / 12 34-5")).toString(),
              QStringLiteral("tel:+4907311234 5").remove(QLatin1Char(' ')));
    // An address without a scheme gets https; one that has a scheme, as in the next check, keeps
    // it, and capitals in it do not matter.
    EXPECT_EQ(webLink(QStringLiteral("www.firma.de")).toString(),
              QStringLiteral("https://www.firma.de"));
    EXPECT_EQ(webLink(QStringLiteral("HTTP://Firma.de/x")).scheme(), QStringLiteral("http"));
    EXPECT_EQ(webLink(QStringLiteral("HTTP://Firma.de/x")).path(), QStringLiteral("/x"));
    EXPECT_EQ(mailLink(QStringLiteral("a@b.de")).toString(), QStringLiteral("mailto:a@b.de"));
}

TEST_F(ContactSectionTest, CompanyCardShowsWhatIsThere) {
    customer(QStringLiteral("c"), QStringLiteral("Zeller"), QStringLiteral("vat_id = 'DE1'"));
    CustomerContactSection* s = section();
    // Details that are not set give no line. The shown text repeats the label here because a bare
    // number would not say what it is.
    EXPECT_EQ(lineTexts(s), QStringList({QStringLiteral("USt-IdNr.=USt-IdNr. DE1")}));
    EXPECT_EQ(s->companyAction()->text(), QStringLiteral("Bearbeiten"));

    sql(QStringLiteral("UPDATE customers SET vat_id = NULL, postal_code = '89073', phone = '0731 "
                       "/ 12-3', website = 'www.zeller.de' WHERE id = 'c'"));
    // Postal code, phone and website make three lines, and the cleared VAT number loses its line.
    // Asserted because the lines are used by index below.
    ASSERT_TRUE(waitUntil([&] { return s->companyLines().size() == 3; }));
    EXPECT_EQ(lineTexts(s),
              QStringList({QStringLiteral("Adresse=89073"), QStringLiteral("Telefon=0731 / 12-3"),
                           QStringLiteral("Website=www.zeller.de")}));
    // The address is copied with the customer's name; links open through the desktop.
    InfoLine* address = s->companyLines().at(0);
    address->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Zeller\n89073"));
    // "0731 / 12-3" becomes tel:0731123. The fixture's platform object records the links, so their
    // order can be compared as well.
    s->companyLines().at(1)->open();
    s->companyLines().at(2)->open();
    EXPECT_EQ(platform->links, QList<QUrl>({QUrl(QStringLiteral("tel:0731123")),
                                            QUrl(QStringLiteral("https://www.zeller.de"))}));
}

TEST_F(ContactSectionTest, ClearingAllDetailsBringsBackTheEmptyCard) {
    customer(QStringLiteral("c"), QStringLiteral("Zeller"), QStringLiteral("city = 'Ulm'"));
    CustomerContactSection* s = section();
    s->companyAction()->click();
    auto* details = qobject_cast<CustomerDetailsDialog*>(dialog());
    ASSERT_NE(details, nullptr);
    // A wrong e-mail stops the save.
    details->field(QStringLiteral("E-Mail"))->setText(QStringLiteral("info@firma"));
    details->confirmButton()->click();
    EXPECT_EQ(details->field(QStringLiteral("E-Mail"))->errorText(),
              std::optional<QString>(QStringLiteral("Das sieht nicht nach einer E-Mail aus.")));
    // Blanks in every field count as cleared, and this also replaces the wrong e-mail that held up
    // the first save.
    for (TextField* f : details->fields())
        f->setText(QStringLiteral("  "));
    details->confirmButton()->click();
    // The button text depends on whether any detail is left: "Bearbeiten" with details,
    // "Eintragen" for the empty card.
    ASSERT_TRUE(
        waitUntil([&] { return s->companyAction()->text() == QStringLiteral("Eintragen"); }));
    // Checks for NULL because cleared fields must not be stored as empty strings or blanks; the
    // single customer has to match all three conditions.
    EXPECT_EQ(text(QStringLiteral("SELECT count(*) FROM customers WHERE city IS NULL AND email IS "
                                  "NULL AND customer_number IS NULL")),
              QStringLiteral("1"));
}

TEST_F(ContactSectionTest, ARefusedSaveShowsTheFieldWithItsMessage) {
    customer(QStringLiteral("c"), QStringLiteral("Zeller"));
    CustomerContactSection* s = section();
    s->companyAction()->click();
    auto* details = qobject_cast<CustomerDetailsDialog*>(dialog());
    ASSERT_NE(details, nullptr);
    details->resize(details->width(), 320); // the e-mail field lies below the part in view
    settle(50ms);
    auto* scroll = details->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    TextField* email = details->field(QStringLiteral("E-Mail"));
    email->setText(QStringLiteral("info@firma"));
    // The focus starts in another field, so finding it in the e-mail field at the end proves that
    // the refused save moved it.
    details->field(QStringLiteral("Kundennummer"))->lineEdit()->setFocus();
    // With margins of 0 the field just fits into view. The message makes it taller, so the dialog
    // has to scroll again for the whole field to show.
    scroll->ensureWidgetVisible(email, 0, 0); // the field at the bottom edge, no room below it
    settle(20ms);
    details->confirmButton()->click();
    ASSERT_TRUE(email->errorText().has_value());
    settle(50ms);
    const QRect inView = scroll->viewport()->rect();
    // Built after settling, from the field's size including the message, and in viewport
    // coordinates so that it can be compared with the visible area.
    const QRect shown(email->mapTo(scroll->viewport(), QPoint(0, 0)), email->size());
    EXPECT_TRUE(inView.contains(shown)) << shown.y() << " in " << inView.height();
    EXPECT_TRUE(email->lineEdit()->hasFocus());
}

TEST_F(ContactSectionTest, AtItsOwnSizeTheContactDialogShowsEveryFieldWithoutScrolling) {
    customer(QStringLiteral("c"), QStringLiteral("Zeller"));
    CustomerContactSection* s = section();
    s->addContactButton()->click();
    auto* contact = qobject_cast<ContactDialog*>(dialog());
    ASSERT_NE(contact, nullptr);
    // Sets exactly the size the dialog asks for, so the check does not depend on the size it was
    // opened with.
    contact->resize(contact->sizeHint());
    settle(50ms);
    auto* scroll = contact->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A maximum of 0 means that the content is no taller than the viewport and there is nothing to
    // scroll.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    const QRect email(contact->emailField()->mapTo(scroll->viewport(), QPoint(0, 0)),
                      contact->emailField()->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(email));
}

TEST_F(ContactSectionTest, ContactsAreAddedCheckedAndRemoved) {
    customer(QStringLiteral("c"), QStringLiteral("Zeller"));
    // Starts just too narrow for two cards side by side; the switch lies above 700 and at most at
    // 720 pixels.
    CustomerContactSection* s = section(700);
    EXPECT_FALSE(s->isSideBySide());
    s->resize(720, s->height());
    EXPECT_TRUE(s->isSideBySide());
    // Without contacts the title carries no number, not "(0)".
    EXPECT_EQ(s->contactsCard()->titleLabel()->text(), QStringLiteral("Ansprechpartner"));

    s->addContactButton()->click();
    auto* contact = qobject_cast<ContactDialog*>(dialog());
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->windowTitle(), QStringLiteral("Ansprechpartner bei Zeller"));
    // The name is left empty as well, so one click has to report both errors and not stop at the
    // first.
    contact->emailField()->setText(QStringLiteral("einkauf@"));
    contact->confirmButton()->click();
    EXPECT_EQ(contact->nameField()->errorText(),
              std::optional<QString>(QStringLiteral("Bitte einen Namen angeben.")));
    EXPECT_EQ(contact->emailField()->errorText(),
              std::optional<QString>(QStringLiteral("Das sieht nicht nach einer E-Mail aus.")));
    contact->roleField()->setText(QStringLiteral("Chef"));
    // A chip replaces what was typed in the role field; it does not add to it.
    contact->roleChips().at(1)->click();
    EXPECT_EQ(contact->roleField()->text(), QStringLiteral("Konstruktion"));
    contact->nameField()->setText(QStringLiteral("Erika Muster"));
    // The blanks around the address must neither fail the check nor reach the database, where the
    // trimmed address is expected.
    contact->emailField()->setText(QStringLiteral(" e.muster@zeller.de "));
    contact->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return s->contactsCard()->titleLabel()->text() == QStringLiteral("Ansprechpartner (1)");
    }));
    EXPECT_EQ(text(QStringLiteral("SELECT email FROM customer_contacts")),
              QStringLiteral("e.muster@zeller.de"));

    // A copy taken before the removal, so it stays valid while the provider's data changes.
    const CustomerContact erika = overview().contacts.front();
    // The call returns while its question is still open; the future finishes once that is
    // answered. Waiting for it makes the count below meaningful, since a removal would otherwise
    // just not have happened yet.
    QFuture<void> kept = s->removeContact(erika);
    ASSERT_TRUE(answer(QStringLiteral("Abbrechen")));
    ASSERT_TRUE(waitUntil([&] { return kept.isFinished(); }));
    EXPECT_EQ(overview().contacts.size(), 1);
    QFuture<void> removed = s->removeContact(erika);
    // The question is read before it is answered and must name both the contact and the customer.
    // The text is picked by its place among the dialog's labels, so a label added before it would
    // shift the index.
    EXPECT_EQ(qobject_cast<QDialog*>(dialog())->findChildren<AppText*>().at(1)->text(),
              QStringLiteral("„Erika Muster“ wird bei Zeller entfernt."));
    ASSERT_TRUE(answer(QStringLiteral("Entfernen")));
    // The title loses its number again once the last contact is gone, which shows that the removal
    // has come back through the provider.
    ASSERT_TRUE(waitUntil([&] {
        return s->contactsCard()->titleLabel()->text() == QStringLiteral("Ansprechpartner");
    }));
}
