/*
 * Opens the invoice dialog on orders from a list or from the test database and checks what it
 * offers, what it warns of and what a hand-over leaves behind. scopeWith gathers the providers,
 * choose sets the target and its key, open shows the dialog and waits until it is ready, and click
 * presses a button. The outcome is then read from the dialog, the fake services, the save platform
 * and the tables. The dialog is given the scope by reference, so a test creates the scope first
 * and keeps it longer.
 */
#include "accounting_fixture.h"
#include "core/database/rows.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/data/invoice_file_export.h"
#include "features/accounting/widgets/invoice_dialog.h"
#include "features/attachments/data/attachment_platform.h"
#include "support/event_loop_wait.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The save dialog as the user answers it: a chosen path, or cancelled.
class FakeSavePlatform : public AttachmentPlatform {
public:
    // Records the call before answering, so a cancelled save leaves its name and bytes too and a
    // test can wait for the call itself. An answer that was never set means cancelled.
    QFuture<std::optional<QString>> saveFile(const QString& suggestedName, const QByteArray& bytes,
                                             QWidget*) override {
        names.append(suggestedName);
        saved = bytes;
        return QtFuture::makeReadyFuture(answer);
    }
    std::optional<QString> answer;
    QStringList names;
    QByteArray saved;
};

// Gives the labels in child order. Buttons without a variant property, those of the unclear notice
// and the select-all button are left out. An empty list means that the dialog has not built its
// buttons yet.
QStringList buttonsOf(const InvoiceDialog& dialog) {
    QStringList labels;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->parent() && !button->property("variant").isNull() &&
            !button->objectName().startsWith("unclear") && button->objectName() != "selectAll")
            labels.append(button->text().trimmed());
    }
    return labels;
}

// Gives an empty string when there is no such notice, which lets a test see that it went away. A
// hidden one still gives its text.
QString noticeText(const InvoiceDialog& dialog, const char* name) {
    const auto* notice = dialog.findChild<Notice*>(QLatin1String(name));
    return notice ? notice->text() : QString();
}

// isVisibleTo leaves out notices hidden within the dialog, whether or not the dialog itself is on
// the screen.
QStringList noticeTexts(const InvoiceDialog& dialog) {
    QStringList texts;
    for (const Notice* notice : dialog.findChildren<Notice*>())
        if (notice->isVisibleTo(&dialog))
            texts.append(notice->text());
    return texts;
}

// Button and enabled state are checked first, because a click on a disabled button has no effect
// and would show up only as a later timeout. A failed ASSERT leaves just this helper.
void click(InvoiceDialog& dialog, const char* name) {
    auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Makes an order without the database, for tests that put their own list into ordersProvider.
// minute must lie between 0 and 59; it sets the creation time within one hour and so the sorting.
Order order(const QString& id, const QString& customer, const QString& part, int minute,
            std::optional<QString> mail = std::nullopt, OrderStatus status = OrderStatus::done) {
    Order o;
    o.id = id;
    o.customer = customer;
    o.partName = part;
    o.quantity = 3;
    o.unitPriceCents = 1250;
    o.status = status;
    o.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, minute));
    o.sourceMailId = mail;
    return o;
}

class InvoiceDialogTest : public ::testing::Test, public AccountingFixture {
protected:
    InvoiceDialogTest() { window.resize(1200, 900); }

    std::unique_ptr<Scope> scopeWith(std::vector<Override> extra = {}) {
        std::vector<Override> all = overrides();
        all.push_back(Override::value(attachmentPlatformProvider,
                                      std::shared_ptr<AttachmentPlatform>(platform)));
        for (Override& o : extra)
            all.push_back(std::move(o));
        return std::make_unique<Scope>(all);
    }
    // The buttons and the customer's other orders can arrive at different times, so both are
    // waited for. The window is the parent, but the unique_ptr owns the dialog and must delete it
    // before the window goes.
    std::unique_ptr<InvoiceDialog> open(Scope& scope, const Order& order) {
        auto dialog = std::make_unique<InvoiceDialog>(scope, order, &window);
        dialog->show();
        EXPECT_TRUE(waitUntil(
            [&] { return !buttonsOf(*dialog).isEmpty() && dialog->otherOrders().has_value(); }));
        return dialog;
    }
    // The key goes straight into the fixture's secrets, before the target changes, so that it is
    // there when the dialog reacts. Without a key only the target is set, as for a service the
    // user has not finished setting up.
    void choose(Scope& scope, AccountingTarget target, const QByteArray& key = {}) {
        if (!key.isEmpty())
            secrets->values.insert(AccountingService::tokenName(target), key);
        await(AccountingSettingsController::setTarget(scope, target));
    }
    // Reads the table and not the providers. The id must belong to a stored order, as the optional
    // is taken without a check.
    OrderStatus statusOf(const QString& id) {
        return *orderStatusFromName(
            db.value(QStringLiteral("SELECT status FROM orders WHERE id = ?"), {id}).toString());
    }
    QList<InvoiceExportRow> exports() { return await(db.db->selectRows(invoiceExportsTable)); }

    QWidget window;
    std::shared_ptr<FakeSavePlatform> platform = std::make_shared<FakeSavePlatform>();
};

} // namespace

// The entries try the rules one by one: customer names match regardless of case and outer blanks,
// an inquiry counts as open, and orders already invoiced or handed over stay out, as do the
// dialog's own order and other customers.
TEST_F(InvoiceDialogTest, OffersTheCustomersOtherOpenOrdersOnce) {
    const Order mine = order("a", "Weber GmbH", "Flansch", 30, QStringLiteral("m1"));
    const QList<Order> orders = {
        mine,
        order("early", " weber gmbh", "Deckel", 5),
        order("mail", "Weber GmbH", "Welle", 40, QStringLiteral("m1")),
        order("late", "WEBER GMBH ", "Buchse", 50, std::nullopt, OrderStatus::inquiry),
        order("billed", "Weber GmbH", "Bolzen", 1, std::nullopt, OrderStatus::invoiced),
        order("handed", "Weber GmbH", "Mutter", 2),
        order("mail2", "Weber GmbH", "Ring", 45, QStringLiteral("m1")),
        order("other", "Meier AG", "Platte", 3),
    };
    // This order has the status done like most of the others, so only this entry can keep it off
    // the list.
    InvoiceExportMap handed{
        {QStringLiteral("handed"), InvoiceExport{AccountingTarget::other, now}}};
    auto scope = scopeWith(
        {Override::value(ordersProvider, AsyncValue<QList<Order>>::data(orders)),
         Override::value(invoiceExportsProvider, AsyncValue<InvoiceExportMap>::data(handed)),
         Override::value(accountingSettingsProvider,
                         AsyncValue<AccountingSettings>::data({AccountingTarget::other}))});
    auto dialog = open(*scope, mine);

    QStringList others;
    for (const Order& o : *dialog->otherOrders())
        others.append(o.id);
    // The orders of the same mail first, then by creation time.
    EXPECT_EQ(others, (QStringList{"mail", "mail2", "early", "late"}));
    EXPECT_EQ(dialog->selectedIds(), (QSet<QString>{"mail", "mail2"}));
    EXPECT_EQ(dialog->findChild<QPushButton*>("selectAll")->text(), "Alle auswählen");

    QTest::mouseClick(dialog->findChild<QPushButton*>("selectAll"), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return dialog->findChild<QPushButton*>("selectAll")->text() == "Keine"; }));
    EXPECT_EQ(dialog->selectedIds().size(), 4);
    // Five orders of 3 × 12,50 € make 187,50 €. 19 % of that is 35,625 €, rounded to 35,63 €,
    // which gives 223,13 €.
    EXPECT_EQ(dialog->findChild<AppText*>("taxLine")->text(),
              QStringLiteral("zzgl. 19 % USt 35,63 € = 223,13 € brutto"));
    QTest::mouseClick(dialog->findChild<QPushButton*>("selectAll"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog->selectedIds().isEmpty(); }));

    // Orders that appear later are not offered.
    QList<Order> more = orders;
    more.append(order("new", "Weber GmbH", "Neu", 59));
    // The list is fixed once the orders have arrived, so the new order, which meets all the rules,
    // must leave the count at four.
    scope->set(ordersProvider, AsyncValue<QList<Order>>::data(more));
    EXPECT_EQ(dialog->otherOrders()->size(), 4);
    // With a single other order there is no select-all button.
    auto lone = open(*scope, order("x", "Meier AG", "Lager", 9));
    EXPECT_EQ(lone->otherOrders()->size(), 1);
    EXPECT_EQ(lone->findChild<QPushButton*>("selectAll"), nullptr);
    auto alone = open(*scope, order("y", "Niemand KG", "Lager", 9));
    EXPECT_TRUE(alone->otherOrders()->isEmpty());
    EXPECT_EQ(alone->invoiceOrders().size(), 1);
}

TEST_F(InvoiceDialogTest, GrownByOrdersThatArriveLaterItStaysCentredOverTheWindow) {
    const Order mine = order("a", "Weber GmbH", "Flansch", 30);
    // While the orders are loading the dialog shows without them, at its lower height. open()
    // would wait in vain for them, so this test builds the dialog itself.
    auto scope = scopeWith(
        {Override::value(ordersProvider, AsyncValue<QList<Order>>::loading()),
         Override::value(accountingSettingsProvider,
                         AsyncValue<AccountingSettings>::data({AccountingTarget::other}))});
    // Inside the test screen (800 high), which the dialog is kept on.
    window.setGeometry(100, 0, 1200, 800);
    window.show();
    InvoiceDialog dialog(*scope, mine, &window);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return !buttonsOf(dialog).isEmpty(); }));
    const int before = dialog.height();
    QList<Order> orders{mine};
    for (int i = 0; i < 6; ++i)
        orders.append(order(QStringLiteral("o%1").arg(i), "Weber GmbH", "Welle", i));
    scope->set(ordersProvider, AsyncValue<QList<Order>>::data(orders));
    ASSERT_TRUE(waitUntil([&] { return dialog.height() > before + 100; }));
    // Its last layout pass (the button row, counted once it shows) may come a little later.
    const QWidget* buttons = dialog.findChild<QPushButton*>("cancel")->parentWidget();
    const QWidget* scroll = dialog.findChild<QScrollArea*>();
    // The result is not asserted, as the checks after it decide. QRect::bottom() is the last pixel
    // row inside the rectangle, hence the + 1; the 16 is the space below the buttons.
    waitUntil([&] {
        return scroll->geometry().bottom() < buttons->geometry().top() &&
               buttons->geometry().bottom() + 1 + 16 == dialog.height();
    });
    // Growing downwards only would move the centre by half the added height, so by more than 50
    // pixels after a growth of over 100, well beyond the 16 allowed.
    EXPECT_NEAR(dialog.frameGeometry().center().y(), window.frameGeometry().center().y(), 16);
    EXPECT_LE(dialog.frameGeometry().bottom(), window.frameGeometry().bottom());
}

// The scroll area is as high as its content, no higher: Qt's own hint for it took the content's
// unwrapped height and left an empty band above the buttons. On a low window the content scrolls
// and the buttons stay below it, inside the window.
TEST_F(InvoiceDialogTest, TheContentFillsItsAreaAndTheButtonsStayBelowIt) {
    struct Case {
        QSize window;
        int others;
        bool chosen; // a target chosen (else a notice asks for one and only "Schließen" shows)
    };
    // (The target chosen stays chosen for the cases after it.)
    for (const Case c :
         {Case{{900, 700}, 1, false}, Case{{1200, 900}, 0, true}, Case{{900, 700}, 0, true},
          Case{{900, 700}, 12, true}, Case{{1280, 800}, 40, true}}) {
        SCOPED_TRACE(QStringLiteral("%1×%2, %3 others")
                         .arg(c.window.width())
                         .arg(c.window.height())
                         .arg(c.others)
                         .toStdString());
        // The cases share one database, so each needs its own customer or it would be offered the
        // orders of earlier cases. The sum keeps the names apart: 901, 1200, 900, 912 and 1320.
        const Order mine = addOrder(QStringLiteral("Kunde %1").arg(c.others + c.window.width()),
                                    QStringLiteral("Welle"), 2, std::nullopt);
        for (int i = 0; i < c.others; ++i)
            addOrder(mine.customer, QStringLiteral("Teil %1").arg(i), 8, std::nullopt);
        auto scope = scopeWith();
        if (c.chosen)
            choose(*scope, AccountingTarget::other);
        window.setGeometry(QRect(QPoint(40, 40), c.window));
        window.show();
        auto dialog = open(*scope, mine);
        ASSERT_TRUE(waitUntil([&] { return dialog->otherOrders()->size() == c.others; }));
        auto* scroll = dialog->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll && scroll->widget());
        QWidget* content = scroll->widget();
        // The button row is reached through one of its buttons, and which one exists depends on
        // whether a target is chosen.
        const auto* button = dialog->findChild<QPushButton*>(c.chosen ? "cancel" : "close");
        ASSERT_TRUE(button);
        const QWidget* buttons = button->parentWidget();
        // New buttons count a pass after they show; on a busy machine that pass comes late.
        waitUntil([&] {
            return scroll->geometry().bottom() < buttons->geometry().top() &&
                   buttons->geometry().bottom() + 1 + 16 == dialog->height();
        });
        const int needed = content->heightForWidth(scroll->viewport()->width());
        // A scroll bar without range means that everything fits, and then at most 4 pixels may be
        // left over. Otherwise the content must be at least as high as the visible area.
        if (scroll->verticalScrollBar()->maximum() == 0)
            EXPECT_LE(scroll->viewport()->height() - needed, 4);
        else
            EXPECT_GE(needed, scroll->viewport()->height());
        EXPECT_LE(scroll->geometry().bottom(), buttons->geometry().top());
        EXPECT_LE(dialog->height(), c.window.height());
        EXPECT_EQ(buttons->geometry().bottom() + 1 + 16, dialog->height());
    }
}

TEST_F(InvoiceDialogTest, WhatIsMissingAndTheWarnings) {
    auto scope = scopeWith();
    const Order priced = addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Flansch"), 3, 1250);
    auto dialog = open(*scope, priced);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rechnungsdaten"));
    EXPECT_EQ(buttonsOf(*dialog), QStringList{"Schließen"});
    EXPECT_EQ(noticeTexts(*dialog),
              QStringList{"Bitte zuerst unter Einstellungen › Rechnungsprogramm auswählen, wohin "
                          "Rechnungen übergeben werden."});

    // Passes no key. The dialog that is already open must follow the new setting by itself, so its
    // title is waited for.
    choose(*scope, AccountingTarget::lexwareOffice);
    ASSERT_TRUE(waitUntil([&] { return dialog->windowTitle() == "Rechnungsentwurf anlegen"; }));
    EXPECT_EQ(buttonsOf(*dialog), QStringList{"Schließen"});
    EXPECT_EQ(noticeTexts(*dialog),
              QStringList{"Für Lexware Office ist noch kein API-Schlüssel hinterlegt "
                          "(Einstellungen › Rechnungsprogramm)."});

    // A second order without price, and an earlier hand-over of the dialog's order.
    const Order unpriced =
        addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Welle"), 2, std::nullopt);
    // Recorded for sevdesk while another target is chosen next: the warning has to name the target
    // of the earlier hand-over, not the current one.
    await(scope->read(accountingServiceProvider)
              ->recordExport(InvoiceDraft::fromOrders({priced}, now, TaxMode::standard),
                             AccountingTarget::sevdesk));
    choose(*scope, AccountingTarget::other);
    auto second = open(*scope, priced);
    // The buttons and notices are read right after this without a wait, so the dialog has to
    // update them within the call.
    second->setSelected(unpriced.id, true);
    EXPECT_EQ(buttonsOf(*second),
              (QStringList{"Abbrechen", "Als CSV speichern …", "In Zwischenablage kopieren"}));
    EXPECT_EQ(
        noticeTexts(*second),
        (QStringList{"Eine Position hat keinen Preis. Sie kommen mit 0 € an – den Preis bitte "
                     "im Rechnungsprogramm ergänzen oder vorher im Auftrag eintragen.",
                     "Dieser Auftrag wurde schon am heute 08:15 an sevdesk übergeben. "
                     "Nochmal übergeben erzeugt eine zweite Rechnung."}));
    EXPECT_EQ(second->findChild<QCheckBox*>("markInvoiced")->text(),
              QStringLiteral("Aufträge danach auf „berechnet“ setzen"));

    auto single = open(*scope, unpriced);
    EXPECT_TRUE(noticeTexts(*single).contains(
        "Dieser Auftrag hat keinen Preis. Der Entwurf kommt mit 0 € an – den Preis bitte im "
        "Rechnungsprogramm ergänzen oder vorher im Auftrag eintragen."));
}

TEST_F(InvoiceDialogTest, ClipboardHandOverRecordsAndMarksTheOrders) {
    auto scope = scopeWith();
    choose(*scope, AccountingTarget::other);
    const Order first = addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Flansch"), 3, 1250);
    // Delivered instead of done: such an order can go on the invoice as well and ends up invoiced
    // like the first.
    const Order second = addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Welle"), 1, 990,
                                  OrderStatus::delivered);
    auto dialog = open(*scope, first);
    dialog->setSelected(second.id, true);
    // Built from the same orders, time and tax mode the dialog should use. The clipboard is
    // compared with the exporter's text for this draft, so a change of wording there does not
    // break this test.
    const InvoiceDraft draft = InvoiceDraft::fromOrders({first, second}, now, TaxMode::standard);

    click(*dialog, "copy");
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinal(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), InvoiceFileExport::clipboardText(draft));
    EXPECT_EQ(*dialog->doneText(), QStringLiteral("Die Rechnungsdaten sind in der Zwischenablage. "
                                                  "In Anderes Programm mit Strg+V einfügen."));
    EXPECT_EQ(buttonsOf(*dialog), QStringList{"Fertig"});
    EXPECT_EQ(dialog->findChild<QCheckBox*>("markInvoiced"), nullptr);
    EXPECT_EQ(statusOf(first.id), OrderStatus::invoiced);
    EXPECT_EQ(statusOf(second.id), OrderStatus::invoiced);
    const QList<InvoiceExportRow> rows = exports();
    ASSERT_EQ(rows.size(), 2);
    for (const InvoiceExportRow& row : rows) {
        EXPECT_EQ(row.target, QStringLiteral("other"));
        EXPECT_EQ(row.externalId, std::nullopt);
    }
}

TEST_F(InvoiceDialogTest, CsvHandOverOnlyWhenSaved) {
    auto scope = scopeWith();
    choose(*scope, AccountingTarget::meinBuero);
    const Order first = addOrder(QStringLiteral("Müller & Söhne"), QStringLiteral("Flansch"));
    auto dialog = open(*scope, first);
    // Turns off the marking, so the export is recorded at the end while the order stays at done.
    dialog->setMark(false);

    click(*dialog, "saveCsv");
    ASSERT_TRUE(waitUntil([&] { return platform->names.size() == 1; }));
    // Lets the cancelled answer get through to the dialog; without it the checks that nothing
    // happened could pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isFinal());
    EXPECT_TRUE(exports().isEmpty());

    platform->answer = QStringLiteral("/home/buero/Rechnung.csv");
    click(*dialog, "saveCsv");
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinal(); }));
    const InvoiceDraft draft = InvoiceDraft::fromOrders({first}, now, TaxMode::standard);
    // The date comes from the test clock. The name is spelled for a file: ü and ö become ue and
    // oe, and the "&" with its blanks shrinks to one underscore.
    EXPECT_EQ(platform->names.last(), QStringLiteral("Rechnung_Mueller_Soehne_2025-03-14.csv"));
    EXPECT_EQ(platform->saved, InvoiceFileExport::csv(draft));
    EXPECT_EQ(*dialog->doneText(), QStringLiteral("Gespeichert als /home/buero/Rechnung.csv"));
    EXPECT_EQ(exports().size(), 1);
    EXPECT_EQ(statusOf(first.id), OrderStatus::done);
}

TEST_F(InvoiceDialogTest, ApiHandOverFailureAndSuccess) {
    auto scope = scopeWith();
    choose(*scope, AccountingTarget::sevdesk, "sd-token-0815");
    const Order first = addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Flansch"));
    auto dialog = open(*scope, first);
    EXPECT_EQ(buttonsOf(*dialog), (QStringList{"Abbrechen", "Entwurf in sevdesk anlegen"}));

    // Hits the contact request, and one time only: the second press of the button gets through
    // without clearing the fault.
    sevdesk.failNext({Fault::status, 401, {}, 0, "Contact"});
    click(*dialog, "send");
    // Read without a wait, as the dialog must be busy before control returns to the event loop.
    // Cancelling is locked for the same time.
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(dialog->findChild<QPushButton*>("cancel")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_EQ(noticeText(*dialog, "errorNotice"),
              QStringLiteral("Der API-Schlüssel wurde von sevdesk abgelehnt. Bitte in den "
                             "Einstellungen prüfen."));
    EXPECT_FALSE(dialog->isFinal());
    EXPECT_TRUE(exports().isEmpty());

    // The same dialog is used again, so a refused key must not leave it stuck. The fake knows no
    // contact of this name, which is why the final text also tells of a new one.
    click(*dialog, "send");
    ASSERT_TRUE(waitUntil([&] { return dialog->isFinal(); }));
    EXPECT_EQ(
        *dialog->doneText(),
        QStringLiteral("Der Rechnungsentwurf ist in sevdesk angelegt. Bitte dort prüfen und "
                       "festschreiben.\n\n„Weber GmbH“ war in sevdesk noch nicht angelegt und "
                       "wurde neu erstellt – bitte dort die Adresse ergänzen."));
    EXPECT_EQ(noticeText(*dialog, "errorNotice"), QString());
    // value(0) gives a default row when the list is empty, so a missing export fails the check
    // instead of stopping the run.
    EXPECT_EQ(exports().value(0).externalId, QStringLiteral("9001"));
    EXPECT_EQ(statusOf(first.id), OrderStatus::invoiced);
}

// Covers the case in which a draft may exist although no usable answer came. Nothing is recorded
// or marked then and sending is locked, until the user either sends again or says that the draft
// is there.
TEST_F(InvoiceDialogTest, UnclearHandOverNeedsTheUsersWord) {
    auto scope = scopeWith();
    choose(*scope, AccountingTarget::lexwareOffice, "lx-schluessel-4711");
    const Order first = addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Flansch"));
    auto dialog = open(*scope, first);

    // The connection breaks on the invoice request itself, so the dialog cannot know whether the
    // service still created the draft.
    lexware.failNext({Fault::drop, 0, {}, 0, "invoices"});
    click(*dialog, "send");
    ASSERT_TRUE(waitUntil([&] { return dialog->unclearText().has_value(); }));
    EXPECT_TRUE(noticeText(*dialog, "unclearNotice").startsWith("Unklar, ob der Rechnungsentwurf"));
    EXPECT_TRUE(noticeText(*dialog, "unclearNotice")
                    .endsWith("Die Aufträge wurden nicht auf „berechnet“ gesetzt."));
    EXPECT_FALSE(dialog->findChild<QPushButton*>("send")->isEnabled());
    EXPECT_EQ(statusOf(first.id), OrderStatus::done);
    EXPECT_TRUE(exports().isEmpty());
    // Closes the dialog with the question open, so the next one cannot learn of it from this
    // object.
    dialog->reject();

    // Opened again, the dialog still knows, and nothing goes out before the user decides.
    auto again = open(*scope, first);
    ASSERT_TRUE(waitUntil([&] { return again->unclearText().has_value(); }));
    EXPECT_EQ(*again->unclearText(),
              QStringLiteral("Unklar, ob die Übergabe an Lexware Office (heute 08:15) einen "
                             "Rechnungsentwurf angelegt hat – die Antwort kam nicht an. Bitte in "
                             "Lexware Office nachsehen, ob dort schon ein Entwurf für „Weber GmbH“ "
                             "liegt."));
    EXPECT_FALSE(again->findChild<QPushButton*>("send")->isEnabled());
    // Counted before the retry, so the check holds whether or not the fake kept an invoice from
    // the dropped request.
    const qsizetype sent = lexware.invoices.size();
    click(*again, "unclearRetry");
    ASSERT_TRUE(waitUntil([&] { return again->isFinal(); }));
    EXPECT_EQ(lexware.invoices.size(), sent + 1);
    EXPECT_EQ(statusOf(first.id), OrderStatus::invoiced);
    EXPECT_EQ(exports().size(), 1);

    // "Entwurf ist dort" records the hand-over without sending anything.
    const Order second = addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Welle"));
    auto third = open(*scope, second);
    lexware.failNext({Fault::slow, 0, {}, 60000, "invoices"});
    ConnectorSettings quick = scope->read(connectorSettingsProvider);
    (void)quick;
    lexware.clearFaults();
    // This time an answer comes but cannot be read, which leaves the same doubt as no answer.
    lexware.failNext({Fault::brokenBody, 0, {}, 0, "invoices"});
    click(*third, "send");
    ASSERT_TRUE(waitUntil([&] { return third->unclearText().has_value(); }));
    // Counts requests of every kind and not just invoices, so even a contact search would be
    // noticed.
    const qsizetype before = lexware.requests.size();
    click(*third, "unclearFound");
    ASSERT_TRUE(waitUntil([&] { return third->isFinal(); }));
    EXPECT_EQ(lexware.requests.size(), before);
    // One row comes from the retry and one from the user's word; the two unclear attempts added
    // none themselves.
    EXPECT_EQ(exports().size(), 2);
    EXPECT_EQ(statusOf(second.id), OrderStatus::invoiced);
}
