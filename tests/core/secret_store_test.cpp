/*
 * Checks that secrets survive in the system keyring and that a keyring which cannot answer is
 * reported as a failure, never as a missing value. The first tests use the keyring of the test
 * session under random owner names. The others need a different bus or a locked keyring, so the
 * test program starts itself again with a filter for one child test and passes the setup through
 * environment variables. The child skips itself when those variables are not set, and the parent
 * judges it by its exit code and output.
 */
#include "core/database/app_database.h"
#include "core/database/database_errors.h"
#include "core/secrets/keyring_secret_store.h"
#include "support/keyring_daemon.h"
#include "support/private_session_bus.h"
#include "support/services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

TEST(SecretStoreException, NamesOperationNameAndCode) {
    // The text is built from the operation, the name of the secret and the numeric code, so this
    // pins the wording the user sees.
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
        // Runs before the body of each test in this fixture, so none of them starts without the
        // question being asked.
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
    // Removing what is not there counts as success, so callers need not read first.
    EXPECT_NO_THROW(store.remove(QStringLiteral("database-key")));
}

TEST_F(KeyringSecretStoreTest, BinaryValuesRoundTripAndAreReplacedAndDeleted) {
    KeyringSecretStore store(freshOwner());
    QByteArray key(32, '\0');
    // The product is cut to one byte: 4 * 37 = 148 lies above 0x7f, and 7 * 37 = 259 wraps to 3.
    // Byte 0 is zero.
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(i * 37); // zero bytes inside, bytes above 0x7f
    // 31 * 37 = 1147 would give 123 here. A zero at the end catches a store that drops trailing
    // zero bytes.
    key[31] = '\0';
    store.write(QStringLiteral("database-key"), key);
    EXPECT_EQ(store.read(QStringLiteral("database-key")), key);

    // The length is given because the value starts with a zero byte; without it the array would
    // end there and be empty.
    store.write(QStringLiteral("database-key"), QByteArray("\0neu", 4));
    EXPECT_EQ(store.read(QStringLiteral("database-key")), QByteArray("\0neu", 4));

    store.write(QStringLiteral("mail-password"), QByteArray());
    // An empty value that was stored is still a value. It must come back as an empty array and not
    // as absent.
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
    // The second owner writes and deletes under the same name; the first owner's value must
    // outlast both.
    second.write(QStringLiteral("account-token"), QByteArrayLiteral("zwei"));
    second.remove(QStringLiteral("account-token"));
    EXPECT_EQ(first.read(QStringLiteral("account-token")), QByteArrayLiteral("eins"));
    // The keyring lives on after the test, so the value is taken out again.
    first.remove(QStringLiteral("account-token"));
}

// Run in a process of its own (below), because the bus connection of a process is made once.
TEST(KeyringSecretStoreWithoutService, EveryOperationFails) {
    // An ordinary run of the whole program comes through here too, without the variable, and must
    // not try the operations.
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
    // A case that does not throw is recorded and the loop goes on, so one run tells about the
    // three operations together.
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.operation << " did not fail";
        } catch (const SecretStoreException& e) {
            EXPECT_EQ(e.operation(), QString::fromUtf8(c.operation));
            EXPECT_EQ(e.name(), name);
            // The value handed to write() must appear neither in the message nor in the detail
            // text, since both may end up in front of people.
            EXPECT_FALSE(e.message().contains(QStringLiteral("geheim")));
            // Told apart from a locked keyring, with the bus's own words for support.
            EXPECT_EQ(e.fault(), SecretStoreFault::unavailable) << c.operation;
            EXPECT_FALSE(e.detail().isEmpty()) << c.operation;
            EXPECT_FALSE(e.detail().contains(QStringLiteral("geheim")));
        }
    }
}

TEST(KeyringSecretStoreWithoutService, NoServiceIsAFailureNeverAbsent) {
    // Kept until the end of the test, as the first child connects to this bus.
    testing::PrivateSessionBus emptyBus;
    ASSERT_FALSE(emptyBus.address().isEmpty()) << "dbus-daemon did not start";
    // A bus without a Secret Service, and no bus at all.
    for (const QString& address :
         {emptyBus.address(), QStringLiteral("unix:path=/nonexistent/tervix-bus")}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set before the child starts, so its one bus connection is made to this address.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("TERVIX_SECRET_STORE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral(
                        "--gtest_filter=KeyringSecretStoreWithoutService.EveryOperationFails")});
        // Two minutes at most; reading the output of a child that is still running would give an
        // incomplete text.
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code is not enough: a skipped test also ends with 0. This line appears only
        // when one test really passed.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

// A keyring that holds the program's key but stays locked. The steps run in child processes
// (below), each with its own bus connection to the daemon of the parent.
const QString kLockedOwner = QStringLiteral("tervix-test-gesperrt");
// Fixed, not random, because one process stores the key and another one compares it later.
const QByteArray kStoredKey(32, '\x5a');

// Empty in an ordinary run; otherwise "seed", "locked" or "check", as set by the parent below.
QString lockedStep() {
    return qEnvironmentVariable("TERVIX_LOCKED_KEYRING_STEP");
}

TEST(LockedKeyringChild, Step) {
    if (lockedStep().isEmpty())
        GTEST_SKIP() << "runs only as the child of ALockedKeyringIsAFailureAndKeepsTheKey";
    KeyringSecretStore store(kLockedOwner);
    const QString key = QStringLiteral("database-key");
    if (lockedStep() == QLatin1String("seed")) {
        store.write(key, kStoredKey);
        // Read back at once, so a later failure to read cannot come from a key that was never
        // stored.
        ASSERT_EQ(store.read(key), kStoredKey);
        return;
    }
    // Runs after the locked step and shows that neither create() nor remove() changed the key.
    if (lockedStep() == QLatin1String("check")) {
        EXPECT_EQ(store.read(key), kStoredKey);
        return;
    }
    // Locked: reading the stored key is a failure, not "absent"; nothing made anew replaces it,
    // and deleting it is a failure too, never "nothing to delete". Each says the keyring is
    // locked, which the user can mend.
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"read", [&] { store.read(key); }},
        {"create", [&] { store.create(key, QByteArray(32, 'n')); }},
        {"create beside",
         [&] { store.create(QStringLiteral("mail-password"), QByteArrayLiteral("neu")); }},
        {"remove", [&] { store.remove(key); }},
    };
    // The fault must be "locked" in the four cases, including the create() for a name that has no
    // value yet.
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not fail";
        } catch (const SecretStoreException& e) {
            EXPECT_EQ(e.fault(), SecretStoreFault::locked) << c.what << ": " << e.what();
        }
    }

    // Opening the database fails with the store's error, with and without a database file,
    // and never makes a file or a key.
    const QString folder = qEnvironmentVariable("TERVIX_LOCKED_KEYRING_FOLDER");
    // The parent made the first file; the folder of the second does not exist.
    const QString existing = QDir(folder).filePath(QStringLiteral("vorhanden/daten.db"));
    const QString fresh = QDir(folder).filePath(QStringLiteral("neu/daten.db"));
    std::shared_ptr<SecretStore> shared = std::make_shared<KeyringSecretStore>(kLockedOwner);
    for (const QString& file : {existing, fresh}) {
        // The work's exception travels in the future and is thrown again here, on waiting or on
        // taking the result, so both calls stand inside the try.
        QFuture<std::shared_ptr<AppDatabase>> opening = openEncryptedDatabase(file, shared);
        try {
            opening.waitForFinished();
            opening.result();
            ADD_FAILURE() << "opened " << file.toStdString();
        } catch (const SecretStoreException& e) {
            // The operation shows where the opening stopped: at reading the key, before a new one
            // was written.
            EXPECT_EQ(e.operation(), QStringLiteral("Lesen")) << file.toStdString();
        } catch (const std::exception& e) {
            ADD_FAILURE() << file.toStdString() << ": " << e.what();
        }
    }
    // A file made before the key was available would be left behind here.
    EXPECT_FALSE(QFile::exists(fresh));
}

TEST(KeyringSecretStoreLocked, ALockedKeyringIsAFailureAndKeepsTheKey) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    testing::KeyringDaemon daemon(bus.address());
    QTemporaryDir folder;
    QDir().mkpath(folder.filePath(QStringLiteral("vorhanden")));
    // The file needs to exist and no more. Its 15 bytes of text are no usable database, but the
    // opening is expected to end at the keyring before that matters.
    QFile existing(folder.filePath(QStringLiteral("vorhanden/daten.db")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("SQLite format 3");
    existing.close();

    // Runs one step in a fresh process. The bus and the folder stay the same across the steps, so
    // what one step stores is there for the next.
    const auto step = [&](const char* name) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("TERVIX_LOCKED_KEYRING_STEP"), QString::fromLatin1(name));
        env.insert(QStringLiteral("TERVIX_LOCKED_KEYRING_FOLDER"), folder.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=LockedKeyringChild.Step")});
        EXPECT_TRUE(child.waitForFinished(120000)) << name;
        const QString output = QString::fromUtf8(child.readAll());
        // Failures are recorded without leaving the parent test, and the child's output is added
        // so its own message can be read here.
        EXPECT_EQ(child.exitCode(), 0) << name << ": " << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test")))
            << name << ": " << output.toStdString();
    };

    // The order matters: store the key while the keyring is open, try everything while it is
    // locked, then open it and compare.
    ASSERT_TRUE(daemon.start(QByteArrayLiteral("passwort")));
    step("seed");
    // Started without a password, the keyring keeps its content but stays locked.
    ASSERT_TRUE(daemon.start(std::nullopt));
    step("locked");
    // Unlocked again, the key is the one stored at first: the delete tried while it was locked
    // left it where it was.
    ASSERT_TRUE(daemon.start(QByteArrayLiteral("passwort")));
    step("check");
}

} // namespace
} // namespace tervix
