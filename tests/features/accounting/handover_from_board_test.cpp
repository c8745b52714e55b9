// The whole hand-over as the shop does it: from the order board's menu through the invoice
// dialog to each fake service, to the clipboard and to a CSV file, with the API keys in the real
// Secret Service of the test session.

#include "accounting_fixture.h"
#include "core/database/rows.h"
#include "core/secrets/keyring_secret_store.h"
#include "design/widgets/app_button.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/widgets/accounting_order_hooks.h"
#include "features/accounting/widgets/invoice_dialog.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/orders/widgets/order_board.h"
#include "features/orders/widgets/order_card.h"
#include "features/orders/widgets/orders_page.h"
#include "features/orders/widgets/status_column.h"
#include "support/event_loop_wait.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Stands in for the save dialog without writing to disk: it keeps the last suggested name and
// bytes, and its future is already finished with a path under /tmp. So the dialog always sees a
// saved file here, never a cancelled one.
class SavePlatform : public AttachmentPlatform {
public:
    QFuture<std::optional<QString>> saveFile(const QString& suggestedName, const QByteArray& bytes,
                                             QWidget*) override {
        name = suggestedName;
        saved = bytes;
        return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("/tmp/") + name));
    }
    QString name;
    QByteArray saved;
};

// Puts the orders page on a shown window. handOver drives the board and the dialog,
// expectHandedOver then checks the tables and the card's mark. Scope, database and clock are
// shared by the whole test, so what one round sets is still set in the next.
class HandOverFromBoardTest : public ::testing::Test, public AccountingFixture {
protected:
    void SetUp() override {
        // A skip in SetUp passes over the test body, but googletest still runs TearDown, which
        // then finds store unchanged and page and scope empty.
        if (qEnvironmentVariable("TERVIX_TEST_SECRET_SERVICE") != QLatin1String("1"))
            GTEST_SKIP() << "no Secret Service in this session (run through scripts/test.sh)";
        // The UUID gives each run a service name of its own, so it cannot read keys left by
        // another run. The store is replaced before overrides() is called, so that the list is
        // built with the keyring in place.
        store = std::make_shared<KeyringSecretStore>(
            QStringLiteral("tervix-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The clock is set by hand and each call of ordersOf moves it by 60 seconds. From 09:00
        // the four rounds hand over at 09:01, 09:02, 09:03 and 09:04, the times expected in the
        // marks.
        now = QDateTime(QDate(2026, 12, 14), QTime(9, 0));
        std::vector<Override> all = overrides();
        all.push_back(Override::value(orderDialogHooksProvider, accountingOrderHooks()));
        all.push_back(Override::value(attachmentPlatformProvider,
                                      std::shared_ptr<AttachmentPlatform>(platform)));
        scope = std::make_unique<Scope>(all);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new OrdersPage(*scope, &window);
        layout->addWidget(page);
        window.resize(1400, 900);
        window.show();
    }
    void TearDown() override {
        // These are the two targets the test stores a key for. A keyring outlives the process, so
        // the keys have to be taken out here.
        for (AccountingTarget target : {AccountingTarget::lexwareOffice, AccountingTarget::sevdesk})
            if (store != secrets)
                store->remove(AccountingService::tokenName(target));
        page = nullptr;
        scope.reset();
        settle(100ms);
    }

    // Two finished orders of the customer (and one of another customer that stays out).
    std::pair<Order, Order> ordersOf(const QString& customer) {
        // The order with nothing left out: 10 pieces at 1250 cents come to the 125,00 € expected
        // on the clipboard and in the CSV file, and drawing number and material make up its
        // description.
        OrderInput flansch;
        flansch.customer = customer;
        flansch.partName = QStringLiteral("Flansch");
        flansch.drawingNumber = QStringLiteral("4711");
        flansch.material = QStringLiteral("S235");
        flansch.quantity = 10;
        flansch.unitPriceCents = 1250;
        flansch.status = OrderStatus::done;
        const Order first = await(orders.create(flansch));
        now = now.addSecs(60);
        // Has no price, drawing number or material, so each target shows how it treats the gaps:
        // 0.0 and a remark for the services, "Preis fehlt" on the clipboard, empty cells in the
        // CSV file.
        OrderInput welle;
        welle.customer = customer;
        welle.partName = QStringLiteral("Welle");
        welle.quantity = 2;
        welle.status = OrderStatus::done;
        const Order second = await(orders.create(welle));
        OrderInput other = welle;
        other.customer = QStringLiteral("Jemand anderes");
        await(orders.create(other));
        return {first, second};
    }

    // Searches the columns in status order among the visible cards. The result is null while the
    // card is not there yet, so wait for it before using it.
    OrderCard* cardOf(const QString& id) {
        for (OrderStatus s : allOrderStatuses())
            for (OrderCard* card : page->board()->column(s)->list()->visibleCards())
                if (card->order().id == id)
                    return card;
        return nullptr;
    }

    // Opens the card's menu, chooses "Rechnung …", ticks the second order and presses the button.
    void handOver(const Order& first, const Order& second, const char* button) {
        // The board may show new orders only after a while, hence the wait. A failed ASSERT leaves
        // just this helper; the test body goes on.
        ASSERT_TRUE(waitUntil([&] { return cardOf(first.id) != nullptr; }));
        cardOf(first.id)->menuButton()->click();
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == "orderCardMenu" && top->isVisible())
                    menu = qobject_cast<QMenu*>(top);
            return menu != nullptr;
        }));
        // trigger() runs the action without a click in the menu, so the menu does not close by
        // itself and is closed afterwards.
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Rechnung …"))
                action->trigger();
        menu->close();
        // dialog is cleared at each try, so a pointer from the round before cannot pass. A visible
        // dialog is not enough: the row of the second order must exist too, as it is clicked next.
        ASSERT_TRUE(waitUntil([&] {
            dialog = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<InvoiceDialog*>(top); d && d->isVisible())
                    dialog = d;
            return dialog && dialog->otherOrders().has_value() &&
                   dialog->findChild<QWidget*>(QStringLiteral("other-") + second.id);
        }));
        QTest::mouseClick(dialog->findChild<QWidget*>(QStringLiteral("other-") + second.id),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return dialog->invoiceOrders().size() == 2; }));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        // The texts behind the assertion are read only when it fails, and show the dialog's own
        // error instead of a bare timeout.
        ASSERT_TRUE(waitUntil([&] { return dialog->isFinal(); }))
            << dialog->errorText().value_or(dialog->unclearText().value_or("")).toStdString();
        QTest::mouseClick(dialog->findChild<QPushButton*>("finish"), Qt::LeftButton);
        // Waits until the dialog is gone from the top-level widgets, not just hidden, so the next
        // round cannot find it. After this, dialog must not be used until the next call has set it
        // again.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<InvoiceDialog*>(top))
                    return false;
            return true;
        }));
    }

    void expectHandedOver(const Order& first, const Order& second, const QString& target,
                          const std::optional<QString>& externalId, const QString& mark) {
        // Each order needs exactly one row although both went out on one invoice, and with a
        // service both rows carry the same invoice id.
        for (const Order& order : {first, second}) {
            const auto rows = await(db.db->selectRows(
                invoiceExportsTable, QStringLiteral("WHERE order_id = ?"), {order.id}));
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows[0].target, target);
            EXPECT_EQ(rows[0].externalId, externalId);
            EXPECT_EQ(
                db.value(QStringLiteral("SELECT status FROM orders WHERE id = ?"), {order.id}),
                QVariant(QStringLiteral("invoiced")));
        }
        // Polled because the new export can reach the providers later than the table. Since now
        // also serves as the present, the text says "heute".
        ASSERT_TRUE(waitUntil(
            [&] { return accountingOrderHooks().invoiceMark(*scope, first, now) == mark; }));
    }

    std::shared_ptr<SavePlatform> platform = std::make_shared<SavePlatform>();
    std::unique_ptr<Scope> scope;
    QWidget window;
    OrdersPage* page = nullptr;
    InvoiceDialog* dialog = nullptr;
};

} // namespace

TEST_F(HandOverFromBoardTest, ToEachServiceClipboardAndFile) {
    // Lexware Office.
    await(AccountingSettingsController::setTarget(*scope, AccountingTarget::lexwareOffice));
    // The key is entered with a blank on either side; the store and the Authorization header must
    // have it without them.
    await(AccountingSettingsController::setToken(*scope, AccountingTarget::lexwareOffice,
                                                 QStringLiteral(" lx-schluessel-4711 ")));
    EXPECT_EQ(store->read(QStringLiteral("accounting-lexwareOffice-token")), "lx-schluessel-4711");
    auto [lxFirst, lxSecond] = ordersOf(QStringLiteral("Fräserei Weber"));
    handOver(lxFirst, lxSecond, "send");
    // Search, new contact, invoice: the fake knows no customer of this name yet, so one is created
    // and its id goes into the invoice.
    ASSERT_EQ(lexware.requests.size(), 3);
    EXPECT_EQ(lexware.requests[0].method + ' ' + lexware.requests[0].target,
              "GET /v1/contacts?name=Fr%C3%A4serei%20Weber&customer=true");
    EXPECT_EQ(lexware.requests[1].body, QByteArray(R"({"version":0,"roles":{"customer":{}},)"
                                                   R"("company":{"name":"Fräserei Weber"}})"));
    const QByteArray contact =
        QByteArray::fromStdString(lexware.contacts[0]["id"].get<std::string>());
    EXPECT_EQ(lexware.requests[2].method + ' ' + lexware.requests[2].target, "POST /v1/invoices");
    EXPECT_EQ(lexware.requests[2].header("Authorization"), "Bearer lx-schluessel-4711");
    // Compared byte by byte, so the order of the keys counts too. 1250 cents become 12.5, while
    // the missing price goes out as 0.0 and brings in the remark. The offset +01:00 is Central
    // European winter time, which fits a day in December.
    EXPECT_EQ(lexware.requests[2].body,
              R"({"voucherDate":"2026-12-14T00:00:00.000+01:00","address":{"contactId":")" +
                  contact +
                  R"("},"lineItems":[{"type":"custom","name":"Flansch",)"
                  R"("description":"Zeichnung 4711 · Material S235","quantity":10,)"
                  R"("unitName":"Stück","unitPrice":{"currency":"EUR","netAmount":12.5,)"
                  R"("taxRatePercentage":19}},{"type":"custom","name":"Welle","quantity":2,)"
                  R"("unitName":"Stück","unitPrice":{"currency":"EUR","netAmount":0.0,)"
                  R"("taxRatePercentage":19}}],"totalPrice":{"currency":"EUR"},)"
                  R"("taxConditions":{"taxType":"net"},"shippingConditions":{"shippingType":)"
                  R"("delivery","shippingDate":"2026-12-14T00:00:00.000+01:00"},)"
                  R"("title":"Rechnung","remark":"Bitte Preise ergänzen – nicht alle )"
                  R"(Positionen hatten einen Preis."})");
    expectHandedOver(lxFirst, lxSecond, QStringLiteral("lexwareOffice"),
                     QString::fromStdString(lexware.invoices[0]["id"].get<std::string>()),
                     QStringLiteral("An Lexware Office übergeben – heute 09:01"));

    // sevdesk, to a customer the service knows already.
    sevdesk.addContact(QStringLiteral("4242"), QStringLiteral("DREHEREI KOCH"));
    await(AccountingSettingsController::setTarget(*scope, AccountingTarget::sevdesk));
    await(AccountingSettingsController::setToken(*scope, AccountingTarget::sevdesk,
                                                 QStringLiteral("sd-token-0815")));
    auto [sdFirst, sdSecond] = ordersOf(QStringLiteral("Dreherei Koch"));
    handOver(sdFirst, sdSecond, "send");
    // Three requests again, but different ones: the search finds the contact despite its capitals,
    // so none is created, and the user is fetched for contactPerson.
    ASSERT_EQ(sevdesk.requests.size(), 3);
    EXPECT_EQ(sevdesk.requests[0].target, "/api/v1/Contact?name=Dreherei%20Koch&depth=1");
    EXPECT_EQ(sevdesk.requests[1].target, "/api/v1/SevUser");
    EXPECT_EQ(sevdesk.requests[2].header("Authorization"), "sd-token-0815");
    EXPECT_EQ(
        sevdesk.requests[2].body,
        QByteArray(
            R"({"invoice":{"id":null,"objectName":"Invoice","mapAll":true,)"
            R"("contact":{"id":"4242","objectName":"Contact"},)"
            R"("contactPerson":{"id":"77101","objectName":"SevUser"},)"
            R"("invoiceDate":"14.12.2026","deliveryDate":"14.12.2026","header":"Rechnung",)"
            R"("status":100,"invoiceType":"RE","currency":"EUR","discount":0,"showNet":true,)"
            R"("smallSettlement":false,"taxRule":{"id":"1","objectName":"TaxRule"},"taxRate":19,)"
            R"("taxText":"Umsatzsteuer 19 %","addressCountry":{"id":1,"objectName":"StaticCountry"},)"
            R"("footText":"Bitte Preise ergänzen – nicht alle Positionen hatten einen Preis."},)"
            R"("invoicePosSave":[{"id":null,"objectName":"InvoicePos","mapAll":true,"quantity":10,)"
            R"("price":12.5,"name":"Flansch","text":"Zeichnung 4711 · Material S235",)"
            R"("unity":{"id":1,"objectName":"Unity"},"taxRate":19},)"
            R"({"id":null,"objectName":"InvoicePos","mapAll":true,"quantity":2,"price":0.0,)"
            R"("name":"Welle","unity":{"id":1,"objectName":"Unity"},"taxRate":19}],)"
            R"("invoicePosDelete":null,"discountSave":null,"discountDelete":null,)"
            R"("takeDefaultAddress":true})"));
    expectHandedOver(sdFirst, sdSecond, QStringLiteral("sevdesk"), QStringLiteral("9001"),
                     QStringLiteral("An sevdesk übergeben – heute 09:02"));

    // Another program, through the clipboard, without VAT.
    await(AccountingSettingsController::setTarget(*scope, AccountingTarget::other));
    // Replaces the tax by the note on § 19 in the last line. The total counts the priced position
    // alone, 10 × 12,50 € = 125,00 €.
    await(AccountingSettingsController::setTaxMode(*scope, TaxMode::smallBusiness));
    auto [cbFirst, cbSecond] = ordersOf(QStringLiteral("Meier; Söhne"));
    handOver(cbFirst, cbSecond, "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Kunde: Meier; Söhne\n"
                             "Lieferdatum: 14.12.2026\n"
                             "\n"
                             "Pos. 1: Flansch\n"
                             "Zeichnung 4711 · Material S235\n"
                             "10 Stück · je 12,50 € netto · gesamt 125,00 € netto\n"
                             "\n"
                             "Pos. 2: Welle\n"
                             "2 Stück · Preis fehlt\n"
                             "\n"
                             "Summe netto: 125,00 €\n"
                             "Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.\n"));
    expectHandedOver(cbFirst, cbSecond, QStringLiteral("other"), std::nullopt,
                     QStringLiteral("An Anderes Programm übergeben – heute 09:03"));

    // WISO MeinBüro, as a CSV file.
    await(AccountingSettingsController::setTarget(*scope, AccountingTarget::meinBuero));
    // Takes back the setting of the round before; the USt column below expects 19 in both rows.
    await(AccountingSettingsController::setTaxMode(*scope, TaxMode::standard));
    // The leading "=" and the umlauts are treated in two ways: the file name drops the sign and
    // spells ü as ue, while the CSV cell keeps the name behind an apostrophe, so that a
    // spreadsheet takes it as text and not as a formula.
    auto [csvFirst, csvSecond] = ordersOf(QStringLiteral("=Büro Müller"));
    handOver(csvFirst, csvSecond, "saveCsv");
    EXPECT_EQ(platform->name, QStringLiteral("Rechnung_Buero_Mueller_2026-12-14.csv"));
    // Starts with the UTF-8 byte order mark and ends its lines with CRLF. In the row of Welle the
    // description, the unit price and the total are empty, so a missing price does not turn into 0
    // here.
    EXPECT_EQ(platform->saved,
              QByteArray("\xEF\xBB\xBF"
                         "Kunde;Bezeichnung;Beschreibung;Menge;Einheit;Einzelpreis netto;Gesamt "
                         "netto;USt %;Lieferdatum\r\n"
                         "'=Büro Müller;Flansch;Zeichnung 4711 · Material S235;10;Stück;12,50;"
                         "125,00;19;14.12.2026\r\n"
                         "'=Büro Müller;Welle;;2;Stück;;;19;14.12.2026\r\n"));
    expectHandedOver(csvFirst, csvSecond, QStringLiteral("meinBuero"), std::nullopt,
                     QStringLiteral("An WISO MeinBüro übergeben – heute 09:04"));
}
