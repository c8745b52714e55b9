// The connect form, the mail settings card and the password dialog: the address rule, the checks
// in their order, the first-fetch day, the connected view while a fetch runs, and a wrong new
// password that keeps the stored one.

#include "core/clock.h"
#include "core/formatting.h"
#include "core/root_providers.h"
#include "design/widgets/app_button.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/mail_connect_form.h"
#include "features/mail/widgets/mail_controls.h"
#include "features/mail/widgets/mail_settings_card.h"
#include "gated_connector.h"
#include "mail_store_fixture.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::GatedConnector;
using testing::InMemorySecretStore;
using testing::MailStore;
using testing::waitUntil;

// Drives the real mail widgets and a real MailController against a test store, an in-memory secret
// store and a connector that holds each connection until the test answers or fails it. This gate
// lets a test look at the state in between, such as disabled buttons, before it releases the call.
// Each test calls start first, because the widgets take the controller and the stores from the
// scope built there. What happens after a click arrives through the event loop, so the tests wait
// for a visible condition before they check.
class MailSettingsWidgetsTest : public ::testing::Test {
protected:
    // Account and password are stored before the controller is created, so it finds a connected
    // mailbox from the beginning. A failed ASSERT in here leaves only this method, not the test
    // that called it.
    void start(bool connected) {
        if (connected) {
            MailAccount account;
            account.address = QStringLiteral("werkstatt@beispiel.de");
            account.host = QStringLiteral("imap.beispiel.de");
            account.username = QStringLiteral("werkstatt");
            account.since = QDateTime(QDate(2025, 3, 1), QTime(0, 0));
            await(store.inbox->setAccount(account));
            secrets->values.insert(MailController::passwordCredential, QByteArray("alt"));
        }
        controller =
            std::make_shared<MailController>(store.inbox, connector, secrets, store.clock());
        // Status is not there right after construction. It must also arrive without an account,
        // since start(false) waits for it too.
        ASSERT_TRUE(waitUntil([&] { return controller->status(); }));
        // The widgets get the same clock, inbox, controller and secrets as the test, so a change
        // made through one is seen by the others. The secret store is converted to its base type
        // to match the provider.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(clockProvider, store.clock()),
            Override::value(mailInboxProvider, store.inbox),
            Override::value(mailControllerProvider, controller),
            Override::value(secretStoreProvider, std::shared_ptr<SecretStore>(secrets)),
        });
    }

    // Members are destroyed in reverse order: scope and controller go first, then the secrets, the
    // connector and the store they were built on.
    MailStore store;
    // Waiting calls are in pending; accounts and passwords record what each call was given.
    std::shared_ptr<GatedConnector> connector = std::make_shared<GatedConnector>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<MailController> controller;
    std::unique_ptr<Scope> scope;
};

TEST_F(MailSettingsWidgetsTest, TheAddressChoosesTheProviderAndFillsTheUserUntilItIsTyped) {
    start(false);
    MailConnectForm form(*scope);
    EXPECT_FALSE(form.providerFieldsShown());
    // Typed key by key, so the rule also runs on every incomplete address before the domain is
    // recognised.
    QTest::keyClicks(form.addressEdit(), QStringLiteral("werkstatt@gmail.com"));
    EXPECT_EQ(form.provider(), MailProvider::gmail);
    EXPECT_EQ(form.serverEdit()->text(), QStringLiteral("imap.gmail.com"));
    EXPECT_EQ(form.userEdit()->text(), QStringLiteral("werkstatt@gmail.com"));
    EXPECT_TRUE(form.hintText().startsWith(QStringLiteral("Gmail braucht ein App-Passwort")));

    // One typed character marks the user name as the user's own. The new address set next must no
    // longer replace it, so the x stays at the end.
    QTest::keyClicks(form.userEdit(), QStringLiteral("x"));
    form.addressEdit()->setText(QStringLiteral("buero@gmail.com"));
    EXPECT_EQ(form.userEdit()->text(), QStringLiteral("werkstatt@gmail.comx"));

    // All-Inkl has no one server: the field is emptied, the hint names the KAS.
    form.serverEdit()->setText(QStringLiteral("getippt"));
    // A click on a chip overrides the provider that the address had chosen.
    QTest::mouseClick(form.chip(MailProvider::allInkl), Qt::LeftButton);
    EXPECT_EQ(form.provider(), MailProvider::allInkl);
    EXPECT_TRUE(form.serverEdit()->text().isEmpty());
    EXPECT_TRUE(form.hintText().contains(QStringLiteral("KAS")));

    EXPECT_EQ(form.sinceChoice()->selected(), int(MailConnectForm::Since::week));
    EXPECT_EQ(MailConnectForm::sinceDay(QDate(2025, 3, 1), 0),
              QDateTime(QDate(2025, 3, 1), QTime(0, 0)));
    // The seven days are counted back across the end of February: 3 March minus 7 is 24 February,
    // at midnight. With 0 days it is the start of the same day.
    EXPECT_EQ(MailConnectForm::sinceDay(QDate(2025, 3, 3), 7),
              QDateTime(QDate(2025, 2, 24), QTime(0, 0)));
}

TEST_F(MailSettingsWidgetsTest, ChecksRunInOrderAndABlankPasswordIsSentAsTyped) {
    start(false);
    MailConnectForm form(*scope);
    // Each row passes the checks before its own and fails the next: address, provider, server,
    // user, password. The second row leaves the later fields empty too, which shows that the
    // provider is asked for first. Blanks alone count as empty for server and user.
    const struct {
        QString address;
        bool chooseOther;
        QString server;
        QString user;
        QString password;
        QString message;
    } cases[] = {
        {QStringLiteral("werkstatt@beispiel"), true, QStringLiteral("s"), QStringLiteral("u"),
         QStringLiteral("p"), QStringLiteral("Bitte eine vollständige E-Mail-Adresse eingeben.")},
        {QStringLiteral("a@beispiel.example"), false, QString(), QString(), QString(),
         QStringLiteral("Bitte den Anbieter des Postfachs wählen.")},
        {QStringLiteral("a@beispiel.example"), true, QStringLiteral("  "), QStringLiteral("u"),
         QStringLiteral("p"), QStringLiteral("Bitte den Server eingeben.")},
        {QStringLiteral("a@beispiel.example"), true, QStringLiteral("s"), QStringLiteral(" "),
         QStringLiteral("p"), QStringLiteral("Bitte den Benutzernamen eingeben.")},
        {QStringLiteral("a@beispiel.example"), true, QStringLiteral("s"), QStringLiteral("u"),
         QString(), QStringLiteral("Bitte das Passwort eingeben.")},
    };
    for (const auto& c : cases) {
        // A new form for each row, so no message or field is left over from the row before.
        MailConnectForm each(*scope);
        each.addressEdit()->setText(c.address);
        if (c.chooseOther) {
            // The chip comes before the fields, because choosing a provider can rewrite the server
            // field.
            QTest::mouseClick(each.chip(MailProvider::other), Qt::LeftButton);
            each.serverEdit()->setText(c.server);
            each.userEdit()->setText(c.user);
            each.passwordEdit()->setText(c.password);
        }
        await(each.connectMailbox());
        EXPECT_EQ(each.message(), c.message) << c.message.toStdString();
        // A failed check must end before any connection is tried.
        EXPECT_TRUE(connector->pending.isEmpty());
    }

    form.addressEdit()->setText(QStringLiteral("a@beispiel.example"));
    QTest::mouseClick(form.chip(MailProvider::other), Qt::LeftButton);
    form.serverEdit()->setText(QStringLiteral(" imap.beispiel.example "));
    form.passwordEdit()->setText(QStringLiteral("   "));
    // Not awaited yet: the future finishes only after the connector is released below, and the
    // checks in between need the running state.
    QFuture<void> connecting = form.connectMailbox();
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; }));
    EXPECT_TRUE(form.isRunning());
    EXPECT_FALSE(form.connectButton()->isEnabled());
    // Blanks can be part of a password, so three of them are sent unchanged, while the server name
    // on the next line is trimmed.
    EXPECT_EQ(connector->passwords.last(), QStringLiteral("   "));
    EXPECT_EQ(connector->accounts.last().host, QStringLiteral("imap.beispiel.example"));
    EXPECT_EQ(connector->accounts.last().port, 993);
    connector->fail(MailboxException(QStringLiteral("Das Postfach hat die Anmeldung abgelehnt. "
                                                    "Bitte Benutzername und Passwort prüfen.")));
    await(connecting);
    EXPECT_FALSE(form.isRunning());
    EXPECT_EQ(form.message(), QStringLiteral("Das Postfach hat die Anmeldung abgelehnt. Bitte "
                                             "Benutzername und Passwort prüfen."));
    EXPECT_EQ(form.passwordEdit()->text(), QStringLiteral("   ")) << "the form stays filled in";
}

TEST_F(MailSettingsWidgetsTest, TheConnectedCardFollowsAFetchAndAWrongNewPasswordKeepsTheOld) {
    start(true);
    EXPECT_EQ(mailCardSubtitle(controller->status()), QStringLiteral("werkstatt@beispiel.de"));
    EXPECT_FALSE(mailCardOpensAtFirst(controller->status()));
    EXPECT_EQ(mailCardSubtitle(nullptr), QStringLiteral("Nicht verbunden – hier einrichten"));
    EXPECT_TRUE(mailCardOpensAtFirst(nullptr));

    // The card shows either the connected view or the connect form; the accessor of the other one
    // returns null.
    MailSettingsCard card(*scope);
    ASSERT_NE(card.connectedView(), nullptr);
    EXPECT_EQ(card.connectForm(), nullptr);
    EXPECT_EQ(card.infoLine(), QStringLiteral("Server imap.beispiel.de · Mails ab ") +
                                   formatFullDate(QDate(2025, 3, 1)));

    QTest::mouseClick(card.fetchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; }));
    EXPECT_FALSE(card.fetchButton()->isEnabled());
    EXPECT_TRUE(card.infoLine().endsWith(QStringLiteral(" · ruft gerade ab …")));
    connector->answer();
    // Waits for the button and not for the connector, as the card changes only after the
    // controller has handled the answer.
    ASSERT_TRUE(waitUntil([&] { return card.fetchButton()->isEnabled(); }));
    EXPECT_TRUE(card.infoLine().endsWith(QStringLiteral(" · zuletzt abgerufen heute 09:30")));

    MailPasswordDialog dialog(controller);
    // Called directly with an empty field; the dialog is never executed, so no modal loop blocks
    // the test.
    dialog.save();
    EXPECT_TRUE(connector->pending.isEmpty()) << "an empty field does nothing";
    dialog.passwordEdit()->setText(QStringLiteral("falsch"));
    dialog.save();
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; }));
    // Both buttons are off while the new password is tried, so the attempt can be neither repeated
    // nor cancelled with them.
    EXPECT_FALSE(dialog.saveButton()->isEnabled());
    EXPECT_FALSE(dialog.cancelButton()->isEnabled());
    connector->fail(MailboxException(QStringLiteral("Das Postfach hat die Anmeldung abgelehnt. "
                                                    "Bitte Benutzername und Passwort prüfen.")));
    ASSERT_TRUE(waitUntil([&] { return dialog.message().has_value(); }));
    EXPECT_EQ(*dialog.message(), QStringLiteral("Das Postfach hat die Anmeldung abgelehnt. Bitte "
                                                "Benutzername und Passwort prüfen."));
    EXPECT_TRUE(dialog.saveButton()->isEnabled());
    EXPECT_EQ(dialog.result(), 0) << "the dialog stays open";
    // The new password is tried at the mailbox before it replaces the stored one; after the
    // refusal the store still holds the value from start.
    EXPECT_EQ(secrets->values.value(MailController::passwordCredential), QByteArray("alt"));
}

} // namespace
} // namespace tervix
