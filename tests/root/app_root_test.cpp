/*
 * Drives AppRoot from opening a database through its welcome, shell, busy and error pages, and
 * checks what it leaves behind on restart and removal. The fixture passes it hooks that open,
 * close and query databases, and these read the fixture's fields on each call, so a test steers a
 * running root by changing a field. Most tests build the root with makeRoot(), which waits for the
 * first opening, then act through replaceData and compare page, notice, scope and the counters.
 * Tests that look at the time during an opening build the root themselves and hold the opening
 * back with a promise.
 */
#include "core/database/app_database.h"
#include "core/preferences.h"
#include "core/secrets/secret_store.h"
#include "core/view_folder.h"
#include "design/widgets/app_text.h"
#include "features/orders/widgets/order_actions.h"
#include "features/settings/data/data_reset.h"
#include "features/settings/settings_registry.h"
#include "features/shell/app_shell.h"
#include "features/shell/shell_registry.h"
#include "features/startup/startup_error_page.h"
#include "features/startup/startup_hooks.h"
#include "root/app.h"
#include "root/app_composition.h"
#include "root/app_root.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"
#include "support/temporary_folder.h"

#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tervix {
namespace {

using namespace tervix::testing;

using namespace std::chrono_literals;

// True means the future ended within ten seconds, not that it succeeded: a future that holds an
// exception is finished too. Tests therefore check page and notice after this call.
bool finish(const QFuture<void>& future) {
    return waitUntil([&] { return future.isFinished(); }, 10000ms);
}

// The exception has to be stored before finish(), which ends the promise. Without finish(), the
// promise's destructor would cancel the future. The returned future shares the result state, so it
// outlives the local promise.
QFuture<void> failedFuture(const char* message) {
    QPromise<void> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(std::runtime_error(message)));
    promise.finish();
    return promise.future();
}

// Keeps the order of the overrides, so a comparison with a list checks the order as well as the
// names.
QStringList providerNames(const std::vector<Override>& overrides) {
    QStringList names;
    for (const Override& o : overrides)
        names << o.provider()->name();
    return names;
}

class AppRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        info.name = QStringLiteral("Quenlor Tervix");
        info.executableName = QStringLiteral("tervix");
        info.publisher = QStringLiteral("Quenlor");
        preferences = Preferences::open(dir.filePath(QStringLiteral("einstellungen.json")));
        secrets = std::make_shared<testing::InMemorySecretStore>();
        // Counts the attempt before it can fail, so openings includes openings that threw. A set
        // openFailure is thrown straight out of the hook, before a database exists, and databases
        // then stays as it was.
        hooks.openDatabase = [this](const QString& file, std::shared_ptr<SecretStore> store,
                                    UnlinkedOrdersLinker linker) -> DatabaseOpening {
            EXPECT_EQ(store, secrets);
            ++openings;
            linkerGiven = bool(linker);
            if (openFailure)
                std::rethrow_exception(openFailure);
            auto database = std::make_shared<AppDatabase>(file, QByteArray(64, 'a'));
            databases.push_back(database);
            // The database object is handed over at once, while the future tells when it is open.
            // With opened unset that future is already finished; with it set, the opening stays
            // pending until the test finishes the promise.
            return DatabaseOpening{database,
                                   opened ? opened->future() : QtFuture::makeReadyFuture()};
        };
        // The call is counted whatever the outcome. With Never and Fails the hook does not call
        // close() on the database, so the database stays open behind the root's back.
        hooks.closeDatabase = [this](AppDatabase& database) -> QFuture<void> {
            ++closings;
            if (closeBehaviour == Close::Never)
                return neverClosing.future();
            if (closeBehaviour == Close::Fails)
                return failedFuture("Datei gesperrt");
            return database.close();
        };
        // A failing check throws from the hook itself instead of returning a failed future, so the
        // root has to catch it at the call.
        hooks.needsWelcome = [this](std::shared_ptr<AppDatabase>) -> QFuture<bool> {
            if (welcomeFails)
                throw std::runtime_error("Abfrage fehlgeschlagen");
            return QtFuture::makeReadyFuture(needsWelcome);
        };
        hooks.closeLimit = 20s; // a real close under load; the time-out test sets its own
        // Started but not finished by any test, so a close that waits for its future can end only
        // through closeLimit.
        neverClosing.start();
    }

    // Waits for the opening to end, whether in a page or in an error. Whatever should affect this
    // first opening, such as info, openFailure, needsWelcome or closeLimit, must be set before the
    // call. The returned pointer owns the root although the window is its parent: destroying the
    // root first takes it out of the window, so it is not deleted twice.
    std::unique_ptr<AppRoot> makeRoot() {
        auto root =
            std::make_unique<AppRoot>(info, preferences, dir.filePath(QStringLiteral("daten.db")),
                                      secrets, appComposition(), hooks, &window);
        window.setCentralWidget(root.get());
        EXPECT_TRUE(finish(root->opening()));
        return root;
    }

    enum class Close { Normally, Never, Fails };

    // Declared first and so destroyed last, after the preferences and databases whose files lie in
    // it.
    TemporaryFolder dir;
    QMainWindow window;
    ProductInfo info;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<testing::InMemorySecretStore> secrets;
    AppRootHooks hooks;
    std::vector<std::shared_ptr<AppDatabase>> databases;
    // Includes the first opening in makeRoot(), so one restart that opens again brings it to 2.
    int openings = 0;
    bool linkerGiven = false;
    int closings = 0;
    std::exception_ptr openFailure;
    bool needsWelcome = false;
    bool welcomeFails = false;
    Close closeBehaviour = Close::Normally;
    QPromise<void> neverClosing;
    // When set, the opening ends when the test says so.
    std::shared_ptr<QPromise<void>> opened;
};

TEST_F(AppRootTest, OpensTheDatabaseAndShowsTheShellInsideTheRootScope) {
    auto root =
        std::make_unique<AppRoot>(info, preferences, dir.filePath(QStringLiteral("daten.db")),
                                  secrets, appComposition(), hooks, &window);
    ASSERT_TRUE(finish(root->opening()));
    EXPECT_EQ(root->page(), AppRoot::Page::Shell);
    // The exact list matters: databaseProvider comes last and is the one that is missing when the
    // opening fails.
    EXPECT_EQ(providerNames(root->overrides()),
              (QStringList{"productInfoProvider", "preferencesProvider", "databaseFileProvider",
                           "secretStoreProvider", "replaceDataProvider", "startupNoticeProvider",
                           "databaseProvider"}));
    Scope& scope = root->scope();
    EXPECT_EQ(scope.read(databaseProvider), databases.at(0));
    EXPECT_EQ(scope.read(productInfoProvider), info);
    EXPECT_EQ(scope.read(databaseFileProvider), dir.filePath(QStringLiteral("daten.db")));
    EXPECT_EQ(scope.read(startupNoticeProvider), std::nullopt);
    // The page finds the root's own scope from its place in the widget tree, so widgets below it
    // read the same overrides as the test does.
    EXPECT_EQ(Scope::of(root->app()->home()), &scope);
    // The wiring of the composition root is in the scope, and the opening got the linker.
    EXPECT_NE(scope.read(shellRegistryProvider)->page(Destination::orders), nullptr);
    EXPECT_TRUE(scope.read(startupHooksProvider).start);
    EXPECT_TRUE(scope.read(orderDialogHooksProvider).invoice);
    const auto settings = scope.read(settingsRegistryProvider);
    ASSERT_NE(settings->card(SettingsCard::accounting), nullptr);
    ASSERT_NE(settings->summary(SettingsCard::accounting), nullptr);
    EXPECT_EQ(settings->summary(SettingsCard::accounting)->subtitle(scope),
              QStringLiteral("Noch keins gewählt"));
    EXPECT_TRUE(linkerGiven);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quenlor Tervix"));
    EXPECT_EQ(QLocale().language(), QLocale::German);
    EXPECT_TRUE(App::installGermanTranslation());
}

TEST_F(AppRootTest, AFailedOpeningShowsTheErrorPageWithoutTheDatabase) {
    openFailure = std::make_exception_ptr(std::runtime_error("Schlüssel fehlt"));
    auto root = makeRoot();
    EXPECT_EQ(root->page(), AppRoot::Page::StartupError);
    // The seven overrides of a successful start without databaseProvider.
    EXPECT_EQ(providerNames(root->overrides()).size(), 6);
    try {
        root->scope().read(databaseProvider);
        ADD_FAILURE() << "databaseProvider was readable";
    } catch (const NotOverriddenError& e) {
        // Reading the database on the error page has to fail with a message that names the
        // provider, not hand out a null pointer.
        EXPECT_STREQ(e.what(), "databaseProvider must be overridden");
    }
    // The restore of the error page goes through the restart hook; with nothing open it only runs
    // the action and opens again.
    openFailure = nullptr;
    bool ran = false;
    const QFuture<void> restart = root->scope().read(replaceDataProvider)(
        [&] {
            ran = true;
            return QtFuture::makeReadyFuture();
        },
        QStringLiteral("Sicherung wird wiederhergestellt …"), QStringLiteral("Wiederhergestellt."));
    ASSERT_TRUE(finish(restart));
    EXPECT_TRUE(ran);
    // The failed opening threw before it made a database, so the restart has nothing to close and
    // must not call the close hook.
    EXPECT_EQ(closings, 0);
    EXPECT_EQ(root->page(), AppRoot::Page::Shell);
}

// The same exception type leads to different titles depending on its fault alone. In each case the
// page must also end its details with the service's own answer and offer the restore. Every round
// builds a new root, and the previous one is destroyed at the end of its round.
TEST_F(AppRootTest, TheKeyringsFaultsEachGetAPageThatSaysWhatToDo) {
    struct Case {
        SecretStoreFault fault;
        const char* title;
    };
    for (const Case& c :
         {Case{SecretStoreFault::locked, "Der Schlüsselbund ist gesperrt"},
          Case{SecretStoreFault::unavailable, "Der Schlüsselbund des Systems fehlt"},
          Case{SecretStoreFault::failed, "Die Daten konnten nicht geöffnet werden"}}) {
        openFailure = std::make_exception_ptr(
            SecretStoreException(QStringLiteral("Lesen"), QStringLiteral("database-key"), 2,
                                 c.fault, QStringLiteral("Antwort des Dienstes")));
        auto root = makeRoot();
        auto* page = root->findChild<StartupErrorPage*>();
        ASSERT_NE(page, nullptr) << c.title;
        EXPECT_EQ(page->title(), QString::fromUtf8(c.title));
        EXPECT_TRUE(page->detailsLabel()->text().endsWith(QStringLiteral("Antwort des Dienstes")))
            << c.title;
        EXPECT_NE(page->restoreButton(), nullptr) << c.title;
    }
}

// No data yet and a locked keyring that holds none of our values: the failure is storing the new
// key, and the page says that, not that the key lies in the keyring.
TEST_F(AppRootTest, ANewKeyALockedKeyringWillNotStoreIsNamedAsSuch) {
    // Replaces the fixture's hook with the real opening, so the key handling is what is tested;
    // openings and databases are not touched here.
    hooks.openDatabase = beginOpeningEncryptedDatabase;
    // Only writing fails. Reading still works and finds no key, which is what leads the opening to
    // make a new one.
    secrets->failingWrites = true;
    secrets->failure = SecretStoreFault::locked;
    auto root = makeRoot();
    ASSERT_EQ(root->page(), AppRoot::Page::StartupError);
    auto* page = root->findChild<StartupErrorPage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), QStringLiteral("Der Schlüsselbund ist gesperrt"));
    EXPECT_TRUE(page->explanation().contains(QStringLiteral("neuer Schlüssel")))
        << page->explanation().toStdString();
    EXPECT_FALSE(page->explanation().contains(QStringLiteral("liegt im Schlüsselbund")))
        << page->explanation().toStdString();
    EXPECT_TRUE(page->explanation().contains(QStringLiteral("Bitte den Schlüsselbund entsperren")));
    // No file may be left when its key could not be stored: a database encrypted with a key that
    // is kept nowhere could not be opened again.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("daten.db"))));
}

// The reset from the settings, with a keyring that keeps the credentials locked.
TEST_F(AppRootTest, AWipeStoppedAtALockedCredentialIsFinishedBeforeAnyDatabaseOpens) {
    // A view folder of this test's own: the wipe empties it.
    info.executableName =
        QStringLiteral("tervix-test-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString database = dir.filePath(QStringLiteral("daten.db"));
    // Worked out after executableName was changed, and from the same info the root gets, so that
    // both mean the test's own folder.
    const QString view = viewFolderFor(info);
    auto root = makeRoot();
    ASSERT_EQ(root->page(), AppRoot::Page::Shell);
    // The fixture's opening stores no key, so the wipe is given one to delete. It is put in while
    // the store still works.
    secrets->values.insert(QStringLiteral("database-key"), QByteArrayLiteral("alt"));
    preferences->setString(QStringLiteral("design.themeId"), QStringLiteral("nacht"));
    secrets->failing = true;
    secrets->failure = SecretStoreFault::locked;
    // resetAllData reports failure by throwing. This turns the exception into a failed future, so
    // the root meets it as the result of the action.
    const auto wipe = [&]() -> QFuture<void> {
        QPromise<void> wiped;
        wiped.start();
        try {
            resetAllData(database, *preferences, *secrets, view);
        } catch (...) {
            wiped.setException(std::current_exception());
        }
        wiped.finish();
        return wiped.future();
    };
    ASSERT_TRUE(finish(root->scope().read(replaceDataProvider)(
        wipe, QStringLiteral("Daten werden gelöscht …"),
        QStringLiteral("Alle Daten wurden gelöscht. Das Programm ist zurückgesetzt."))));

    // The wipe stopped at the credentials. No database is made beside what is left of the data
    // (under the old key, for the next start's wipe to take away); the page says why.
    EXPECT_EQ(openings, 1);
    EXPECT_FALSE(QFile::exists(database));
    EXPECT_TRUE(wipeInterrupted(database));
    EXPECT_TRUE(secrets->values.contains(QStringLiteral("database-key")));
    EXPECT_EQ(root->page(), AppRoot::Page::StartupError);
    auto* page = root->findChild<StartupErrorPage*>();
    ASSERT_NE(page, nullptr);
    // It says that the deletion is not finished, and what finishes it.
    EXPECT_EQ(page->title(), QStringLiteral("Das Löschen ist nicht abgeschlossen"));
    EXPECT_TRUE(page->explanation().contains(QStringLiteral("Bitte den Schlüsselbund entsperren")))
        << page->explanation().toStdString();
    EXPECT_TRUE(page->detailsLabel()->text().contains(
        QStringLiteral("Löschen von „database-key“ im Schlüsselbund")))
        << page->detailsLabel()->text().toStdString();
    EXPECT_NE(page->restoreButton(), nullptr);
    // The settings are still there: the wipe stopped at the credentials, which come first.
    EXPECT_EQ(preferences->getString(QStringLiteral("design.themeId")), QStringLiteral("nacht"));

    // Unlocked, the next opening (here the error page's restart) finishes the wipe first.
    secrets->failing = false;
    // The action does nothing and no notice is given, so both the finished wipe and the notice
    // below must come from the opening itself.
    ASSERT_TRUE(finish(root->scope().read(replaceDataProvider)(
        [] { return QtFuture::makeReadyFuture(); }, std::nullopt, std::nullopt)));
    EXPECT_EQ(openings, 2);
    EXPECT_FALSE(wipeInterrupted(database));
    EXPECT_FALSE(secrets->values.contains(QStringLiteral("database-key")));
    EXPECT_EQ(root->page(), AppRoot::Page::Shell);
    EXPECT_EQ(root->notice(), std::optional<QString>(AppRoot::kWipeFinishedNotice));
}

TEST_F(AppRootTest, TheWelcomePageGivesWayToTheShellInTheSameScope) {
    needsWelcome = true;
    auto root = makeRoot();
    ASSERT_EQ(root->page(), AppRoot::Page::Welcome);
    // Address and key are noted before the click. If the scope were rebuilt on the way to the
    // shell, the key would change, as it does on a restart.
    Scope* scope = &root->scope();
    const quint64 key = root->scopeKey();
    QPushButton* button = nullptr;
    // The button is found by its label, so a changed label makes the assertion below fail instead
    // of clicking another button.
    for (QPushButton* candidate : root->app()->home()->findChildren<QPushButton*>()) {
        if (candidate->text() == QStringLiteral("Leer starten"))
            button = candidate;
    }
    ASSERT_NE(button, nullptr);
    button->click();
    // Starting empty records the finished welcome in the database before the page goes.
    EXPECT_TRUE(waitUntil([&] { return root->page() == AppRoot::Page::Shell; }, 20s));
    EXPECT_EQ(root->scopeKey(), key);
    EXPECT_EQ(&root->scope(), scope);
}

TEST_F(AppRootTest, AFailedWelcomeCheckClosesTheDatabaseItOpened) {
    welcomeFails = true;
    auto root = makeRoot();
    EXPECT_EQ(root->page(), AppRoot::Page::StartupError);
    ASSERT_EQ(databases.size(), 1u);
    // The database was opened before the check threw, so the root has to close it although no page
    // ever used it. The close may still be running when opening() is finished, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return databases[0]->isClosed(); }, 10000ms));
}

TEST_F(AppRootTest, ARestartDisposesEverythingClosesRunsAndReopens) {
    auto root = makeRoot();
    // This pointer keeps the closed database alive, so isClosed() can still be asked later. It
    // also keeps its address from being used again, which the comparison with the new database
    // relies on.
    const std::shared_ptr<AppDatabase> first = root->database();
    const quint64 firstKey = root->scopeKey();
    bool disposed = false;
    // Stands for a provider that depends on the database. Its dispose callback shows whether the
    // scope was torn down before the action ran.
    const Provider<int> watcher(QStringLiteral("watcherProvider"), [&](Ref& ref) {
        ref.read(databaseProvider);
        ref.onDispose([&] { disposed = true; });
        return 1;
    });
    // The read creates the value; without it there would be nothing to dispose.
    root->scope().read(watcher);

    struct Seen {
        bool disposed = false, closed = false, databaseInScope = true;
    } seen;
    const QFuture<void> restart = root->scope().read(replaceDataProvider)(
        [&] {
            // Recorded inside the action, because the order is the point: by now the providers
            // must be disposed and the database closed. Checking after the restart could not tell
            // whether this happened before or after the action.
            seen = {disposed, first->isClosed(), root->scope().contains(databaseProvider)};
            try {
                // Asks a second way: contains() gives the first answer, and a read that throws
                // NotOverriddenError also sets it to false.
                root->scope().read(databaseProvider);
            } catch (const NotOverriddenError&) {
                seen.databaseInScope = false;
            }
            return QtFuture::makeReadyFuture();
        },
        QStringLiteral("Daten werden gelöscht …"), QStringLiteral("Alle Daten wurden gelöscht."));

    // Checked before the test waits for the restart, so the busy page must be up and the database
    // let go of when the call returns.
    EXPECT_EQ(root->page(), AppRoot::Page::Busy);
    auto* text = root->app()->home()->findChild<QLabel*>(QStringLiteral("busyText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Daten werden gelöscht …"));
    ASSERT_NE(qobject_cast<AppText*>(text), nullptr);
    EXPECT_EQ(qobject_cast<AppText*>(text)->textStyle(), TextStyle::titleMedium);
    EXPECT_EQ(root->database(), nullptr);

    ASSERT_TRUE(finish(restart));
    EXPECT_TRUE(seen.disposed);
    EXPECT_TRUE(seen.closed);
    EXPECT_FALSE(seen.databaseInScope);
    EXPECT_EQ(root->page(), AppRoot::Page::Shell);
    EXPECT_NE(root->database(), first);
    // The key must rise by at least two: from 1, a 2 would fail and a 3 pass. The busy time has a
    // scope without the database, and the reopened app gets another one.
    EXPECT_GT(root->scopeKey(), firstKey + 1);
    EXPECT_EQ(root->scope().read(startupNoticeProvider),
              QStringLiteral("Alle Daten wurden gelöscht."));
    // The watcher was created in the old scope, and nothing of that may carry over into the new
    // one.
    EXPECT_FALSE(root->scope().contains(watcher));
}

TEST_F(AppRootTest, ARestartWithoutBusyTextSaysEinenMoment) {
    auto root = makeRoot();
    const QFuture<void> restart = root->replaceData([] { return QtFuture::makeReadyFuture(); });
    EXPECT_EQ(root->busyText(), QStringLiteral("Einen Moment …"));
    auto* text = root->app()->home()->findChild<QLabel*>(QStringLiteral("busyText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Einen Moment …"));
    ASSERT_TRUE(finish(restart));
}

TEST_F(AppRootTest, AFailedActionIsReportedAndTheDatabaseOpensAgain) {
    // Two ways to fail: throwing before there is a future, and returning a future that fails. Both
    // must lead to the same notice, made of a fixed beginning and the text of the exception.
    const std::function<QFuture<void>()> actions[] = {
        []() -> QFuture<void> { throw std::runtime_error("Datei fehlt"); },
        [] { return failedFuture("Datei fehlt"); },
    };
    auto root = makeRoot();
    for (const auto& action : actions) {
        // The same root goes through both actions, so openings goes from 1 to 2 and then from 2 to
        // 3. The success text must not appear in either round.
        const int before = openings;
        ASSERT_TRUE(finish(root->replaceData(action, std::nullopt, QStringLiteral("Fertig."))));
        EXPECT_EQ(root->notice(), QStringLiteral("Das hat nicht geklappt: Datei fehlt"));
        EXPECT_EQ(root->page(), AppRoot::Page::Shell);
        EXPECT_EQ(openings, before + 1);
    }
}

TEST_F(AppRootTest, ACloseThatTakesTooLongRunsNothingAndReopens) {
    // Set before the root is built, since the root is given the hooks in its constructor. The
    // close behaviour can wait until after the first opening, because the hook reads it when it is
    // called.
    hooks.closeLimit = 50ms;
    auto root = makeRoot();
    closeBehaviour = Close::Never;
    bool ran = false;
    ASSERT_TRUE(finish(root->replaceData(
        [&] {
            ran = true;
            return QtFuture::makeReadyFuture();
        },
        std::nullopt, QStringLiteral("Fertig."))));
    // An action that replaces or deletes files must not run while the database may still be open,
    // so giving up on the close also means giving up on the action.
    EXPECT_FALSE(ran);
    EXPECT_EQ(root->notice(), AppRoot::kCloseTimeoutNotice);
    EXPECT_EQ(
        root->notice(),
        QStringLiteral("Die Datenbank ließ sich nicht schließen – es wurde nichts verändert. Bitte "
                       "das Programm neu starten und es noch einmal versuchen."));
    EXPECT_EQ(root->page(), AppRoot::Page::Shell);
    // One opening from makeRoot() and one after the time-out: the app comes back on the unchanged
    // data instead of staying on the busy page.
    EXPECT_EQ(openings, 2);
}

TEST_F(AppRootTest, AFailedCloseRunsNothingAndIsReported) {
    auto root = makeRoot();
    // The close reports its failure through the future well within the limit, so the notice
    // carries the exception's text and not the time-out message.
    closeBehaviour = Close::Fails;
    bool ran = false;
    ASSERT_TRUE(finish(root->replaceData([&] {
        ran = true;
        return QtFuture::makeReadyFuture();
    })));
    EXPECT_FALSE(ran);
    EXPECT_EQ(root->notice(), QStringLiteral("Das hat nicht geklappt: Datei gesperrt"));
    EXPECT_EQ(root->page(), AppRoot::Page::Shell);
}

TEST_F(AppRootTest, ARestartWithoutNoticeClearsTheEarlierOne) {
    auto root = makeRoot();
    ASSERT_TRUE(finish(root->replaceData([] { return QtFuture::makeReadyFuture(); }, std::nullopt,
                                         QStringLiteral("Alle Daten wurden gelöscht."))));
    EXPECT_EQ(root->scope().read(startupNoticeProvider),
              QStringLiteral("Alle Daten wurden gelöscht."));
    ASSERT_TRUE(finish(root->replaceData([] { return QtFuture::makeReadyFuture(); })));
    // The first restart left a notice. The second passes none, which must set it back to empty and
    // not keep the old text, both in the root and in the new scope.
    EXPECT_EQ(root->notice(), std::nullopt);
    EXPECT_EQ(root->scope().read(startupNoticeProvider), std::nullopt);
}

// Counts how often a widget was shown.
class ShowCounter : public QObject {
public:
    int shows = 0;

protected:
    // Counts each show event, so it also catches a widget that was shown briefly and hidden again,
    // which isVisible() would miss afterwards. Returning false lets the event go on to the widget.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// While the database of an existing file opens, the window's first frame is followed by the
// shell, built hidden on the database; it is shown only if the opening ends in the shell.
TEST_F(AppRootTest, TheShellBuiltWhileTheDatabaseOpensIsShownOnlyWhenItOpensPastTheWelcome) {
    enum class End { Opens, NeedsWelcome, Fails };
    // builtAhead follows fileExists alone: how the opening will end is not known when the shell is
    // built. The end decides only whether that shell is used or thrown away.
    const struct {
        const char* name;
        bool fileExists;
        End end;
        bool builtAhead;
        AppRoot::Page page;
    } cases[] = {
        {"opens", true, End::Opens, true, AppRoot::Page::Shell},
        {"needs the welcome page", true, End::NeedsWelcome, true, AppRoot::Page::Welcome},
        {"fails", true, End::Fails, true, AppRoot::Page::StartupError},
        {"a new file", false, End::Opens, false, AppRoot::Page::Shell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("daten.db"));
        // The rounds share one path. A file left by an earlier round would make the last case look
        // like an existing database.
        QFile::remove(file);
        if (c.fileExists) {
            QFile touched(file);
            ASSERT_TRUE(touched.open(QIODevice::WriteOnly));
        }
        // A finished promise cannot be used again, so each round needs its own, started before the
        // root asks for the opening.
        opened = std::make_shared<QPromise<void>>();
        opened->start();
        needsWelcome = c.end == End::NeedsWelcome;
        // Declared before the root, so the root is destroyed first and has left the window when
        // the window deletes its children.
        QMainWindow shown;
        shown.resize(1000, 700);
        // makeRoot() would not do here: it waits for the opening, which ends only when the test
        // finishes the promise further down.
        auto root =
            std::make_unique<AppRoot>(info, preferences, file, secrets, appComposition(), hooks);
        shown.setCentralWidget(root.get());
        shown.show();

        // Becomes null when the shell is deleted, so the test can ask afterwards whether it still
        // exists.
        QPointer<AppShell> ahead;
        ShowCounter counter;
        if (c.builtAhead) {
            ASSERT_TRUE(waitUntil([&] { return root->findChild<AppShell*>() != nullptr; }));
            ahead = root->findChild<AppShell*>();
            ahead->installEventFilter(&counter);
            EXPECT_FALSE(ahead->isVisible());
            EXPECT_EQ(root->page(), AppRoot::Page::Empty);
        } else {
            // That something does not appear cannot be waited for, so this gives the root a fixed
            // time in which it could wrongly build a shell.
            QTest::qWait(100); // frames come and go while it opens
            EXPECT_EQ(root->findChild<AppShell*>(), nullptr);
        }

        if (c.end == End::Fails)
            opened->setException(std::make_exception_ptr(std::runtime_error("Schlüssel falsch")));
        opened->finish();
        ASSERT_TRUE(finish(root->opening()));
        EXPECT_EQ(root->page(), c.page);
        // A widget removed with deleteLater() exists until its DeferredDelete event is handled.
        // Sending these events here settles whether the shell is gone before the checks below
        // look.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!c.builtAhead)
            continue;
        if (c.page == AppRoot::Page::Shell) {
            ASSERT_FALSE(ahead.isNull());
            // The same object must become the page: a second shell built after the opening would
            // make the early one pointless.
            EXPECT_EQ(root->app()->home(), ahead.data());
            EXPECT_TRUE(ahead->isVisible());
            EXPECT_EQ(Scope::of(ahead), &root->scope());
            EXPECT_EQ(root->scope().read(databaseProvider), root->database());
        } else {
            EXPECT_TRUE(ahead.isNull()) << "the shell built ahead stayed";
            // Being deleted does not prove that it stayed hidden, so the counter rules out that it
            // flashed up before the other page came.
            EXPECT_EQ(counter.shows, 0) << "the shell built ahead was shown";
        }
    }
}

// A root removed while its database opens leaves no shell behind and still closes the database.
TEST_F(AppRootTest, RemovingTheRootWhileItOpensClosesTheDatabaseOnceOpen) {
    const QString file = dir.filePath(QStringLiteral("daten.db"));
    QFile touched(file);
    ASSERT_TRUE(touched.open(QIODevice::WriteOnly));
    opened = std::make_shared<QPromise<void>>();
    opened->start();
    QMainWindow shown;
    auto root =
        std::make_unique<AppRoot>(info, preferences, file, secrets, appComposition(), hooks);
    shown.setCentralWidget(root.get());
    shown.show();
    // Once the shell is there, the open hook has run and its database is in databases, while the
    // promise keeps the opening pending.
    ASSERT_TRUE(waitUntil([&] { return root->findChild<AppShell*>() != nullptr; }));
    QPointer<AppShell> ahead = root->findChild<AppShell*>();
    root.reset();
    // Checked right after the reset with no waiting: the hidden shell goes together with the root.
    EXPECT_TRUE(ahead.isNull());
    // The opening ends only now, with the root already destroyed, so what closes the database must
    // not depend on the root still being there.
    opened->finish();
    ASSERT_EQ(databases.size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return databases[0]->isClosed(); }, 10000ms));
}

TEST_F(AppRootTest, RemovingTheRootClosesTheDatabase) {
    auto root = makeRoot();
    const std::shared_ptr<AppDatabase> database = root->database();
    root.reset();
    // There is no wait here, unlike in the test above: with an open database, the close must have
    // taken effect by the time the root's destructor returns.
    EXPECT_TRUE(database->isClosed());
    EXPECT_EQ(closings, 1);
}

} // namespace
} // namespace tervix
