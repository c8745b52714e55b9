/*
 * Shows the welcome page and the start-up error page as real widgets, clicks their buttons and
 * compares the German texts exactly. Each welcome page test builds a scope with start hooks of its
 * own, so that a start can stay pending, fail at once or be absent. The page reports that it is
 * finished through the callback given to its constructor, which the tests count. The error page is
 * fed either a ready failure or an exception that the hooks may classify first.
 */
#include "core/database/database_errors.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "core/secrets/secret_store.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "features/startup/startup_error_page.h"
#include "features/startup/welcome_page.h"
#include "support/event_loop_wait.h"

#include <QApplication>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {
// The fixed size gives the page a definite layout, and pumping the events lets showing and layout
// take effect before a test clicks on a button.
void showPage(QWidget& page) {
    page.resize(900, 760);
    page.show();
    QApplication::processEvents();
}

// Called without an argument this passes on default hooks, so the page then finds no start hook.
// Only the two overridden providers are set here; the others keep what the scope gives them.
std::unique_ptr<Scope> makeScope(const StartupHooks& hooks = {}) {
    ProductInfo info;
    info.name = QStringLiteral("Quenlor Tervix");
    return std::make_unique<Scope>(std::vector<Override>{
        Override::value(productInfoProvider, info), Override::value(startupHooksProvider, hooks)});
}
} // namespace

TEST(WelcomePage, CardsStandSideBySideFromSixHundredOfWidth) {
    auto scope = makeScope();
    WelcomePage page(*scope, [] {});
    // The test counts 48 pixels of the page as not available to the cards. A page of 648 leaves
    // them 600, the smallest width for standing side by side, and 647 leaves 599, which is one too
    // few.
    page.resize(600 + 48, 700);
    page.show();
    QApplication::processEvents();
    EXPECT_TRUE(page.cardsSideBySide());
    // Equal heights in page coordinates check the layout itself and not only the flag. The mapping
    // is needed because a widget's own position is relative to its parent.
    EXPECT_EQ(page.emptyButton()->mapTo(&page, QPoint()).y(),
              page.sampleButton()->mapTo(&page, QPoint()).y());
    page.resize(599 + 48, 700);
    QApplication::processEvents();
    EXPECT_FALSE(page.cardsSideBySide());
}

TEST(WelcomePage, AllButtonsAreDisabledWhileAStartRunsAndTheChoiceIsPassedOn) {
    StartupHooks hooks;
    // The test holds the promise open, so the page stays busy until finish() is called below.
    // Promise and choice are declared before the scope and the page and therefore outlive both,
    // which the captures by reference need.
    auto promise = std::make_shared<QPromise<void>>();
    std::optional<bool> chosen;
    hooks.start = [&](Scope&, bool withSamples) {
        chosen = withSamples;
        promise->start();
        return promise->future();
    };
    int done = 0;
    auto scope = makeScope(hooks);
    WelcomePage page(*scope, [&done] { ++done; });
    showPage(page);
    QTest::mouseClick(page.sampleButton(), Qt::LeftButton);
    // An empty optional is not equal to true, so this also proves that the click reached the hook.
    EXPECT_EQ(chosen, true);
    EXPECT_TRUE(page.isBusy());
    EXPECT_FALSE(page.emptyButton()->isEnabled());
    EXPECT_FALSE(page.sampleButton()->isEnabled());
    EXPECT_FALSE(page.restoreButton()->isEnabled());
    promise->finish();
    // The callback is awaited because the page may learn of the finished future only when the
    // event loop runs.
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
}

TEST(WelcomePage, AFailedStartShowsTheFailureAndFreesTheButtons) {
    StartupHooks hooks;
    // The future has already failed when the hook returns, so the page must also cope with a start
    // that is over before it can wait for it.
    hooks.start = [](Scope&, bool) {
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(std::runtime_error("Datenbank gesperrt")));
    };
    int done = 0;
    auto scope = makeScope(hooks);
    WelcomePage page(*scope, [&done] { ++done; });
    showPage(page);
    QTest::mouseClick(page.sampleButton(), Qt::LeftButton);
    // This wait would also end if no start had ever begun. The failure text below is what shows
    // that the hook ran.
    ASSERT_TRUE(waitUntil([&] { return !page.isBusy(); }));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(page.failureText(), "Das hat nicht geklappt: Datenbank gesperrt");
    EXPECT_TRUE(page.sampleButton()->isEnabled());
}

TEST(WelcomePage, WithoutTheOrderBookEmptyGoesOnAndSamplesStayInert) {
    // The start hook stays empty here. The click on the empty choice must then go on directly: the
    // counter is checked right after it, without a wait.
    StartupHooks hooks;
    int done = 0;
    auto scope = makeScope(hooks);
    WelcomePage page(*scope, [&done] { ++done; });
    showPage(page);
    QTest::mouseClick(page.sampleButton(), Qt::LeftButton);
    QTest::mouseClick(page.restoreButton(), Qt::LeftButton);
    EXPECT_EQ(done, 0);
    QTest::mouseClick(page.emptyButton(), Qt::LeftButton);
    EXPECT_EQ(done, 1);
}

TEST(StartupErrorPage, TitleAndRestoreByKindOfFailure) {
    struct Case {
        StartupFailureKind kind;
        const char* title;
        bool restore;
    };
    // Several kinds share a title, such as the three unfinished wipes, and differ only in other
    // texts. For encryptionUnavailable alone restoreButton() must return null.
    for (const Case& c :
         {Case{StartupFailureKind::keyMissing, "Der Schlüssel zu deinen Daten fehlt", true},
          Case{StartupFailureKind::encryptionUnavailable, "Verschlüsselung nicht verfügbar", false},
          Case{StartupFailureKind::keyringLocked, "Der Schlüsselbund ist gesperrt", true},
          Case{StartupFailureKind::keyringUnavailable, "Der Schlüsselbund des Systems fehlt", true},
          Case{StartupFailureKind::keyringLockedNewKey, "Der Schlüsselbund ist gesperrt", true},
          Case{StartupFailureKind::wipeUnfinishedKeyringLocked,
               "Das Löschen ist nicht abgeschlossen", true},
          Case{StartupFailureKind::wipeUnfinishedKeyringUnavailable,
               "Das Löschen ist nicht abgeschlossen", true},
          Case{StartupFailureKind::wipeUnfinished, "Das Löschen ist nicht abgeschlossen", true},
          Case{StartupFailureKind::other, "Die Daten konnten nicht geöffnet werden", true}}) {
        StartupErrorPage page(StartupFailure{c.kind, QStringLiteral("x")},
                              QStringLiteral("/daten/daten.db"));
        EXPECT_EQ(page.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(page.restoreButton() != nullptr, c.restore) << c.title;
    }
}

TEST(StartupErrorPage, AKeyringFailureSaysWhatToDoAndKeepsTheServicesTextBelow) {
    // The first line of the details is built from the operation, the entry's name and the code 2.
    // The service's own text follows after a line break, unchanged.
    const StartupFailure failure = describeStartupFailure(
        std::make_exception_ptr(SecretStoreException(
            QStringLiteral("Lesen"), QStringLiteral("database-key"), 2,
            SecretStoreFault::unavailable,
            QStringLiteral("The name org.freedesktop.secrets was not provided by any .service "
                           "files"))),
        StartupHooks{});
    EXPECT_EQ(failure.details,
              QStringLiteral("Lesen von „database-key“ im Schlüsselbund des Systems fehlgeschlagen "
                             "(Fehlercode 2).\nThe name org.freedesktop.secrets was not "
                             "provided by any .service files"));
    // Each of the two faults names its remedy instead of a restart alone.
    const StartupErrorPage locked(StartupFailure{StartupFailureKind::keyringLocked, QString()},
                                  QString());
    EXPECT_TRUE(locked.explanation().contains(QStringLiteral("Bitte den Schlüsselbund entsperren")))
        << locked.explanation().toStdString();
    const StartupErrorPage missing(
        StartupFailure{StartupFailureKind::keyringUnavailable, QString()}, QString());
    EXPECT_TRUE(missing.explanation().contains(
        QStringLiteral("Bitte den Schlüsselbund-Dienst des Desktops einrichten")))
        << missing.explanation().toStdString();
}

TEST(StartupErrorPage, ASqliteFailureShowsTheGermanSentenceAndTheOriginalBelow) {
    // The code 26 selects the German sentence. The second line repeats the code with SQLite's own
    // words, so the original message is not lost in translation.
    const StartupFailure failure = describeStartupFailure(
        std::make_exception_ptr(SqlException(26, 26, QStringLiteral("file is not a database"))),
        StartupHooks{});
    EXPECT_EQ(failure.details,
              QStringLiteral("Die Datei ist keine Datenbank dieses Programms, oder ihr Schlüssel "
                             "passt nicht.\nSQLite 26: file is not a database"));
}

TEST(StartupErrorPage, DetailsAreSelectableAndNeverCarryKeyMaterial) {
    StartupHooks hooks;
    // An exception pointer can be inspected only by throwing it again. Returning nullopt leaves
    // the decision to the page's own classification, which the last case of this test relies on.
    hooks.classify = [](std::exception_ptr e) -> std::optional<StartupFailureKind> {
        try {
            std::rethrow_exception(e);
        } catch (const std::invalid_argument&) {
            return StartupFailureKind::keyMissing;
        } catch (...) {
            return std::nullopt;
        }
    };
    // The key appears twice in the message, once in double quotes and once as x'...', so both
    // spellings must be removed. As it repeats one letter 64 times, 16 of its characters left over
    // in a row would be enough to fail the check below.
    const std::string key(64, 'a');
    StartupErrorPage page(std::make_exception_ptr(std::invalid_argument(
                              "PRAGMA hexkey = \"" + key + "\" schlug fehl; x'" + key + "'")),
                          QStringLiteral("/daten/daten.db"), hooks);
    EXPECT_EQ(page.title(), "Der Schlüssel zu deinen Daten fehlt");
    const QString details = page.detailsLabel()->text();
    EXPECT_TRUE(details.startsWith("Datei: /daten/daten.db\nDetails: "));
    EXPECT_FALSE(details.contains(QString::fromStdString(key.substr(0, 16))));
    EXPECT_TRUE(page.detailsLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A text without a key must come back unchanged, including its short number.
    EXPECT_EQ(withoutKeyMaterial("Datei ist gesperrt (Code 5)"), "Datei ist gesperrt (Code 5)");
    // The hook has no answer for a runtime_error, so the page falls back to the title of the
    // general kind.
    StartupErrorPage other(std::make_exception_ptr(std::runtime_error("kaputt")),
                           QStringLiteral("/d.db"), hooks);
    EXPECT_EQ(other.title(), "Die Daten konnten nicht geöffnet werden");
}
