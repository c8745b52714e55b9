// The mail controller: one fetch at a time with one queued, the status and its errors, connect,
// password change and disconnect with the password in the keyring, and the periodic fetch.

#include "features/mail/data/mail_controller.h"
#include "features/mail/domain/mail_provider.h"
#include "features/mail/mail_providers.h"
#include "gated_connector.h"
#include "mail_store_fixture.h"
#include "test_mailbox.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::GatedConnector;
using testing::InMemorySecretStore;
using testing::MailStore;
using testing::waitUntil;

// Lets timers and queued work run for a while.
void settle(int milliseconds) {
    // For showing that nothing happens, where there is no condition to wait for. It always takes
    // the full time. processEvents returns early when nothing is pending, hence the loop around
    // it.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Builds an equal account on each call, so tests can compare it with what the store or the status
// holds. The host is never contacted by tests that use the gated connector.
MailAccount someAccount() {
    MailAccount account;
    account.address = QStringLiteral("werkstatt@beispiel.de");
    account.host = QStringLiteral("imap.beispiel.de");
    account.username = QStringLiteral("werkstatt");
    account.since = QDateTime(QDate(2025, 3, 1), QTime(0, 0));
    return account;
}

// Runs the controller against a connector that holds each connect open until the test answers or
// fails it, so a test can act in the middle of a fetch. The controller is declared last and is
// therefore released before the store and secrets it works with.
class MailControllerTest : public ::testing::Test {
protected:
    // Called by each test instead of SetUp, so that a test can choose to begin without an account.
    void start(bool withAccount = true) {
        if (withAccount) {
            // Account and password have to be in place before the controller is created, because
            // it loads its state from the store on its own.
            await(store.inbox->setAccount(someAccount()));
            secrets->values.insert(MailController::passwordCredential, QByteArray("geheim"));
        }
        controller =
            std::make_shared<MailController>(store.inbox, connector, secrets, store.clock());
        // status() dereferences the state's value, so no test may use it before loading is over.
        ASSERT_TRUE(waitUntil([&] { return !controller->state().isLoading(); }));
    }
    const MailStatus& status() { return *controller->status(); }

    MailStore store;
    std::shared_ptr<GatedConnector> connector = std::make_shared<GatedConnector>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<MailController> controller;
};

TEST_F(MailControllerTest, ManyRequestsDuringAFetchGiveExactlyOneMore) {
    start();
    QFuture<void> first = controller->fetch();
    // From here the fetch is held at its connect and stays running until answer() is called.
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; }));
    EXPECT_TRUE(status().fetching);
    // These waits return although the first fetch is still held: a request during a fetch is only
    // noted and doesn't wait for the run it causes.
    for (int i = 0; i < 3; ++i)
        await(controller->fetch());
    EXPECT_EQ(connector->passwords, QStringList{QStringLiteral("geheim")});
    const auto connection = connector->answer();
    // The noted request connects by itself once the first fetch is through. Four requests thus
    // make two connects, not four.
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; }));
    connector->answer();
    await(first);
    EXPECT_EQ(connector->accounts.size(), 2);
    EXPECT_EQ(connection->closed, 1);
    EXPECT_FALSE(status().fetching);
}

TEST_F(MailControllerTest, WithoutAccountAFetchDoesNothing) {
    start(false);
    const MailStatus before = status();
    // Counts signals as well as comparing the status, so a brief switch to fetching and back would
    // be noticed too.
    int changes = 0;
    QObject::connect(controller.get(), &MailController::stateChanged, [&] { ++changes; });
    await(controller->fetch());
    EXPECT_EQ(status(), before);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(connector->accounts.isEmpty());
}

TEST_F(MailControllerTest, ErrorsLandInTheStatusAndTheNextSuccessClearsThem) {
    start();
    // The message of a MailboxException is already meant for the user and is taken over as it is.
    // Any other exception gets a sentence in front that says what failed.
    const struct {
        const char* what;
        std::function<void()> fail;
        QString error;
    } cases[] = {
        {"mailbox problem",
         [&] {
             connector->fail(
                 MailboxException(QStringLiteral("„imap.beispiel.de“ antwortet nicht.")));
         },
         QStringLiteral("„imap.beispiel.de“ antwortet nicht.")},
        {"anything else", [&] { connector->fail(std::runtime_error("Platte voll")); },
         QStringLiteral("Die Mails konnten nicht abgerufen werden: Platte voll")},
    };
    // Both rows use the same controller, so the second error also has to replace the first. The
    // time of the last fetch stays unset until a fetch succeeds.
    for (const auto& c : cases) {
        QFuture<void> fetching = controller->fetch();
        ASSERT_TRUE(waitUntil([&] { return !connector->pending.isEmpty(); }));
        c.fail();
        await(fetching);
        EXPECT_EQ(status().error, c.error) << c.what;
        EXPECT_FALSE(status().fetching);
        EXPECT_FALSE(status().lastFetch) << c.what;
    }
    // Moves the test clock on, so the recorded time must come from this fetch and not from the
    // start.
    store.now = store.now.addSecs(60);
    QFuture<void> fetching = controller->fetch();
    ASSERT_TRUE(waitUntil([&] { return !connector->pending.isEmpty(); }));
    connector->answer();
    await(fetching);
    EXPECT_FALSE(status().error);
    EXPECT_EQ(status().lastAdded, 0);
    EXPECT_EQ(status().lastFetch, store.now);

    // Without the password in the keyring.
    secrets->values.clear();
    // Nothing is answered here, yet the wait ends: the missing password is noticed before the
    // fetch depends on a connect.
    await(controller->fetch());
    EXPECT_EQ(status().error, QStringLiteral("Das Passwort des Postfachs fehlt. Bitte unter "
                                             "Einstellungen › E-Mail-Postfach neu eingeben."));
}

TEST_F(MailControllerTest, ADisconnectDuringAFetchStays) {
    start();
    QFuture<void> fetching = controller->fetch();
    ASSERT_TRUE(waitUntil([&] { return !connector->pending.isEmpty(); }));
    // The fetch is still held at its connect, so account and password disappear underneath it.
    await(controller->disconnectMailbox());
    EXPECT_FALSE(secrets->values.contains(MailController::passwordCredential));
    EXPECT_FALSE(await(store.inbox->account()));
    // The late answer lets the old fetch run on. When it finishes it must not write the removed
    // account back into the status.
    connector->answer();
    await(fetching);
    EXPECT_FALSE(status().account);
    EXPECT_FALSE(status().fetching);
}

// Uses the real connector, so the server itself decides whether the password is right. An earlier
// account is stored first, to show what a failed attempt has to leave alone.
TEST(MailControllerOnDovecot, AWrongPasswordStoresNothingAndARightOneConnects) {
    TERVIX_REQUIRE_DOVECOT(box);
    MailStore store;
    auto secrets = std::make_shared<InMemorySecretStore>();
    const MailAccount earlier = someAccount();
    await(store.inbox->setAccount(earlier));
    secrets->values.insert(MailController::passwordCredential, QByteArray("alt"));
    auto controller = std::make_shared<MailController>(
        store.inbox, std::make_shared<ImapMailConnector>(box.options()), secrets, store.clock());
    ASSERT_TRUE(waitUntil([&] { return controller->status(); }));

    // Written as try and catch because the text is checked too, not just the exception type.
    try {
        await(controller->connectMailbox(box.account(), QStringLiteral("falsch")));
        ADD_FAILURE() << "connected with a wrong password";
    } catch (const MailboxException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Das Postfach hat die Anmeldung abgelehnt. Bitte "
                                              "Benutzername und Passwort prüfen."));
    }
    // Store, keyring and status must all still hold the earlier account. Saving any of them before
    // the login has succeeded would leave the user with a broken mailbox.
    EXPECT_EQ(await(store.inbox->account()), earlier);
    EXPECT_EQ(secrets->values.value(MailController::passwordCredential), QByteArray("alt"));
    EXPECT_EQ(controller->status()->account, earlier);

    // Saved before connecting, so the fetch that follows the connect has exactly one mail to add.
    ASSERT_TRUE(box.save(testing::simpleMail("Hallo", "Welt", "<h@k.de>")));
    await(controller->connectMailbox(box.account(), box.password));
    EXPECT_EQ(secrets->values.value(MailController::passwordCredential), box.password.toUtf8());
    EXPECT_EQ(controller->status()->account, box.account());
    // The first fetch runs on its own.
    ASSERT_TRUE(waitUntil([&] { return controller->status()->lastAdded == 1; }));
    EXPECT_FALSE(controller->status()->error);

    // A new password is tested first; a wrong one keeps the stored one.
    EXPECT_THROW(await(controller->changePassword(QStringLiteral("falsch"))), MailboxException);
    EXPECT_EQ(secrets->values.value(MailController::passwordCredential), box.password.toUtf8());
}

TEST(MailWatcher, FetchesAfterItsStartAndThenOnSchedule) {
    MailStore store;
    await(store.inbox->setAccount(someAccount()));
    auto secrets = std::make_shared<InMemorySecretStore>();
    secrets->values.insert(MailController::passwordCredential, QByteArray("geheim"));
    auto connector = std::make_shared<GatedConnector>();
    auto controller =
        std::make_shared<MailController>(store.inbox, connector, secrets, store.clock());
    // Replaces the controller with the gated one and shortens the schedule: 20 ms to the first
    // fetch and 300 ms between the later ones.
    Scope scope(
        {Override::value(mailControllerProvider, controller),
         Override::value(mailScheduleProvider, MailSchedule{std::chrono::milliseconds(20),
                                                            std::chrono::milliseconds(300)})});
    // Reading the provider is what starts the watcher; its value isn't needed. The test never
    // calls fetch() itself, so the connects below come from the timers.
    scope.read(mailWatcherProvider);
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; }));
    connector->answer();
    ASSERT_TRUE(waitUntil([&] { return connector->pending.size() == 1; })) << "the periodic fetch";
    connector->answer();

    // Without an account the timers stop.
    await(controller->disconnectMailbox());
    const qsizetype before = connector->accounts.size();
    // 700 ms cover two periods of 300 ms, and no connect may be added in that time.
    settle(700);
    EXPECT_EQ(connector->accounts.size(), before);
}

TEST(MailProviders, RecogniseTheServiceByTheAddress) {
    const struct {
        const char* address;
        std::optional<MailProvider> provider;
    } cases[] = {{"Werkstatt@GMAIL.COM ", MailProvider::gmail},
                 {"a@googlemail.com", MailProvider::gmail},
                 {"a@gmx.net", MailProvider::gmx},
                 {"a@web.de", MailProvider::webDe},
                 {"a@T-Online.de", MailProvider::tOnline},
                 {"a@strato.de", std::nullopt},
                 {"ohne-at-zeichen.de", std::nullopt},
                 {"a@b@gmx.de", MailProvider::gmx}};
    for (const auto& c : cases)
        EXPECT_EQ(mailProviderForAddress(QString::fromLatin1(c.address)), c.provider) << c.address;
    EXPECT_TRUE(isMicrosoftAddress(QStringLiteral("Chef@HOTMAIL.de")));
    EXPECT_TRUE(isMicrosoftAddress(QStringLiteral("x@outlook.com")));
    // This domain begins with outlook.com, so comparing only the beginning would wrongly accept
    // it.
    EXPECT_FALSE(isMicrosoftAddress(QStringLiteral("x@outlook.company.de")));
    // This provider is known but has no fixed host to suggest, so the field stays empty.
    EXPECT_EQ(mailProviderInfo(MailProvider::allInkl).host, QString());
    EXPECT_EQ(mailProviderFromName(QStringLiteral("webDe")), MailProvider::webDe);
}

} // namespace
} // namespace tervix
