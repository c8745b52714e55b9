/*
 * Drives the order editor with key presses, mouse clicks and button clicks, and compares what its
 * fields, messages and the live order list hold afterwards. Most tests share one pattern: open the
 * panel on a shown page, type, save or close, then wait until the route is gone and the list has
 * caught up. Saving and list updates arrive through the event loop, so results are awaited before
 * they are read. Two plain tests check the form's arithmetic and the date range without a widget,
 * and one builds its own scope to make printing fail after a good save.
 */
#include "board_fixture.h"
#include "design/app_colors.h"
#include "design/widgets/suggest_field.h"
#include "features/orders/print/print_dialog.h"
#include "features/orders/widgets/order_actions.h"
#include "features/orders/widgets/order_dialogs.h"
#include "features/orders/widgets/order_form.h"
#include "features/schedule/widgets/schedule_page.h"
#include "features/schedule/widgets/schedule_row.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Opens the panel as a user would and hands back the editor inside it. The helpers return null
// when a wait gives up, so callers assert on the pointer before using it.
class OrderEditorTest : public BoardFixture {
protected:
    // The page is shown before a test adds its orders. A test that needs a card therefore waits
    // with boardShows first.
    void SetUp() override { showPage(); }

    OrderEditor* openNew() {
        page->newButton()->click();
        // The click alone does not guarantee an editor yet; the event loop has to run until the
        // fixture finds one.
        if (!waitUntil([this] { return editor() != nullptr; }))
            return nullptr;
        return editor();
    }
    // Finds the card by its part name, so a test should use a name that is unique on the board.
    // The same null result covers a card that never appears and a panel that never opens.
    OrderEditor* openExisting(const QString& part) {
        if (!waitUntil([&] { return cardOf(part) != nullptr; }))
            return nullptr;
        OrderCard* card = cardOf(part);
        // The point is relative to the card: 20 pixels from its left edge and halfway down,
        // whatever height the card has.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, card->height() / 2));
        if (!waitUntil([this] { return editor() != nullptr; }))
            return nullptr;
        return editor();
    }
    // Replaces the field's content: with everything selected, the first key overwrites the old
    // text. An empty text sends no key at all, so the old content would stay, merely selected.
    static void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Closing counts as done when the route is gone. False means that the wait ran out with the
    // panel still there.
    bool panelClosed() {
        return waitUntil([this] { return route() == nullptr; });
    }
};

TEST_F(OrderEditorTest, CreatingAnOrderStoresItAndReportsIt) {
    OrderEditor* e = openNew();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isNew());
    EXPECT_EQ(e->saveButton()->text(), QStringLiteral("Anlegen"));
    EXPECT_EQ(e->deleteButton(), nullptr);
    type(e->customerField()->lineEdit(), QStringLiteral("Weber GmbH"));
    type(e->partField()->lineEdit(), QStringLiteral("Flansch DN50"));
    type(e->quantityEdit(), QStringLiteral("3"));
    type(e->priceEdit(), QStringLiteral("12,50"));
    // The total follows the typed texts before any save: 3 × 12,50 gives 37,50.
    EXPECT_EQ(e->totalLabel()->text(), QStringLiteral("= 37,50 € netto"));
    e->setStatus(OrderStatus::quote);
    // The shortcut is sent to a text field, which shows that saving works while the focus is in an
    // input.
    QTest::keyClick(e->customerField()->lineEdit(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(panelClosed());
    // This wait has to come before live().front(), because front() on an empty list is undefined.
    ASSERT_TRUE(boardShows(1));
    const Order stored = live().front();
    EXPECT_EQ(stored.partName, QStringLiteral("Flansch DN50"));
    EXPECT_EQ(stored.quantity, 3);
    // Prices are stored as whole cents, so the typed 12,50 arrives as 1250.
    EXPECT_EQ(stored.unitPriceCents, 1250);
    EXPECT_EQ(stored.status, OrderStatus::quote);
    // Customer and part were typed as plain names that no earlier order had used, yet the stored
    // order must refer to both by id.
    EXPECT_TRUE(stored.customerId && stored.partId);
    EXPECT_TRUE(snackShows(QStringLiteral("Auftrag „Flansch DN50“ angelegt.")))
        << snackText().toStdString();
}

TEST_F(OrderEditorTest, TheNotesFieldIsTheDesignSystemsFieldOfSeveralLines) {
    OrderEditor* e = openNew();
    ASSERT_NE(e, nullptr);
    // Pending layout and painting get time to finish before the picture is taken.
    settle();
    // Filled with the sunken surface inside a rounded border, as every field of the program; a
    // bare text box would show its white base.
    const QImage shot = e->grab().toImage();
    // A text box of several lines paints its content on the viewport, so the sample point is
    // measured there and then mapped into the editor's coordinates.
    QWidget* notes = e->notesEdit()->viewport();
    // Four pixels in from the bottom right corner lies inside the border and far from the first
    // line of text.
    const QPoint inside = notes->mapTo(e, QPoint(notes->width() - 4, notes->height() - 4));
    // The grabbed image is counted in device pixels. At a ratio of 2 the point (100, 50) is found
    // at pixel (200, 100); without the factor the wrong spot would be read.
    EXPECT_EQ(shot.pixelColor(inside * shot.devicePixelRatio()).name(),
              AppColors::current().surfaceSunken().name());
}

TEST_F(OrderEditorTest, InvalidInputShowsEveryMessageAndWritesNothing) {
    OrderEditor* e = openNew();
    ASSERT_NE(e, nullptr);
    // Spaces alone must count as a missing customer.
    type(e->customerField()->lineEdit(), QStringLiteral("  "));
    type(e->quantityEdit(), QString());
    // Typing an empty text has pressed no key, so this call is what really empties the quantity.
    e->quantityEdit()->clear();
    // Three decimals are no valid amount, so the label has no total to show.
    type(e->priceEdit(), QStringLiteral("12,505"));
    EXPECT_EQ(e->totalLabel()->text(), QString());
    e->saveButton()->click();
    // A write started by mistake gets time to reach the live list before the list is checked for
    // being empty.
    settle(50ms);
    EXPECT_NE(route(), nullptr);
    // The whole map is compared, so a missing message fails the test just as a surplus one does.
    // All four fields must report at once, not just the first wrong one.
    EXPECT_EQ(e->fieldErrors(),
              (QMap<OrderField, QString>{
                  {OrderField::customer, QStringLiteral("Bitte einen Kunden angeben.")},
                  {OrderField::partName, QStringLiteral("Bitte das Teil angeben.")},
                  {OrderField::quantity, QStringLiteral("Mindestens 1 Stück.")},
                  {OrderField::unitPrice, QStringLiteral("Bitte einen Betrag wie 12,50 eingeben.")},
              }));
    EXPECT_TRUE(live().isEmpty());
    // Only digits go into the quantity.
    type(e->quantityEdit(), QStringLiteral("1a2"));
    // The letter is dropped and the digits around it are kept, so 1a2 becomes 12 instead of being
    // refused as a whole.
    EXPECT_EQ(e->quantityEdit()->text(), QStringLiteral("12"));
}

TEST_F(OrderEditorTest, EditingReportsThePartNameTheOrderHadWhenOpened) {
    const Order order = add(input(QStringLiteral("Welle"), QStringLiteral("Koch KG")));
    ASSERT_TRUE(boardShows(1));
    OrderEditor* e = openExisting(QStringLiteral("Welle"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->saveButton()->text(), QStringLiteral("Speichern"));
    // A change and its undoing leave nothing to save.
    type(e->partField()->lineEdit(), QStringLiteral("Welle 2"));
    EXPECT_TRUE(e->isDirty());
    // The trailing space does not count as a change, since the texts are compared without outer
    // blanks.
    type(e->partField()->lineEdit(), QStringLiteral("Welle "));
    EXPECT_FALSE(e->isDirty());
    type(e->partField()->lineEdit(), QStringLiteral("Antriebswelle"));
    e->saveButton()->click();
    e->saveButton()->click(); // a second click while saving writes nothing more
    ASSERT_TRUE(panelClosed());
    // The panel may be gone before the live list has the new name, so the list gets a wait of its
    // own.
    ASSERT_TRUE(waitUntil(
        [&] { return liveOrder(order.id)->partName == QStringLiteral("Antriebswelle"); }));
    EXPECT_TRUE(snackShows(QStringLiteral("Änderungen an „Welle“ gespeichert.")))
        << snackText().toStdString();
}

TEST_F(OrderEditorTest, DeletingClosesAtOnceAndRückgängigBringsTheOrderBack) {
    const Order order = add(input(QStringLiteral("Bolzen")));
    ASSERT_TRUE(boardShows(1));
    OrderEditor* e = openExisting(QStringLiteral("Bolzen"));
    ASSERT_NE(e, nullptr);
    // No question is asked here: the panel closes on the click alone, and the message's action is
    // the way back.
    e->deleteButton()->click();
    ASSERT_TRUE(panelClosed());
    ASSERT_TRUE(boardShows(0));
    ASSERT_TRUE(snackShows(QStringLiteral("Auftrag „Bolzen“ gelöscht.")))
        << snackText().toStdString();
    // Runs the action of the message, as a click on its button would.
    snack()->trigger();
    ASSERT_TRUE(boardShows(1));
    // The id is unchanged, so the deleted order itself came back and not a copy of it.
    EXPECT_EQ(cardOf(QStringLiteral("Bolzen"))->order().id, order.id);
}

// Every way of closing goes through one rule: without changes it closes, with changes it asks.
TEST_F(OrderEditorTest, EveryWayOfClosingAsksBeforeDroppingInput) {
    // The actions receive the fixture and the editor as arguments because the loop opens new
    // editors; a captured pointer would go stale.
    const QList<std::pair<QString, std::function<void(BoardFixture*, OrderEditor*)>>> ways = {
        {QStringLiteral("Esc"),
         [](BoardFixture*, OrderEditor* e) {
             QTest::keyClick(e->customerField()->lineEdit(), Qt::Key_Escape);
         }},
        {QStringLiteral("barrier"),
         [](BoardFixture* f, OrderEditor*) {
             // The last open route is the one clicked, near its top left corner and so away from
             // the panel.
             QTest::mouseClick(OverlayRoute::openRoutes(&f->window).last(), Qt::LeftButton, {},
                               QPoint(10, 10));
         }},
        {QStringLiteral("close button"),
         [](BoardFixture*, OrderEditor* e) {
             QWidget* close = nullptr;
             // The label may be the button's text or just its tooltip, so both are compared.
             for (AppButton* b : e->findChildren<AppButton*>())
                 if (b->text() == QStringLiteral("Schließen (Esc)") ||
                     b->toolTip() == QStringLiteral("Schließen (Esc)"))
                     close = b;
             // Inside a lambda a failed ASSERT leaves the lambda and not the test. It does keep
             // the null pointer from being used on the next line.
             ASSERT_NE(close, nullptr);
             static_cast<AppButton*>(close)->click();
         }},
        {QStringLiteral("Abbrechen"),
         [](BoardFixture*, OrderEditor* e) { e->cancelButton()->click(); }},
    };
    // Each way is tried four times: untouched, then with input and answered by Enter, by the
    // button that continues and by the one that discards. The last answer closes the panel, so the
    // next way starts without one.
    for (const auto& [name, closeBy] : ways) {
        SCOPED_TRACE(name.toStdString());
        // Untouched: closes without a question.
        OrderEditor* e = openNew();
        ASSERT_NE(e, nullptr);
        closeBy(this, e);
        ASSERT_TRUE(panelClosed());
        EXPECT_EQ(openDialog(), nullptr);

        e = openNew();
        ASSERT_NE(e, nullptr);
        type(e->customerField()->lineEdit(), QStringLiteral("Weber"));
        closeBy(this, e);
        ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }));
        EXPECT_EQ(openDialog()->windowTitle(), QStringLiteral("Änderungen verwerfen?"));
        // Enter answers with the default button, which keeps the input.
        QDialog* question = openDialog();
        // A key goes to the dialog's focused child when there is one, as a real key press would.
        // Otherwise the dialog itself receives it.
        QTest::keyClick(question->focusWidget() ? question->focusWidget() : question,
                        Qt::Key_Return);
        ASSERT_TRUE(waitUntil([] { return openDialog() == nullptr; }));
        ASSERT_NE(route(), nullptr);
        // The editor pointer is still valid here because the route was just checked to be open,
        // and the same editor serves the next two attempts.
        EXPECT_EQ(e->customerField()->text(), QStringLiteral("Weber"));

        closeBy(this, e);
        ASSERT_TRUE(answerDialog(QStringLiteral("Weiter bearbeiten")));
        ASSERT_NE(route(), nullptr);
        EXPECT_EQ(e->customerField()->text(), QStringLiteral("Weber"));

        closeBy(this, e);
        ASSERT_TRUE(answerDialog(QStringLiteral("Verwerfen")));
        ASSERT_TRUE(panelClosed());
        EXPECT_TRUE(live().isEmpty());
        // Discarding a new order leaves neither an order nor a message behind.
        EXPECT_EQ(snack(), nullptr);
    }
}

TEST_F(OrderEditorTest, ChoosingAKnownPartFillsOnlyEmptyFieldsAndExplainsItself) {
    OrderInput known = input(QStringLiteral("Flansch DN50"), QStringLiteral("Weber GmbH"));
    known.drawingNumber = QStringLiteral("ZN-4711");
    known.material = QStringLiteral("1.4404");
    // In cents; the form must show it as 19,90.
    known.unitPriceCents = 1990;
    add(known);
    ASSERT_TRUE(boardShows(1));

    OrderEditor* e = openNew();
    ASSERT_NE(e, nullptr);
    e->partField()->lineEdit()->setFocus();
    QTest::keyClicks(e->partField()->lineEdit(), QStringLiteral("flan"));
    // The lower case flan finds the part, so the search ignores case. The list has to be right
    // before Return takes its entry.
    ASSERT_EQ(e->partField()->shownSuggestions(), QStringList{QStringLiteral("Flansch DN50")});
    QTest::keyClick(e->partField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(e->partField()->text(), QStringLiteral("Flansch DN50"));
    EXPECT_EQ(e->customerField()->text(), QStringLiteral("Weber GmbH"));
    EXPECT_EQ(e->drawingEdit()->text(), QStringLiteral("ZN-4711"));
    EXPECT_EQ(e->materialField()->text(), QStringLiteral("1.4404"));
    EXPECT_EQ(e->priceEdit()->text(), QStringLiteral("19,90"));
    // The hint names what was filled in, here all four fields because all were empty.
    EXPECT_EQ(e->knownPartHint(),
              QStringLiteral("Bekanntes Teil – Kunde, Zeichnung, Material, Preis übernommen."));
    // Typing in the part field removes the hint.
    QTest::keyClick(e->partField()->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(e->knownPartHint(), std::nullopt);

    // With every field filled nothing is overwritten.
    type(e->customerField()->lineEdit(), QStringLiteral("Koch"));
    type(e->drawingEdit(), QStringLiteral("A-1"));
    type(e->materialField()->lineEdit(), QStringLiteral("Alu"));
    type(e->priceEdit(), QStringLiteral("5"));
    // Takes the suggestion directly, without the keyboard. The hint then shrinks to its first
    // words because no field was filled.
    e->partField()->take(QStringLiteral("Flansch DN50"));
    EXPECT_EQ(e->knownPartHint(), QStringLiteral("Bekanntes Teil."));
    EXPECT_EQ(e->customerField()->text(), QStringLiteral("Koch"));
    EXPECT_EQ(e->priceEdit()->text(), QStringLiteral("5"));
}

TEST_F(OrderEditorTest, AFailedSaveKeepsTheEditsAndTellsWhy) {
    const Order order = add(input(QStringLiteral("Platte")));
    ASSERT_TRUE(boardShows(1));
    OrderEditor* e = openExisting(QStringLiteral("Platte"));
    ASSERT_NE(e, nullptr);
    type(e->partField()->lineEdit(), QStringLiteral("Platte 20 mm"));
    // The order is deleted elsewhere meanwhile: the update fails.
    await(repository()->softDelete(order.id));
    ASSERT_TRUE(waitUntil([this] { return live().isEmpty(); }));
    // The spy has to exist before the click, because a save that fails at once emits its signal
    // during the click. For the same reason the check below looks at the spy before waiting:
    // wait() returns true just for a signal that is still to come.
    QSignalSpy finished(e, &OrderEditor::writeFinished);
    e->saveButton()->click();
    // The editor may already know from the live list that the order is gone and fail at once.
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(30000))
        << e->isSaving() << " " << e->failure().value_or("-").toStdString();
    // The first argument of the signal tells whether the write succeeded.
    EXPECT_FALSE(finished.front().front().toBool());
    EXPECT_NE(route(), nullptr);
    EXPECT_FALSE(e->isSaving());
    // The button works again, so the same input can be saved once more.
    EXPECT_TRUE(e->saveButton()->isEnabled());
    ASSERT_TRUE(e->failure().has_value());
    // The beginning of the message is fixed; the reason that follows may vary.
    EXPECT_TRUE(
        e->failure()->startsWith(QStringLiteral("Der Auftrag konnte nicht gespeichert werden")));
    EXPECT_EQ(e->partField()->text(), QStringLiteral("Platte 20 mm"));
}

TEST_F(OrderEditorTest, SavingOverAChangeMadeElsewhereAsksFirst) {
    const Order order = add(input(QStringLiteral("Hülse")));
    ASSERT_TRUE(boardShows(1));
    OrderEditor* e = openExisting(QStringLiteral("Hülse"));
    ASSERT_NE(e, nullptr);
    type(e->quantityEdit(), QStringLiteral("8"));
    // The phone changes the order meanwhile.
    OrderInput other = OrderInput::fromOrder(order);
    // The same field is changed on both sides: the store gets 50 while the editor holds 8.
    other.quantity = 50;
    await(repository()->update(order.id, other));
    // Saving starts once the live list carries the 50, so the conflict exists before the click.
    ASSERT_TRUE(waitUntil([&] { return liveOrder(order.id)->quantity == 50; }));

    e->saveButton()->click();
    ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }));
    EXPECT_EQ(openDialog()->windowTitle(), QStringLiteral("Auftrag inzwischen geändert"));
    ASSERT_TRUE(answerDialog(QStringLiteral("Weiter bearbeiten")));
    settle(50ms);
    // The declined save wrote nothing, hence the 50 of the other side still stands after the
    // pause.
    EXPECT_EQ(liveOrder(order.id)->quantity, 50);
    EXPECT_NE(route(), nullptr);

    // The earlier answer is not remembered: the next save asks again, and this time 8 replaces 50.
    e->saveButton()->click();
    ASSERT_TRUE(answerDialog(QStringLiteral("Überschreiben")));
    ASSERT_TRUE(panelClosed());
    EXPECT_TRUE(waitUntil([&] { return liveOrder(order.id)->quantity == 8; }));
}

TEST_F(OrderEditorTest, ClosingWhileASaveRunsKeepsThePanelAndItsInput) {
    OrderEditor* e = openNew();
    ASSERT_NE(e, nullptr);
    type(e->customerField()->lineEdit(), QStringLiteral("Weber"));
    type(e->partField()->lineEdit(), QStringLiteral("Deckel"));
    e->saveButton()->click();
    // The save is still running when the click returns, which is what lets the following key and
    // click fall into it.
    ASSERT_TRUE(e->isSaving());
    QTest::keyClick(e->customerField()->lineEdit(), Qt::Key_Escape);
    e->cancelButton()->click();
    // While saving, closing is neither carried out nor turned into the question about dropped
    // input.
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_FALSE(route()->isClosing() && !e->isSaving());
    // The save finishes and closes the panel with its result.
    ASSERT_TRUE(panelClosed());
    EXPECT_TRUE(waitUntil([this] { return live().size() == 1; }));
    EXPECT_TRUE(snackShows(QStringLiteral("Auftrag „Deckel“ angelegt.")))
        << snackText().toStdString();
}

TEST_F(OrderEditorTest, QuickDueDatesCountCalendarDaysAndTheButtonShowsTheDate) {
    OrderEditor* e = openNew();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dateButton()->text(), QStringLiteral("Datum wählen …"));
    buttonIn(e, QStringLiteral("+1 Woche"))->click();
    // Counted from the fixture's day, 14.12.2026, plus 7 days.
    EXPECT_EQ(e->form().dueDate, QDate(2026, 12, 21));
    EXPECT_EQ(e->dateButton()->text(), QStringLiteral("Mo., 21.12.2026"));
    buttonIn(e, QStringLiteral("+4 Wochen"))->click();
    // Counted from today again and not from the date just set: 14.12. plus 28 days is 11.1.,
    // whereas 21.12. would have led to 18.1.
    EXPECT_EQ(e->form().dueDate, QDate(2027, 1, 11));
    // Ctrl+P does nothing for a new order.
    QTest::keyClick(e->customerField()->lineEdit(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(openDialog(), nullptr);
}

TEST(DueDateRangeTest, OffersAYearBackAndThreeAheadAndAlwaysTheSetDate) {
    const QDate today(2026, 12, 14);
    const DueDateRange plain = DueDateRange::of(today, std::nullopt);
    EXPECT_EQ(plain.first, QDate(2025, 12, 14));
    // Three years ahead end one day short of the same date. This equals 3 × 365 = 1095 days, since
    // 29 February 2028 lies in between.
    EXPECT_EQ(plain.last, QDate(2029, 12, 13));
    EXPECT_EQ(plain.start, today);
    // A set date before the range moves its beginning back to that date, and the selection starts
    // there instead of today.
    const DueDateRange old = DueDateRange::of(today, QDate(2020, 1, 2));
    EXPECT_EQ(old.first, QDate(2020, 1, 2));
    EXPECT_EQ(old.start, QDate(2020, 1, 2));
}

TEST(OrderFormTest, PriceTotalAndChangesFollowTheTypedTexts) {
    struct Case {
        QString quantity;
        QString price;
        std::optional<QString> total;
        bool invalid;
    };
    // A missing number gives no total but is no error; text that is no amount, or has three
    // decimals, is one. In the last case the product is about 10^28 cents, beyond 64 bits, and
    // must yield no total rather than a wrapped number.
    const QList<Case> cases = {
        {QStringLiteral("3"), QStringLiteral("12,50"), QStringLiteral("= 37,50 € netto"), false},
        {QStringLiteral("1"), QStringLiteral("12,5"), QStringLiteral("= 12,50 € netto"), false},
        {QString(), QStringLiteral("12,50"), std::nullopt, false},
        {QStringLiteral("2"), QStringLiteral("12,505"), std::nullopt, true},
        {QStringLiteral("2"), QStringLiteral("zwölf"), std::nullopt, true},
        {QStringLiteral("2"), QString(), std::nullopt, false},
        {QStringLiteral("999999999999"), QStringLiteral("99999999999999"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        OrderForm form;
        form.quantity = c.quantity;
        form.price = c.price;
        EXPECT_EQ(form.totalText(), c.total)
            << c.quantity.toStdString() << " × " << c.price.toStdString();
        EXPECT_EQ(form.priceInvalid(), c.invalid) << c.price.toStdString();
    }
    OrderInput stored;
    stored.customer = QStringLiteral("Weber");
    stored.partName = QStringLiteral("Welle");
    stored.unitPriceCents = 1250;
    OrderForm form = OrderForm::fromInput(stored);
    EXPECT_EQ(form.price, QStringLiteral("12,50"));
    form.price = QStringLiteral("12,5");
    form.customer = QStringLiteral(" Weber ");
    // Values are compared, not spellings: 12,5 equals the stored 1250 cents, and the blanks around
    // Weber do not count.
    EXPECT_FALSE(form.differsFrom(stored));
    form.notes = QStringLiteral("neu");
    EXPECT_TRUE(form.differsFrom(stored));
}

TEST_F(OrderEditorTest, CtrlPAfterAnEditSavesAndOpensThePrintDialogOnTheSavedOrder) {
    add(input(QStringLiteral("Platte")));
    ASSERT_TRUE(boardShows(1));
    OrderEditor* e = openExisting(QStringLiteral("Platte"));
    ASSERT_NE(e, nullptr);
    type(e->partField()->lineEdit(), QStringLiteral("Platte 20 mm"));

    // The dialog is modal: look at it from inside its own loop, then close it.
    std::optional<QString> printed;
    // Declared after the variable its slot writes to, so the timer is destroyed first and cannot
    // fire into a dead variable.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // Until the dialog is active and has loaded its sheet, a tick does nothing and the next
        // one tries again.
        auto* dialog = qobject_cast<PrintDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isLoaded())
            return;
        printed = dialog->sheet()->order.partName;
        // Ends the dialog's own loop, so that the code waiting behind it can go on.
        dialog->reject();
    });
    look.start(20);
    // A last resort: a dialog that never finishes loading is closed after 30 seconds, so the test
    // fails instead of hanging.
    QTimer::singleShot(30000, [] {
        if (auto* dialog = qobject_cast<PrintDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // Both timers must be running by now, because the dialog's loop may hold this call until the
    // dialog is closed.
    QTest::keyClick(e, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return printed.has_value(); })) << "no print dialog opened";
    EXPECT_EQ(*printed, QStringLiteral("Platte 20 mm"));
}

TEST(OrderEditorPrint, APrintDialogThatCannotOpenLeavesTheSaveDone) {
    // Database and folder are declared before the scope and the window, so they are destroyed
    // after them.
    TestDatabase db;
    TemporaryFolder home;
    // No printer platform in the scope: the print dialog cannot be made.
    Scope scope{{Override::value(databaseProvider, db.db),
                 Override::value(clockProvider,
                                 Clock([] { return QDateTime(QDate(2026, 12, 14), QTime(9, 0)); })),
                 Override::value(productInfoProvider, ProductInfo{}),
                 Override::value(preferencesProvider, Preferences::open(home.filePath(
                                                          QStringLiteral("einstellungen.json")))),
                 Override::value(databaseFileProvider, home.filePath(QStringLiteral("daten.db")))}};
    const Order order = await(
        scope.read(orderRepositoryProvider)->create(BoardFixture::input(QStringLiteral("Platte"))));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The editor stands in a bare window without page or route. The window owns it and deletes it
    // before the scope goes.
    auto* e = new OrderEditor(scope, order, std::nullopt, &window);
    layout->addWidget(e);
    window.resize(600, 900);
    window.show();
    QApplication::processEvents();
    QSignalSpy finished(e, &OrderEditor::writeFinished);
    e->partField()->lineEdit()->setFocus();
    e->partField()->lineEdit()->selectAll();
    QTest::keyClicks(e->partField()->lineEdit(), QStringLiteral("Platte 20 mm"));

    QTest::keyClick(e, Qt::Key_P, Qt::ControlModifier);

    // Exactly one write may be reported: the failing dialog must not lead to a second save.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    // The write counts as a success although a failure is shown. The failure text below belongs to
    // the print step alone.
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_TRUE(e->failure().has_value());
    EXPECT_TRUE(e->failure()->startsWith(QStringLiteral("Der Druck ließ sich nicht öffnen")))
        << e->failure()->toStdString();
    // The saved text is the new basis for comparison, so closing now would drop nothing.
    EXPECT_FALSE(e->isDirty());
    // Read from the table itself, so the check does not rely on what the editor believes it has
    // saved.
    EXPECT_EQ(db.value(QStringLiteral("SELECT part_name FROM orders WHERE id = ?"), {order.id}),
              QVariant(QStringLiteral("Platte 20 mm")));
    // Work still queued can run here while window, scope and database exist.
    settle(150ms);
}

TEST_F(OrderEditorTest, AClickOnAnOrderOfTheScheduleOpensIt) {
    add(input(QStringLiteral("Welle"), QStringLiteral("Weber GmbH"), OrderStatus::inProgress,
              now.date().addDays(2)));
    ASSERT_TRUE(boardShows(1));
    // The schedule shares the page's scope and window, so the editor it opens is found by the same
    // helper as one opened from the board.
    auto* schedule = new SchedulePage(scope, &window);
    window.layout()->addWidget(schedule);
    QApplication::processEvents();
    ScheduleRow* row = nullptr;
    // The condition also assigns the row. It holds once the first row exists and is visible, since
    // a click on a hidden row would prove nothing.
    ASSERT_TRUE(waitUntil([&] {
        return (row = schedule->findChild<ScheduleRow*>()) != nullptr && row->isVisible();
    }));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    ASSERT_TRUE(waitUntil([this] { return editor() != nullptr; }));
    EXPECT_EQ(editor()->partField()->text(), QStringLiteral("Welle"));
}

} // namespace
