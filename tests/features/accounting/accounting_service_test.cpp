/*
 * Runs the accounting service against a real database, a credential store in memory and two fake
 * servers, from stored settings to recorded hand-overs. A transfer sends a draft and writes one
 * export row per order once the service has accepted it; a lost answer instead leaves a stored
 * mark that blocks another attempt until the caller confirms it. The export stream and the
 * providers turn those rows and settings into what a scope sees. Tests move the clock by changing
 * the fixture's now, and wait for asynchronous results with await or waitUntil.
 */
#include "accounting_fixture.h"
#include "core/database/rows.h"
#include "core/object_continuation.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/data/accounting_service.h"
#include "support/event_loop_wait.h"

#include <QNetworkAccessManager>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// One invoice line for each order id, with the same ids attached as the orders the invoice covers.
// They have to belong to stored orders when the draft is recorded, as those from addOrders do.
InvoiceDraft draftOf(const QStringList& ids,
                     const QString& customer = QStringLiteral("Weber GmbH")) {
    QList<InvoiceLine> lines;
    for (const QString& id : ids)
        lines.append({QStringLiteral("Teil ") + id, QString(), 2, 1500});
    return InvoiceDraft(customer, QDate(2025, 3, 14), QDate(2025, 3, 14), lines, TaxMode::standard,
                        ids);
}

// The fixture base is built before the members declared here, so its database, stores and fake
// servers exist when the service below is created.
class AccountingServiceTest : public ::testing::Test, public AccountingFixture {
protected:
    // Sorted by order id and not by time, so a row's position says nothing about when it was
    // recorded.
    QList<InvoiceExportRow> rows() {
        return await(db.db->selectRows(invoiceExportsTable, QStringLiteral("ORDER BY order_id")));
    }
    // No value deletes the key. That lets a case test an absent setting and clears what the case
    // before it stored.
    void setMeta(const QString& key, const std::optional<QString>& value) {
        if (value)
            await(db.db->setMeta(key, *value));
        else
            await(db.db->deleteMeta(key));
    }
    std::shared_ptr<AccountingService> accounting = service();
};

} // namespace

TEST_F(AccountingServiceTest, LoadReadsMetaKeysAndAsksForTheKeyOnlyForApiTargets) {
    struct Case {
        std::optional<QString> target, mode;
        QStringList keys;
        AccountingSettings expected;
        int reads;
    };
    // The third case has a meinBuero key in the store and still expects no key and no read. The
    // fourth reads once and finds nothing, because the stored key belongs to sevdesk. Unknown
    // names fall back separately: kleinunternehmer gives the standard tax mode and keeps the
    // target, datev gives no target.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {}, {std::nullopt, TaxMode::standard, false}, 0},
        {QStringLiteral("sevdesk"),
         QStringLiteral("smallBusiness"),
         {QStringLiteral("sevdesk")},
         {AccountingTarget::sevdesk, TaxMode::smallBusiness, true},
         1},
        {QStringLiteral("meinBuero"),
         QStringLiteral("kleinunternehmer"),
         {QStringLiteral("sevdesk"), QStringLiteral("meinBuero")},
         {AccountingTarget::meinBuero, TaxMode::standard, false},
         0},
        {QStringLiteral("lexwareOffice"),
         std::nullopt,
         {QStringLiteral("sevdesk")},
         {AccountingTarget::lexwareOffice, TaxMode::standard, false},
         1},
        {QStringLiteral("datev"),
         QStringLiteral("standard"),
         {QStringLiteral("sevdesk")},
         {std::nullopt, TaxMode::standard, false},
         0},
    };
    for (const Case& c : cases) {
        setMeta(AccountingService::targetKey, c.target);
        setMeta(AccountingService::taxModeKey, c.mode);
        // The cases share one store, so leftover keys would change what the next one finds.
        secrets->values.clear();
        for (const QString& key : c.keys)
            secrets->values.insert(QStringLiteral("accounting-%1-token").arg(key), "k");
        // The count starts after the setup and covers the single load below.
        secrets->reads = 0;
        EXPECT_EQ(await(accounting->load()), c.expected) << c.target.value_or("-").toStdString();
        EXPECT_EQ(secrets->reads, c.reads);
    }
}

TEST_F(AccountingServiceTest, SettingsAndKeysAreStoredByName) {
    await(accounting->setTarget(AccountingTarget::lexwareDesktop));
    await(accounting->setTaxMode(TaxMode::smallBusiness));
    // Read back by the literal key, so renaming it in the service fails here instead of cutting
    // users off from settings already stored.
    EXPECT_EQ(await(db.db->getMeta(QStringLiteral("accounting_target"))),
              QStringLiteral("lexwareDesktop"));
    EXPECT_EQ(await(db.db->getMeta(QStringLiteral("tax_mode"))), QStringLiteral("smallBusiness"));

    await(accounting->setToken(AccountingTarget::sevdesk, QStringLiteral("  abc 123 \t\n")));
    // White space around the key is removed while the space inside it stays.
    EXPECT_EQ(secrets->values.value(QStringLiteral("accounting-sevdesk-token")), "abc 123");
    await(accounting->deleteToken(AccountingTarget::sevdesk));
    // The second deletion finds nothing and must still succeed.
    await(accounting->deleteToken(AccountingTarget::sevdesk));
    EXPECT_TRUE(secrets->values.isEmpty());

    // The store's failure has to reach the caller, or a key would seem saved when it is not.
    secrets->failing = true;
    EXPECT_THROW(await(accounting->setToken(AccountingTarget::sevdesk, QStringLiteral("x"))),
                 SecretStoreException);
}

TEST_F(AccountingServiceTest, RecordedExportsMapToTheLatestPerOrder) {
    const auto stream = accounting->watchExports();
    // current() has no value until the first result is there. That differs from an empty map,
    // which says that nothing was exported.
    ASSERT_TRUE(waitUntil([&] { return stream->current().has_value(); }));
    EXPECT_TRUE(stream->current()->isEmpty());

    const QStringList ids = addOrders(3);
    await(
        accounting->recordExport(draftOf(ids), AccountingTarget::sevdesk, QStringLiteral("9001")));
    // One hand-over of a draft with three orders writes three rows that share the external id and
    // the instant.
    const QList<InvoiceExportRow> three = rows();
    ASSERT_EQ(three.size(), 3);
    for (const InvoiceExportRow& row : three) {
        EXPECT_EQ(row.createdAt, now);
        EXPECT_EQ(row.updatedAt, now);
        EXPECT_EQ(row.target, QStringLiteral("sevdesk"));
        EXPECT_EQ(row.externalId, QStringLiteral("9001"));
        EXPECT_EQ(row.deletedAt, std::nullopt);
    }

    // The service's clock returns this field on each call, so the next export is a minute later
    // without any waiting.
    now = now.addSecs(60);
    await(accounting->recordExport(draftOf({ids[1]}), AccountingTarget::other));
    // A name this program does not know (any more) gives a hand-over without target.
    await(db.db->customStatement(
        QStringLiteral("UPDATE invoice_exports SET target = 'datev' WHERE order_id = ?"),
        {ids[2]}));
    ASSERT_TRUE(waitUntil([&] { return stream->current()->value(ids[2]).target == std::nullopt; }));
    const InvoiceExportMap map = *stream->current();
    // Four rows but three orders: the two rows of ids[1] fold into the later one, and the older
    // row stays in the table.
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(map.value(ids[0]), (InvoiceExport{AccountingTarget::sevdesk, now.addSecs(-60)}));
    EXPECT_EQ(map.value(ids[1]), (InvoiceExport{AccountingTarget::other, now}));
    EXPECT_EQ(rows().size(), 4);
}

TEST_F(AccountingServiceTest, LatestIsByInstantAcrossOffsets) {
    // 02:30 summer time is earlier than 02:10 winter time on the night the clocks go back.
    InvoiceExportRow earlier;
    earlier.orderId = QStringLiteral("o");
    earlier.target = QStringLiteral("sevdesk");
    // With an offset of two hours, 02:30 is 00:30 in UTC.
    earlier.createdAt = QDateTime(QDate(2025, 10, 26), QTime(2, 30), QTimeZone(7200));
    InvoiceExportRow later = earlier;
    later.target = QStringLiteral("other");
    // With an offset of one hour, 02:10 is 01:10 in UTC: 40 minutes after the other, although the
    // clock shows less.
    later.createdAt = QDateTime(QDate(2025, 10, 26), QTime(2, 10), QTimeZone(3600));
    // The later row stands first in the list, so simply taking the last one would give sevdesk and
    // fail.
    EXPECT_EQ(InvoiceExportStream::latestPerOrder({later, earlier}).value("o").target,
              AccountingTarget::other);
}

TEST_F(AccountingServiceTest, TransferRecordsTheDraftOnlyWhenTheServiceTookIt) {
    secrets->values.insert(QStringLiteral("accounting-lexwareOffice-token"), "lx-schluessel-4711");
    const QStringList ids = addOrders(3);
    const TransferResult result =
        await(accounting->transfer(draftOf(ids.mid(0, 2)), AccountingTarget::lexwareOffice));
    // Both orders share one invoice at the service, yet each gets its own row below.
    ASSERT_EQ(lexware.invoices.size(), 1);
    EXPECT_TRUE(result.contactCreated);
    QList<InvoiceExportRow> recorded = rows();
    ASSERT_EQ(recorded.size(), 2);
    // The id from the service's answer is stored, which ties the order to the invoice there.
    EXPECT_EQ(recorded[0].externalId, result.id);
    EXPECT_EQ(recorded[1].target, QStringLiteral("lexwareOffice"));

    // A 401 is a clear refusal, so the exception is the whole outcome and the third order gets no
    // row.
    lexware.failNext({Fault::status, 401, {}, 0, "invoices"});
    EXPECT_THROW(await(accounting->transfer(draftOf({ids[2]}), AccountingTarget::lexwareOffice)),
                 AccountingException);
    EXPECT_EQ(rows().size(), 2);

    try {
        // No key was stored for sevdesk, so this has to fail with a pointer to the settings.
        // Catching by hand gives access to the message, and ADD_FAILURE covers the case that
        // nothing is thrown.
        await(accounting->testConnection(AccountingTarget::sevdesk));
        ADD_FAILURE();
    } catch (const AccountingException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Für sevdesk ist noch kein API-Schlüssel hinterlegt "
                                              "(Einstellungen › Rechnungsprogramm)."));
    }
    EXPECT_NO_THROW(await(accounting->testConnection(AccountingTarget::lexwareOffice)));
}

TEST_F(AccountingServiceTest, AnUnclearHandOverIsNotRepeatedUnasked) {
    secrets->values.insert(QStringLiteral("accounting-sevdesk-token"), "sd-token-0815");
    const QStringList ids = addOrders(3);
    const QString a = ids[0], b = ids[1], c = ids[2];
    // The connection drops on saving, so the caller cannot tell whether the draft was created.
    // This gets an exception type of its own, because simply trying again could create a second
    // invoice.
    sevdesk.failNext({Fault::drop, 0, {}, 0, "saveInvoice"});
    EXPECT_THROW(await(accounting->transfer(draftOf({a, b}), AccountingTarget::sevdesk)),
                 AccountingUnclearException);
    // The orders do not count as exported, but a and b are remembered as unclear. c was not in the
    // draft and gets no entry although it is asked for.
    EXPECT_TRUE(rows().isEmpty());
    const UnclearHandoverMap unclear = await(accounting->unclearHandovers({a, b, c}));
    EXPECT_EQ(unclear.keys().size(), 2);
    EXPECT_EQ(unclear.value(b), (UnclearHandover{AccountingTarget::sevdesk, now}));

    // A fresh service (as after a restart) refuses a new attempt for any of these orders without
    // sending anything.
    now = now.addSecs(3600);
    // Forgets the first attempt's requests, so the emptiness check below covers the refused one
    // alone.
    sevdesk.requests.clear();
    // The new service shares the database with the first one but not its memory, so a refusal
    // shows that the mark was stored.
    const auto restarted = service();
    try {
        // Of these two orders b alone is unclear, and that is enough to hold back the whole draft.
        // The spaces around the customer's name must not show up in the message.
        await(restarted->transfer(draftOf({b, c}, QStringLiteral(" Weber GmbH ")),
                                  AccountingTarget::sevdesk));
        ADD_FAILURE();
    } catch (const AccountingUnclearException& e) {
        // The time is that of the lost attempt, 08:15, although the clock now stands at 09:15. The
        // word heute fits because both fall on the same day.
        EXPECT_EQ(e.message(),
                  QStringLiteral("Unklar, ob die Übergabe an sevdesk (heute 08:15) einen "
                                 "Rechnungsentwurf angelegt hat – die Antwort kam nicht an. Bitte "
                                 "in sevdesk nachsehen, ob dort schon ein Entwurf für „Weber "
                                 "GmbH“ liegt."));
    }
    EXPECT_TRUE(sevdesk.requests.isEmpty());

    // With the user's word it goes out, is recorded, and the orders are no longer unclear.
    const TransferResult result = await(
        restarted->transfer(draftOf({a, b}), AccountingTarget::sevdesk, /*afterUnclear=*/true));
    EXPECT_TRUE(result.id.has_value());
    EXPECT_EQ(rows().size(), 2);
    EXPECT_TRUE(await(restarted->unclearHandovers({a, b})).isEmpty());
    // Once the last unclear order is settled the key itself is gone, not left behind with an empty
    // value.
    EXPECT_EQ(await(db.db->getMeta(AccountingService::unclearKey)), std::nullopt);
}

TEST_F(AccountingServiceTest, ProvidersFollowChanges) {
    Scope scope(overrides());
    // The first read starts the load and cannot have its result yet.
    ASSERT_TRUE(scope.read(accountingSettingsProvider).isLoading());
    ASSERT_TRUE(waitUntil([&] { return scope.read(accountingSettingsProvider).hasData(); }));
    // Nothing is stored, so the defaults appear: no target, standard tax mode, no key.
    EXPECT_EQ(scope.read(accountingSettingsProvider).value(), AccountingSettings{});

    int changes = 0;
    QObject context;
    // Registered after the first data came, so the load is not counted. Target, key, tax mode and
    // the key's deletion then give one notice each, which makes four.
    scope.listen(accountingSettingsProvider, &context, [&] { ++changes; });
    await(AccountingSettingsController::setTarget(scope, AccountingTarget::lexwareOffice));
    await(AccountingSettingsController::setToken(scope, AccountingTarget::lexwareOffice,
                                                 QStringLiteral(" k ")));
    await(AccountingSettingsController::setTaxMode(scope, TaxMode::smallBusiness));
    EXPECT_EQ(scope.read(accountingSettingsProvider).value(),
              (AccountingSettings{AccountingTarget::lexwareOffice, TaxMode::smallBusiness, true}));
    await(AccountingSettingsController::deleteToken(scope, AccountingTarget::lexwareOffice));
    EXPECT_FALSE(scope.read(accountingSettingsProvider).value().hasKey);
    EXPECT_EQ(changes, 4);

    // A failing credential store shows as the settings' error.
    secrets->failing = true;
    // The returned future may fail as well. onFailed swallows that, so await does not throw and
    // the provider's state can be checked.
    await(onUi(AccountingSettingsController::setTarget(scope, AccountingTarget::sevdesk))
              .onFailed([] {}));
    EXPECT_TRUE(scope.read(accountingSettingsProvider).hasError());

    // Waits for the first result, so the export below has to arrive as an update.
    ASSERT_TRUE(waitUntil([&] { return scope.read(invoiceExportsProvider).hasData(); }));
    const QStringList ids = addOrders(1);
    // Goes straight to the service and not through a controller, so nothing here tells the
    // provider to refresh; it has to notice the new row by itself.
    await(scope.read(accountingServiceProvider)
              ->recordExport(draftOf(ids), AccountingTarget::meinBuero));
    ASSERT_TRUE(
        waitUntil([&] { return scope.read(invoiceExportsProvider).value().contains(ids[0]); }));
    // The connectors take their addresses from the preferences.
    EXPECT_EQ(scope.read(connectorSettingsProvider).sevdeskUrl, sevdesk.baseUrl());
}
