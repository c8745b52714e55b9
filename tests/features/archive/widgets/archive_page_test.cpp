/*
 * Drives the archive page and the customer screen through their widgets and compares what they
 * show with rows written straight into the database. A test first writes its customers, parts and
 * orders, then opens the page at a chosen width, and that width decides whether the detail stands
 * beside the list or opens as a screen of its own. Later SQL updates and dialog input reach the
 * widgets with a delay, so such results are polled with waitUntil, while results due at once are
 * compared directly. Statements in one test build on each other: search text, selection and focus
 * carry over to the next step.
 */
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/overlay_route.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/text_field.h"
#include "features/archive/widgets/archive_page.h"
#include "features/archive/widgets/customer_contact_section.h"
#include "features/archive/widgets/customer_detail.h"
#include "features/archive/widgets/customer_dialogs.h"
#include "features/archive/widgets/notes_field.h"
#include "features/archive/widgets/screen_fixture.h"
#include "support/overflow_check.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <algorithm>

using namespace tervix;
using namespace tervix::testing;

namespace {

class ArchivePageTest : public ScreenTest {
protected:
    // Two customers: Zeller (Ulm) with three parts, and ärzte (no city) with one.
    void seed() {
        customer(QStringLiteral("z"), QStringLiteral("Zeller"), QStringLiteral("city = 'Ulm'"));
        customer(QStringLiteral("a"), QStringLiteral("ärzte"));
        part(QStringLiteral("p1"), QStringLiteral("z"), QStringLiteral("Welle"),
             QStringLiteral("ZN-1"), QStringLiteral("1.4301"));
        part(QStringLiteral("p2"), QStringLiteral("z"), QStringLiteral("Flansch"));
        part(QStringLiteral("p3"), QStringLiteral("z"), QStringLiteral("Ohne Aufträge"));
        part(QStringLiteral("p4"), QStringLiteral("a"), QStringLiteral("Buchse"));
        order(QStringLiteral("o1"), QStringLiteral("z"), QStringLiteral("p1"),
              QStringLiteral("2025-01-01T08:00:00.000Z"), QStringLiteral("inProgress"), 4);
        order(QStringLiteral("o2"), QStringLiteral("z"), QStringLiteral("p1"),
              QStringLiteral("2025-02-01T08:00:00.000Z"), QStringLiteral("invoiced"), 7);
        order(QStringLiteral("o3"), QStringLiteral("z"), QStringLiteral("p1"),
              QStringLiteral("2025-03-01T08:00:00.000Z"), QStringLiteral("delivered"), 9);
        order(QStringLiteral("o4"), QStringLiteral("z"), QStringLiteral("p2"),
              QStringLiteral("2025-02-10T08:00:00.000Z"), QStringLiteral("quote"), 1);
    }
    // Returns once loading has ended, so callers may read the list and the detail straight away.
    // Rows must be in the database before this call if a test compares them without waiting.
    ArchivePage* page(int width) {
        auto* p = show(new ArchivePage(*scope), width);
        EXPECT_TRUE(waitUntil([p] { return !p->isLoading(); }));
        return p;
    }
    // Gives the names in the order of the list, so comparing them checks the filter and the
    // sorting together.
    QStringList names(ArchivePage* p) {
        QStringList list;
        for (const CustomerOverview& c : p->shownCustomers())
            list.append(c.customer.name);
        return list;
    }
};

} // namespace

TEST_F(ArchivePageTest, AnEmptyArchiveExplainsWhereCustomersComeFrom) {
    ArchivePage* p = page(1280);
    // With no customers at all, the explanation wins over the message for a search without a
    // match, which ListCountsAndFilter expects once customers exist.
    p->setSearchText(QStringLiteral("xyz"));
    EXPECT_EQ(p->stateText(), QStringLiteral("Noch keine Kunden. Sie entstehen automatisch, sobald "
                                             "Aufträge angelegt werden."));
    EXPECT_EQ(p->header()->subtitleLabel()->text(),
              QStringLiteral("0 Kunden · 0 Teile · 0 Wiederholteile"));
}

TEST_F(ArchivePageTest, ListCountsAndFilter) {
    seed();
    ArchivePage* p = page(1280);
    EXPECT_EQ(names(p), QStringList({QStringLiteral("Zeller"), QStringLiteral("ärzte")}));
    // Plural and singular are both covered: four parts in all, but Welle alone has more than one
    // order, hence "1 Wiederholteil".
    const QString counts = QStringLiteral("2 Kunden · 4 Teile · 1 Wiederholteil");
    EXPECT_EQ(p->header()->subtitleLabel()->text(), counts);
    // A row without a city starts with the parts count; open orders give the badge's number.
    EXPECT_EQ(CustomerListModel::infoLine(p->shownCustomers().at(0)),
              QStringLiteral("Ulm · 3 Teile · 4 Aufträge"));
    EXPECT_EQ(CustomerListModel::infoLine(p->shownCustomers().at(1)),
              QStringLiteral("1 Teil · 0 Aufträge"));
    EXPECT_EQ(p->shownCustomers().at(0).openCount(), 2);

    // The first customer is shown; a filter that excludes the selection shows the first match,
    // and clearing it brings the selection back.
    EXPECT_EQ(p->detail()->customerId(), QStringLiteral("z"));
    p->selectCustomer(QStringLiteral("z"));
    // "Buchse" is a part of ärzte and occurs in neither customer name, so the match proves that
    // part names are searched, and without regard to case.
    p->searchField()->setText(QStringLiteral("BUCHSE"));
    EXPECT_EQ(names(p), QStringList({QStringLiteral("ärzte")}));
    EXPECT_EQ(p->detail()->customerId(), QStringLiteral("a"));
    // The header keeps counting the whole archive while the list is filtered.
    EXPECT_EQ(p->header()->subtitleLabel()->text(), counts);
    p->searchField()->clear();
    EXPECT_EQ(p->detail()->customerId(), QStringLiteral("z"));

    p->setSearchText(QStringLiteral("nirgends"));
    EXPECT_TRUE(names(p).isEmpty());
    EXPECT_EQ(p->stateText(), QStringLiteral("Nichts gefunden."));
    // Without a match there is no detail widget at all, so code that uses detail() must expect
    // null.
    EXPECT_EQ(p->detail(), nullptr);
}

TEST_F(ArchivePageTest, CompactListOpensTheCustomerAsAScreen) {
    seed();
    ArchivePage* p = page(420);
    EXPECT_TRUE(p->isCompactLayout());
    // In the compact layout the page shows the list alone, even though a customer is there to be
    // selected.
    EXPECT_EQ(p->detail(), nullptr);
    p->setSearchText(QStringLiteral("nirgends"));
    // The same search gives "Nichts gefunden." in the wide layout; here stateText() stays empty.
    EXPECT_EQ(p->stateText(), QString());

    p->setSearchText(QString());
    // Emitting the list's signal stands in for a tap on the row, so the test does not depend on
    // where the row is painted.
    Q_EMIT p->customerList()->customerTapped(QStringLiteral("z"));
    CustomerScreen* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        screen = window->findChild<CustomerScreen*>();
        return screen != nullptr;
    }));
    EXPECT_EQ(screen->title(), QStringLiteral("Zeller"));
    ASSERT_NE(screen->detail(), nullptr);
    // Made before it was pushed onto the window, the screen still stacks its part rows.
    EXPECT_TRUE(waitUntil([&] {
        const QList<PartListRow*> rows = screen->detail()->partRows();
        // std::all_of is true for an empty range, so the check for rows must come first or the
        // wait would end before any row exists.
        return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(),
                                              [](PartListRow* row) { return row->isStacked(); });
    }));
    // It follows a rename, and is empty when the customer is gone.
    sql(QStringLiteral("UPDATE customers SET name = 'Zeller GmbH' WHERE id = 'z'"));
    EXPECT_TRUE(waitUntil([&] { return screen->title() == QStringLiteral("Zeller GmbH"); }));
    // Setting deleted_at is enough to make the customer count as gone; the row itself stays in the
    // table.
    sql(QStringLiteral("UPDATE customers SET deleted_at = '2025-03-01T00:00:00.000Z' WHERE id = "
                       "'z'"));
    EXPECT_TRUE(waitUntil([&] { return screen->title().isEmpty() && !screen->detail(); }));
    EXPECT_EQ(screen->renameButton(), nullptr);
}

// At the narrow widths of a 900 × 700 window (beside the navigation rail) and of a compact
// window, nothing of the customer reaches beyond the page, and the part rows show their names
// and badges whole.
TEST_F(ArchivePageTest, TheCustomerFitsTheNarrowPage) {
    seed();
    // Fills the contact details and notes so that their widgets take part in the width check; the
    // bare seed has just a city.
    sql(QStringLiteral("UPDATE customers SET notes = 'Anlieferung nur vormittags', street = "
                       "'Industriestraße 12', postal_code = '89079', phone = '0731 123456', "
                       "email = 'einkauf@zeller-metall.de' WHERE id = 'z'"));
    sql(QStringLiteral("INSERT INTO customer_contacts (id, created_at, updated_at, customer_id, "
                       "name, role, email) VALUES ('k', '2025-01-01T00:00:00.000Z', "
                       "'2025-01-01T00:00:00.000Z', 'z', 'Gabriele Zeller-Hinterberger', "
                       "'Einkauf', 'g.zeller-hinterberger@zeller-metall.de')"));
    // One long word in place of "Welle", on the row that also carries the repeat badge, leaves the
    // name little room.
    sql(QStringLiteral("UPDATE parts SET name = 'Gehäusedeckel' WHERE id = 'p1'"));
    // Collects the texts that are cut, so an empty list means that every row is whole and a
    // failure prints the texts concerned. A badge is cut when its shown text differs from its
    // label.
    const auto rowsWhole = [](CustomerDetail* detail) {
        QStringList cut;
        for (PartListRow* row : detail->partRows()) {
            for (AppBadge* badge : row->findChildren<AppBadge*>()) {
                if (badge->shownText() != badge->label())
                    cut.append(badge->shownText());
            }
            for (AppText* label : row->findChildren<AppText*>()) {
                // A row holds other texts too, so the name label is picked by its text. Its
                // contents rectangle is compared with the full text width because margins give the
                // text no room.
                if (label->text() == row->nameText() &&
                    label->contentsRect().width() <
                        label->fontMetrics().horizontalAdvance(label->text()))
                    cut.append(label->text());
            }
        }
        return cut;
    };

    // 900 less the navigation rail.
    ArchivePage* p = page(900 - 89);
    ASSERT_FALSE(p->isCompactLayout());
    ASSERT_TRUE(waitUntil([&] {
        return p->detail() && p->detail()->contactSection()->isVisible() &&
               !p->detail()->partRows().isEmpty();
    }));
    // Lets pending layout events run, so that the positions measured next are the final ones.
    QApplication::processEvents();
    EXPECT_EQ(widgetsBeyondRightEdge(p), QStringList());
    EXPECT_EQ(rowsWhole(p->detail()), QStringList());

    // The same page is narrowed in place, so this also covers the change from the wide to the
    // compact layout.
    window->resize(420, 800);
    QApplication::processEvents();
    ASSERT_TRUE(p->isCompactLayout());
    Q_EMIT p->customerList()->customerTapped(QStringLiteral("z"));
    CustomerScreen* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        screen = window->findChild<CustomerScreen*>();
        // The left edge must have reached 0 before anything is measured, since a screen that is
        // still off its place would give wrong positions.
        return screen && screen->detail() && screen->isVisible() && screen->geometry().left() == 0;
    }));
    QApplication::processEvents();
    EXPECT_EQ(widgetsBeyondRightEdge(screen), QStringList());
    EXPECT_EQ(rowsWhole(screen->detail()), QStringList());
}

TEST_F(ArchivePageTest, PartRowsShowRepeatsOpenStatusAndLastOrder) {
    seed();
    ArchivePage* p = page(1280);
    const QList<PartListRow*> rows = p->detail()->partRows();
    // Asserted, not just expected, because the lines below index up to rows[2].
    ASSERT_EQ(rows.size(), 3);
    // Newest orders first, parts without orders last.
    EXPECT_EQ(rows[0]->nameText(), QStringLiteral("Welle"));
    EXPECT_EQ(rows[1]->nameText(), QStringLiteral("Flansch"));
    // Welle has the orders o1, o2 and o3, hence 3×. A single order, as for Flansch, gives no
    // repeat text.
    EXPECT_EQ(rows[0]->repeatText(), QStringLiteral("Wiederholteil · 3×"));
    EXPECT_EQ(rows[1]->repeatText(), QString());
    // The newest order was delivered; the older open one gives the badge.
    EXPECT_EQ(rows[0]->statusText(), QStringLiteral("in Arbeit"));
    // Date and quantity both come from o3, the newest order, even though the status above comes
    // from o1.
    EXPECT_EQ(rows[0]->lastText(), QStringLiteral("zuletzt 01.03.2025 · 9 Stk."));
    EXPECT_EQ(rows[0]->infoText(), QStringLiteral("Zeichnung ZN-1 · 1.4301"));
    // The third row is "Ohne Aufträge", seeded without drawing number, material or orders, so both
    // texts are empty and not filled with placeholders.
    EXPECT_EQ(rows[2]->infoText(), QString());
    EXPECT_EQ(rows[2]->lastText(), QString());
    // Sums over all parts of the customer: three orders of Welle and one of Flansch, with o1 and
    // o4 open.
    EXPECT_EQ(p->detail()->summaryText(),
              QStringLiteral("4 Aufträge · 2 offen · letzter Auftrag 01.03.2025"));
}

TEST_F(ArchivePageTest, APartNameIsCutOnlyWhenTheRowHasNoRoomForItAndItsBadgeNever) {
    // The first part has three orders: its row shows the badge "Wiederholteil · 3×".
    const struct {
        QString name;
        bool fits;
    } cases[] = {
        {QStringLiteral("Greiferfinger links/rechts"), true},
        {QStringLiteral("Greiferfinger links/rechts mit Aufnahme für den Zylinder"), false}};
    seed();
    for (const auto& c : cases) {
        // The name is placed between the SQL quotes as it is, so a name in the cases must not
        // contain an apostrophe. The update comes before the page is built, which then loads the
        // new name.
        sql(QStringLiteral("UPDATE parts SET name = '%1' WHERE id = 'p1'").arg(c.name));
        ArchivePage* p = page(1280);
        // The first row's name label, found anew each time: the list may still be rebuilt.
        const auto nameLabel = [&]() -> AppText* {
            const QList<PartListRow*> rows = p->detail()->partRows();
            if (rows.isEmpty())
                return nullptr;
            for (AppText* text : rows[0]->findChildren<AppText*>()) {
                if (text->text() == c.name)
                    return text;
            }
            return nullptr;
        };
        // Measures the name from the case with the label's own font, so the result is right for
        // whatever font the label uses.
        const auto shownWhole = [&](AppText* label) {
            return label->width() >= label->fontMetrics().horizontalAdvance(c.name);
        };
        // The layout settles over a few turns of the event loop (slowly in the sanitizer's
        // build): wait for the expected state, which a wrong layout never reaches.
        waitUntil([&] {
            AppText* label = nameLabel();
            return label && shownWhole(label) == c.fits;
        });
        settle(50ms);
        // Looked up again after settling, because a rebuild of the list could have replaced the
        // label found during the wait.
        AppText* label = nameLabel();
        ASSERT_NE(label, nullptr) << c.name.toStdString();
        // A name that fits is shown whole (it was cut after 80 pixels); a longer one is cut.
        EXPECT_EQ(shownWhole(label), c.fits) << c.name.toStdString();
        auto* badge = p->detail()->partRows()[0]->findChild<AppBadge*>();
        ASSERT_NE(badge, nullptr);
        // At its size hint or wider the badge has all the room it asks for, so a long name has to
        // give way and not the badge.
        EXPECT_GE(badge->width(), badge->sizeHint().width()) << c.name.toStdString();
    }
}

TEST_F(ArchivePageTest, NotesSaveOnLeavingTheFieldAndOnSwitchingTheCustomer) {
    seed();
    ArchivePage* p = page(1280);
    NotesField* notes = p->detail()->notesField();
    EXPECT_EQ(notes->statusText(), QStringLiteral("Wird automatisch gespeichert."));
    // The editor needs the focus first, or moving it to the search field would not count as
    // leaving the notes.
    notes->editor()->setFocus();
    notes->editor()->setPlainText(QStringLiteral("Nur mit Lieferschein"));
    p->searchField()->setFocus();
    // The status changes as soon as the focus leaves, while the database is polled below because
    // the write arrives later.
    EXPECT_EQ(notes->statusText(), QStringLiteral("Gespeichert"));
    EXPECT_TRUE(waitUntil([&] {
        return text(QStringLiteral("SELECT notes FROM customers WHERE id = 'z'")) ==
               QStringLiteral("Nur mit Lieferschein");
    }));
    // An edit brings the hint back; only blanks at the end save nothing.
    const QString updated = text(QStringLiteral("SELECT updated_at FROM customers WHERE id = 'z'"));
    notes->editor()->setFocus();
    notes->editor()->setPlainText(QStringLiteral("Nur mit Lieferschein   "));
    EXPECT_EQ(notes->statusText(), QStringLiteral("Wird automatisch gespeichert."));
    p->searchField()->setFocus();
    // A write that must not happen cannot be waited for, so the test allows some time for one and
    // then compares.
    settle(100ms);
    EXPECT_EQ(text(QStringLiteral("SELECT updated_at FROM customers WHERE id = 'z'")), updated);

    // Pending notes go with the customer when another one is selected.
    notes->editor()->setPlainText(QStringLiteral("Anlieferung nur vormittags"));
    p->selectCustomer(QStringLiteral("a"));
    EXPECT_TRUE(waitUntil([&] {
        // Reads the row of "z", the customer being left: the text must not end up with "a", which
        // is selected by now.
        return text(QStringLiteral("SELECT notes FROM customers WHERE id = 'z'")) ==
               QStringLiteral("Anlieferung nur vormittags");
    }));
    EXPECT_EQ(p->detail()->customerId(), QStringLiteral("a"));
}

TEST_F(ArchivePageTest, RenameDialogRefusesBlankAndTakenNames) {
    seed();
    ArchivePage* p = page(1280);
    p->detail()->renameButton()->click();
    auto* rename = qobject_cast<RenameDialog*>(dialog());
    ASSERT_NE(rename, nullptr);
    // Three blanks count as no name. This error is there right after the click, without a wait.
    rename->nameField()->setText(QStringLiteral("   "));
    rename->confirmButton()->click();
    EXPECT_EQ(rename->nameField()->errorText(),
              std::optional<QString>(QStringLiteral("Bitte einen Namen angeben.")));
    // What a rename does stays in view beside the error, below the field.
    QApplication::processEvents();
    // Searches anew on each call and accepts a visible label only, so a hidden explanation counts
    // as missing.
    const auto explanation = [rename]() -> AppText* {
        for (AppText* label : rename->findChildren<AppText*>()) {
            if (label->isVisible() &&
                label->text() == QStringLiteral("Der neue Name wird auch in allen Aufträgen "
                                                "dieses Kunden übernommen."))
                return label;
        }
        return nullptr;
    };
    ASSERT_NE(explanation(), nullptr);
    // Label and editor may have different parents, so both positions are mapped to the dialog
    // before they are compared.
    EXPECT_GT(explanation()->mapTo(rename, QPoint(0, 0)).y(),
              rename->nameField()->editor()->mapTo(rename, QPoint(0, 0)).y());
    // The dialog grows for the error line: the explanation is not scrolled out of view.
    auto* area = rename->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        const QRect inView(explanation()->mapTo(area->viewport(), QPoint(0, 0)),
                           explanation()->size());
        // QRect::contains needs the whole label inside the viewport; a partly visible line keeps
        // the wait going.
        return area->viewport()->rect().contains(inView);
    }));
    // The other customer is stored as "ärzte", so names are compared without regard to case,
    // umlauts included.
    rename->nameField()->setText(QStringLiteral("ÄRZTE"));
    rename->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        // The error for the blank name may still be set at this point, so the wait looks for the
        // start of the new message and not just for an error.
        return rename->nameField()->errorText().has_value() &&
               rename->nameField()->errorText()->startsWith(u"Es gibt");
    }));
    EXPECT_EQ(*rename->nameField()->errorText(),
              QStringLiteral("Es gibt schon einen Kunden „ÄRZTE“."));
    EXPECT_TRUE(rename->isVisible());

    // The guarded pointer turns null if the dialog is deleted on closing, so the wait below
    // accepts a deleted dialog as well as a hidden one.
    QPointer<QDialog> open(rename);
    rename->nameField()->setText(QStringLiteral("Zeller & Söhne"));
    rename->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }));
    // The heading has to follow the database by itself; the test does not reload the page.
    EXPECT_TRUE(waitUntil(
        [&] { return p->detail()->nameLabel()->text() == QStringLiteral("Zeller & Söhne"); }));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM customers WHERE id = 'z'")),
              QStringLiteral("Zeller & Söhne"));
}
