// The built program as the user starts it: a process of its own with its own data folders.
#include "core/secrets/keyring_secret_store.h"
#include "support/event_loop_wait.h"
#include "support/keyring_daemon.h"
#include "support/private_session_bus.h"
#include "support/services.h"
#include "support/temporary_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// Fixture that runs the built program as a child process against a fresh home folder per test.
// environment() points the child's XDG folders into that home, start() and run() launch it, and
// the tests then judge it from outside by exit code, output and files. The keyring is not covered
// by this: unless a test sets another DBUS_SESSION_BUS_ADDRESS, the child uses the one of the test
// session.
class TervixProcess : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"data", "config", "cache", "runtime"})
            QDir().mkpath(home.filePath(QString::fromUtf8(dir)));
        // Qt prints a warning when the runtime folder is open to others than its owner, and
        // several tests compare standard error exactly.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        // Both paths must lie below the folders that environment() hands to the child: data under
        // XDG_DATA_HOME, view under XDG_RUNTIME_DIR. fillDataFolder() plants its files there for
        // the program to find.
        data = home.filePath(QStringLiteral("data/Quenlor/Quenlor Tervix"));
        view = home.filePath(QStringLiteral("runtime/tervix-ansicht"));
    }
    // Ends whatever a test left running, also after a failed ASSERT. Waiting after the kill
    // matters because home is destroyed next, and a live child could still write into it.
    void TearDown() override {
        for (QProcess* p : running) {
            p->kill();
            p->waitForFinished(10000);
            delete p;
        }
    }

    // Starts from the session's environment so that the search path and the bus address stay
    // valid, then replaces every folder the program could otherwise share with the user's real
    // installation. The offscreen platform lets windows open without a display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        return env;
    }

    // Starts the program and returns at once. The process stays owned by the fixture: a test may
    // kill it, but must not delete it, because TearDown() does.
    QProcess* start(const QStringList& arguments, const QProcessEnvironment& env) {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(TERVIX_BINARY_DIR "/bin/tervix"), arguments);
        EXPECT_TRUE(p->waitForStarted(10000));
        running.append(p);
        return p;
    }

    struct Outcome {
        // Stays -1 when the program crashed or was killed by a signal, so such an end is not
        // mistaken for one of the codes 0, 1 and 2 that the tests expect.
        int exitCode = -1;
        QByteArray out, err;
    };
    Outcome run(const QStringList& arguments) { return run(arguments, environment()); }
    // Only for starts that end by themselves, such as a wipe or a refused start. A start that
    // opens its window would use up the 60 seconds; those go through start().
    Outcome run(const QStringList& arguments, const QProcessEnvironment& env) {
        QProcess* p = start(arguments, env);
        EXPECT_TRUE(p->waitForFinished(60000)) << "tervix did not end";
        return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
                p->readAllStandardOutput(), p->readAllStandardError()};
    }

    // Data of every kind the wipe knows, and some it must leave alone.
    void fillDataFolder() {
        // The database with its SQLite side files, a copy from before an update, sealed files and
        // updates belong to the program. notiz.txt stands for a file of the user that the wipe
        // must not touch.
        for (const char* name : {"daten.db", "daten.db-wal", "daten.db-shm", "vor-update.db",
                                 "dateien/a.enc", "updates/setup.bin", "notiz.txt"})
            touch(data + QLatin1Char('/') + QString::fromUtf8(name));
        // A value other than the default shows later whether the preferences were reset (the file
        // then holds {}) or left as they were.
        touch(data + QStringLiteral("/einstellungen.json"), R"({"design.themeId": "nacht"})");
        touch(view + QStringLiteral("/kopie.pdf"));
    }

    TemporaryFolder home;
    QString data, view;
    // Every process from start(), ended or not, until TearDown() deletes it.
    QList<QProcess*> running;
};

TEST_F(TervixProcess, DeleteAllDataAmongOtherArgumentsWipesAndExitsWithZero) {
    TERVIX_REQUIRE_SERVICE(secretServiceAvailable(), "Der Secret Service der Testsitzung");
    fillDataFolder();
    // A credential other than the database key, so the test fails if the wipe removes only that
    // one.
    KeyringSecretStore("tervix").write(QStringLiteral("accounting-other-token"),
                                       QByteArrayLiteral("pw"));

    // The option stands between two others, so it has to be found at any position and not just as
    // the first argument.
    const Outcome outcome = run({QStringLiteral("--verbose"), QStringLiteral("--delete-all-data"),
                                 QStringLiteral("auftrag.pdf")});

    EXPECT_EQ(outcome.exitCode, 0);
    // A successful wipe is silent; even a stray Qt warning would fail this.
    EXPECT_EQ(outcome.err, QByteArray());
    EXPECT_EQ(outcome.out, QByteArray());
    for (const char* name :
         {"daten.db", "daten.db-wal", "daten.db-shm", "vor-update.db", "dateien", "updates"})
        EXPECT_FALSE(present(data + QLatin1Char('/') + QString::fromUtf8(name))) << name;
    // The wipe removes known names instead of clearing the whole folder.
    EXPECT_TRUE(present(data + QStringLiteral("/notiz.txt")));
    // The preferences file is emptied to {} and not deleted. trimmed() allows for a line break at
    // the end.
    EXPECT_EQ(readFile(data + QStringLiteral("/einstellungen.json")).trimmed(), QByteArray("{}"));
    EXPECT_FALSE(present(view + QStringLiteral("/kopie.pdf")));
    EXPECT_EQ(KeyringSecretStore("tervix").read(QStringLiteral("accounting-other-token")),
              std::nullopt);
}

TEST_F(TervixProcess, OnlyTheExactOptionWipes) {
    // Three near misses: other case, a value attached, and no dashes. Each must lead to an
    // ordinary start.
    for (const QString& option :
         {QStringLiteral("--DELETE-ALL-DATA"), QStringLiteral("--delete-all-data=1"),
          QStringLiteral("delete-all-data")}) {
        // Filled anew for each option, because the previous start emptied the view folder and the
        // wait below needs kopie.pdf to be there first.
        fillDataFolder();
        QProcess* p = start({option}, environment());
        // The view folder is emptied after the wipe would have run: from then on it is decided.
        ASSERT_TRUE(waitUntil([&] { return !present(view + QStringLiteral("/kopie.pdf")); }, 60s))
            << option.toStdString();
        EXPECT_EQ(p->state(), QProcess::Running) << option.toStdString();
        EXPECT_TRUE(present(data + QStringLiteral("/dateien/a.enc"))) << option.toStdString();
        // Compared without trimming: the start must not even rewrite the file.
        EXPECT_EQ(readFile(data + QStringLiteral("/einstellungen.json")),
                  QByteArray(R"({"design.themeId": "nacht"})"));
        // The next round uses the same data folder and would be refused as a second instance if
        // this one were still running.
        p->kill();
        p->waitForFinished(10000);
    }
}

TEST_F(TervixProcess, WithoutASecretServiceTheWipeStopsAndSaysWhy) {
    fillDataFolder();
    QProcessEnvironment env = environment();
    // No socket exists at this path, so the child finds no session bus and therefore no Secret
    // Service.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/tervix-bus"));

    const Outcome outcome = run({QStringLiteral("--delete-all-data")}, env);

    // 1 means that the start failed; a second instance ends with 2.
    EXPECT_EQ(outcome.exitCode, 1);
    const QString err = QString::fromUtf8(outcome.err);
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    // Only the beginning is compared, as the cause that follows comes from the system. The
    // database key is the credential named, so the wipe tries it before it gives up.
    EXPECT_TRUE(
        err.startsWith(QStringLiteral("Das Programm kann nicht starten: Löschen von „database-key“ "
                                      "im Schlüsselbund des Systems fehlgeschlagen")))
        << err.toStdString();
    // The files went before the credentials, the preferences come after them; the wipe stays
    // marked as unfinished, so the next start finishes it.
    EXPECT_FALSE(present(data + QStringLiteral("/daten.db")));
    EXPECT_EQ(readFile(data + QStringLiteral("/einstellungen.json")),
              QByteArray(R"({"design.themeId": "nacht"})"));
    EXPECT_TRUE(present(data + QStringLiteral("/loeschen-laeuft")));
}

// secret-tool on a bus of its own: stores `input` as the secret, or prints the secret it looks up.
QByteArray secretTool(const QString& bus, const QStringList& arguments,
                      const QByteArray& input = {}) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("secret-tool"), arguments);
    EXPECT_TRUE(tool.waitForStarted(10000));
    tool.write(input);
    // With its input not coming from a terminal, secret-tool reads the secret up to the end of the
    // input. Without closing the channel, a store would wait until the timeout.
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(60000));
    // For a lookup without a match this is empty, which the tests read as "deleted".
    return tool.readAllStandardOutput();
}

TEST_F(TervixProcess, WithALockedKeyringTheWipeStopsAndKeepsEveryCredential) {
    // A bus and keyring of the test's own, since locking the session's keyring would disturb
    // everything else that uses it.
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    testing::KeyringDaemon daemon(bus.address());
    ASSERT_TRUE(daemon.start(QByteArrayLiteral("passwort")));
    const QStringList names{QStringLiteral("database-key"), QStringLiteral("mail-password"),
                            QStringLiteral("accounting-lexwareOffice-token")};
    // The pair of owner and name is what the program's own credentials are found by: the entries
    // stored below with it must be gone after the last wipe.
    const auto lookup = [&](const QString& name) {
        return secretTool(bus.address(), {QStringLiteral("lookup"), QStringLiteral("owner"),
                                          QStringLiteral("tervix"), QStringLiteral("name"), name});
    };
    for (const QString& name : names)
        secretTool(bus.address(),
                   {QStringLiteral("store"), QStringLiteral("--label=tervix/") + name,
                    QStringLiteral("owner"), QStringLiteral("tervix"), QStringLiteral("name"),
                    name},
                   "geheim-" + name.toUtf8());
    // Makes sure the credentials were readable before the lock, so one missing later was lost by
    // the wipe and not by this preparation.
    for (const QString& name : names)
        ASSERT_EQ(lookup(name), "geheim-" + name.toUtf8()) << name.toStdString();
    fillDataFolder();
    ASSERT_TRUE(daemon.start(std::nullopt)); // the keyring is locked now, and stays so
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    const Outcome outcome = run({QStringLiteral("--delete-all-data")}, env);

    // A locked credential cannot be deleted: the wipe stops there and the start fails, saying
    // what to do.
    EXPECT_EQ(outcome.exitCode, 1);
    const QString err = QString::fromUtf8(outcome.err);
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(
        err.startsWith(QStringLiteral("Das Programm kann nicht starten: Löschen von „database-key“ "
                                      "im Schlüsselbund des Systems fehlgeschlagen")))
        << err.toStdString();
    // Tells this failure from the one without a Secret Service, whose message begins with the same
    // words.
    EXPECT_TRUE(err.contains(QStringLiteral("gesperrt: bitte entsperren"))) << err.toStdString();
    EXPECT_FALSE(present(data + QStringLiteral("/daten.db")));
    EXPECT_TRUE(present(data + QStringLiteral("/loeschen-laeuft")));

    // A desktop start with the keyring still locked shows its window (the start-up error page,
    // which says that the deletion is not finished) instead of ending with a line on standard
    // error. The window is up once the running program listens for a later start.
    QProcess* desktop = start({}, env);
    // The wait also ends when the process does, so a failed start is reported at once with its
    // error output instead of after 60 seconds.
    ASSERT_TRUE(waitUntil(
        [&] {
            return present(data + QStringLiteral("/instanz.socket")) ||
                   desktop->state() == QProcess::NotRunning;
        },
        60s));
    EXPECT_EQ(desktop->state(), QProcess::Running) << desktop->readAllStandardError().toStdString();
    // Must be gone before the next run, which would otherwise end with 2 as a second instance.
    desktop->kill();
    desktop->waitForFinished(10000);
    // The start with the locked keyring must not create a new database while the wipe is still
    // marked as unfinished.
    EXPECT_FALSE(present(data + QStringLiteral("/daten.db")));
    EXPECT_TRUE(present(data + QStringLiteral("/loeschen-laeuft")));

    // Unlocked, every credential is still there; the next start finishes the wipe.
    ASSERT_TRUE(daemon.start(QByteArrayLiteral("passwort")));
    // All three are intact, so the stopped wipe had not removed some of them before it reached the
    // locked one.
    for (const QString& name : names)
        EXPECT_EQ(lookup(name), "geheim-" + name.toUtf8()) << name.toStdString();
    const Outcome again = run({QStringLiteral("--delete-all-data")}, env);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    for (const QString& name : names)
        EXPECT_EQ(lookup(name), QByteArray()) << name.toStdString();
    EXPECT_FALSE(present(data + QStringLiteral("/loeschen-laeuft")));
}

TEST_F(TervixProcess, ASecondInstanceRefusesAndTouchesNothing) {
    fillDataFolder();
    QProcess* first = start({}, environment());
    // The vanished copy is the sign that the first instance has got through its start. Without
    // this wait the wiping start could come first and win.
    ASSERT_TRUE(waitUntil([&] { return !present(view + QStringLiteral("/kopie.pdf")); }, 60s));

    // The same data, whatever the second start's runtime folder is (cron, su, ssh).
    QProcessEnvironment withoutRuntime = environment();
    withoutRuntime.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcessEnvironment otherRuntime = environment();
    // SetUp() does not create this folder, so the runtime folder differs and is also absent.
    otherRuntime.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("anders")));
    for (const QProcessEnvironment& env : {environment(), withoutRuntime, otherRuntime}) {
        const Outcome second = run({QStringLiteral("--delete-all-data")}, env);
        // 2 is kept for "already running", so a caller can tell it from a failed start with 1.
        EXPECT_EQ(second.exitCode, 2);
        // (Qt adds a warning of its own about a missing or foreign runtime folder.)
        EXPECT_TRUE(
            QString::fromUtf8(second.err)
                .endsWith(QStringLiteral("Quenlor Tervix läuft bereits. Bitte das geöffnete "
                                         "Fenster verwenden.\n")))
            << second.err.toStdString();
        EXPECT_TRUE(present(data + QStringLiteral("/dateien/a.enc")));
    }

    // A lock left by a process that died does not block the next start.
    first->kill();
    first->waitForFinished(10000);
    // The first instance removed the copy; put back, its disappearance proves that the third start
    // got past the lock.
    touch(view + QStringLiteral("/kopie.pdf"));
    QProcess* third = start({}, environment());
    EXPECT_TRUE(waitUntil([&] { return !present(view + QStringLiteral("/kopie.pdf")); }, 60s));
    EXPECT_EQ(third->state(), QProcess::Running);
}

TEST_F(TervixProcess, AnUnusableDataFolderEndsTheStartWithOneLine) {
    QProcessEnvironment env = environment();
    const QString blocked = home.filePath(QStringLiteral("eine-datei"));
    touch(blocked);
    // A regular file where a folder is expected: nothing can be created below it, whatever the
    // user's rights.
    env.insert(QStringLiteral("XDG_DATA_HOME"), blocked);

    const Outcome outcome = run({}, env);

    EXPECT_EQ(outcome.exitCode, 1);
    const QString err = QString::fromUtf8(outcome.err);
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QStringLiteral("Das Programm kann nicht starten: Der Datenordner")))
        << err.toStdString();
}

TEST_F(TervixProcess, AWipeKilledHalfwayIsFinishedByTheNextStart) {
    TERVIX_REQUIRE_SERVICE(secretServiceAvailable(), "Der Secret Service der Testsitzung");
    // Many sealed files keep the wipe busy long enough to kill it after the database went.
    bool cut = false;
    // Catching the wipe halfway depends on timing, so there are up to five attempts with more
    // files each time: 4000, 8000 and so on up to 20000.
    for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
        // An attempt that came too late has wiped everything, so each one starts from a full
        // folder.
        fillDataFolder();
        for (int i = 0; i < 4000 * (attempt + 1); ++i)
            touch(data + QStringLiteral("/dateien/%1.enc").arg(i));
        KeyringSecretStore("tervix").write(QStringLiteral("mail-password"),
                                           QByteArrayLiteral("pw"));

        QProcess* wipe = start({QStringLiteral("--delete-all-data")}, environment());
        // Waits for the moment the database is gone. It also ends if the wipe finished or failed
        // before that was seen.
        waitUntil(
            [&] {
                return !present(data + QStringLiteral("/daten.db")) ||
                       wipe->state() != QProcess::Running;
            },
            60s);
        ::kill(pid_t(wipe->processId()), SIGKILL);
        wipe->waitForFinished(10000);
        // Halfway means that the database is gone and the sealed files are not. If the wipe was
        // faster than the signal, both are gone, cut stays false and the next attempt has more
        // files to delete.
        cut = !present(data + QStringLiteral("/daten.db")) &&
              present(data + QStringLiteral("/dateien"));
    }
    ASSERT_TRUE(cut) << "the wipe could not be caught halfway";

    // Started without the option: the mark in the data folder alone must make the program finish
    // the wipe.
    QProcess* next = start({}, environment());
    // The mark goes only after the credentials, as the wipe's last step.
    ASSERT_TRUE(
        waitUntil([&] { return !present(data + QStringLiteral("/loeschen-laeuft")); }, 60s));
    // Once the wipe is over, the same start goes on and creates a new, empty database.
    EXPECT_TRUE(waitUntil([&] { return present(data + QStringLiteral("/daten.db")); }, 60s));
    EXPECT_EQ(next->state(), QProcess::Running);
    EXPECT_FALSE(present(data + QStringLiteral("/dateien")));
    EXPECT_FALSE(present(data + QStringLiteral("/updates")));
    EXPECT_EQ(readFile(data + QStringLiteral("/einstellungen.json")).trimmed(), QByteArray("{}"));
    next->kill();
    next->waitForFinished(10000);
}

TEST_F(TervixProcess, TheDataFolderAndTheDatabaseAreTheUsersAlone) {
    TERVIX_REQUIRE_SERVICE(secretServiceAvailable(), "Der Secret Service der Testsitzung");
    QProcess* p = start({}, environment());
    ASSERT_TRUE(waitUntil([&] { return present(data + QStringLiteral("/daten.db")); }, 60s));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(data).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(data + QStringLiteral("/daten.db")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    p->kill();
    p->waitForFinished(10000);
    // The temporary home does not cover the session's keyring, so the key is removed here, after
    // the process that uses it has ended.
    KeyringSecretStore("tervix").remove(QStringLiteral("database-key"));
}

} // namespace
} // namespace tervix
