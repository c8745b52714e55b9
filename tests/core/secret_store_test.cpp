#include "core/secrets/keyring_secret_store.h"
#include "support/private_session_bus.h"
#include "support/services.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

TEST(SecretStoreException, NamesOperationNameAndCode) {
    EXPECT_EQ(
        SecretStoreException(QStringLiteral("Löschen"), QStringLiteral("mail-password"), 1312)
            .message(),
        QStringLiteral("Löschen von „mail-password“ im Schlüsselbund des Systems fehlgeschlagen "
                       "(Fehlercode 1312)."));
    EXPECT_EQ(
        SecretStoreException(QStringLiteral("Speichern"), QStringLiteral("database-key"), 5)
            .message(),
        QStringLiteral("Speichern von „database-key“ im Schlüsselbund des Systems fehlgeschlagen "
                       "(Fehlercode 5)."));
}

// These run against the real Secret Service that the test session starts.
class KeyringSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        TERVIX_REQUIRE_SERVICE(secretServiceAvailable(), "Der Secret Service der Testsitzung");
    }
    // An owner of its own per test, so parallel tests never see each other's values.
    static QString freshOwner() {
        return QStringLiteral("tervix-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
};

TEST_F(KeyringSecretStoreTest, MissingValueIsAbsentAndDeletingItSucceeds) {
    KeyringSecretStore store(freshOwner());
    EXPECT_EQ(store.read(QStringLiteral("database-key")), std::nullopt);
    EXPECT_NO_THROW(store.remove(QStringLiteral("database-key")));
}

TEST_F(KeyringSecretStoreTest, BinaryValuesRoundTripAndAreReplacedAndDeleted) {
    KeyringSecretStore store(freshOwner());
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(i * 37); // zero bytes inside, bytes above 0x7f
    key[31] = '\0';
    store.write(QStringLiteral("database-key"), key);
    EXPECT_EQ(store.read(QStringLiteral("database-key")), key);

    store.write(QStringLiteral("database-key"), QByteArray("\0neu", 4));
    EXPECT_EQ(store.read(QStringLiteral("database-key")), QByteArray("\0neu", 4));

    store.write(QStringLiteral("mail-password"), QByteArray());
    EXPECT_EQ(store.read(QStringLiteral("mail-password")), QByteArray());

    store.remove(QStringLiteral("database-key"));
    store.remove(QStringLiteral("mail-password"));
    EXPECT_EQ(store.read(QStringLiteral("database-key")), std::nullopt);
    EXPECT_EQ(store.read(QStringLiteral("mail-password")), std::nullopt);
}

TEST_F(KeyringSecretStoreTest, OwnersKeepSeparateValues) {
    KeyringSecretStore first(freshOwner());
    KeyringSecretStore second(freshOwner());
    first.write(QStringLiteral("account-token"), QByteArrayLiteral("eins"));
    EXPECT_EQ(second.read(QStringLiteral("account-token")), std::nullopt);
    second.write(QStringLiteral("account-token"), QByteArrayLiteral("zwei"));
    second.remove(QStringLiteral("account-token"));
    EXPECT_EQ(first.read(QStringLiteral("account-token")), QByteArrayLiteral("eins"));
    first.remove(QStringLiteral("account-token"));
}

// Run in a process of its own (below), because the bus connection of a process is made once.
TEST(KeyringSecretStoreWithoutService, EveryOperationFails) {
    if (qEnvironmentVariable("TERVIX_SECRET_STORE_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "runs only as the child of NoServiceIsAFailureNeverAbsent";
    KeyringSecretStore store(QStringLiteral("tervix-test-ohne-dienst"));
    const QString name = QStringLiteral("database-key");
    struct Case {
        const char* operation;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"Lesen", [&] { store.read(name); }},
        {"Speichern", [&] { store.write(name, QByteArrayLiteral("geheim")); }},
        {"Löschen", [&] { store.remove(name); }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.operation << " did not fail";
        } catch (const SecretStoreException& e) {
            EXPECT_EQ(e.operation(), QString::fromUtf8(c.operation));
            EXPECT_EQ(e.name(), name);
            EXPECT_FALSE(e.message().contains(QStringLiteral("geheim")));
        }
    }
}

TEST(KeyringSecretStoreWithoutService, NoServiceIsAFailureNeverAbsent) {
    testing::PrivateSessionBus emptyBus;
    ASSERT_FALSE(emptyBus.address().isEmpty()) << "dbus-daemon did not start";
    // A bus without a Secret Service, and no bus at all.
    for (const QString& address :
         {emptyBus.address(), QStringLiteral("unix:path=/nonexistent/tervix-bus")}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("TERVIX_SECRET_STORE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral(
                        "--gtest_filter=KeyringSecretStoreWithoutService.EveryOperationFails")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

} // namespace
} // namespace tervix
