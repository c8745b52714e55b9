/*
 * Checks the settings search on its own and the settings page as live widgets. Each page test
 * builds a scope, hands it to a page inside a window, and acts through the search field, open() or
 * the back button. Results are read from the page's getters and, for the selection, from
 * settingsCategoryProvider in the scope. The window width chooses between list beside content and
 * one screen at a time. Cards and summaries have to be in the registry before the window is built.
 */
#include "core/scope.h"
#include "design/widgets/app_text.h"
#include "design/widgets/settings_tiles.h"
#include "features/settings/settings_category.h"
#include "features/settings/settings_registry.h"
#include "features/settings/widgets/settings_category_content.h"
#include "features/settings/widgets/settings_page.h"
#include "support/event_loop_wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

using C = SettingsCategory;

// A card that records the scope it was made in.
class FakeCard : public QWidget {
public:
    explicit FakeCard(Scope&, QWidget* parent = nullptr) : QWidget(parent) {
        // Tests look the card up by this object name inside the shown content.
        setObjectName(QStringLiteral("fakeCard"));
        setMinimumHeight(40);
    }
};

// The state a fake feature keeps: the subtitle of its expander follows it.
const Provider<QString> fakeStateProvider(QStringLiteral("fakeStateProvider"),
                                          [](Ref&) { return QString(); });

// Scope is declared before window, so it is destroyed after it. The page pointer does not own
// anything: the window owns the page as its central widget.
struct PageWindow {
    std::unique_ptr<Scope> scope;
    QMainWindow window;
    SettingsPage* page;
    // The registry is copied into the scope here, so later changes to the caller's object do not
    // reach this page. The same registry can therefore serve a second window.
    PageWindow(int width, const SettingsRegistry& registry = {})
        : scope(std::make_unique<Scope>(std::vector<Override>{Override::value(
              settingsRegistryProvider, std::make_shared<const SettingsRegistry>(registry))})) {
        page = new SettingsPage(*scope);
        window.setCentralWidget(page);
        window.resize(width, 720);
        window.show();
        // Lets the pending show, resize and layout events run, so visibility and layout can be
        // read right after construction.
        QApplication::processEvents();
    }
    // takeCentralWidget() hands ownership back to the caller, which is why the delete is needed.
    // The page goes before any member, while its scope still exists.
    ~PageWindow() {
        window.close();
        delete window.takeCentralWidget();
    }
    // Replaces the whole text instead of adding to it, so each call starts a new search.
    void type(const QString& text) {
        page->searchField()->setText(text);
        QApplication::processEvents();
    }
};

} // namespace

TEST(SettingsCategories, SearchMatchesTitleAndSearchWords) {
    struct Case {
        QString search;
        QList<C> listed;
    };
    // The lists are compared in order, so "passwort" must give mail before backup. The "  LEXWARE
    // " row shows that outer blanks and letter case are ignored, and the last row that no match
    // gives an empty list.
    const QList<Case> cases{
        {QStringLiteral("imap"), {C::mail}},
        {QStringLiteral("passwort"), {C::mail, C::backup}},
        {QStringLiteral("termine"), {C::reminders}},
        {QStringLiteral("Rechtliches"), {C::legal}},
        {QStringLiteral("  LEXWARE "), {C::accounting}},
        {QStringLiteral("über das"), {C::system}},
        {QStringLiteral("gibtsnicht"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchingSettingsCategories(c.search), c.listed) << c.search.toStdString();
    // Blanks alone count as no search and list every category.
    EXPECT_EQ(matchingSettingsCategories(QStringLiteral("   ")).size(), kSettingsCategoryCount);
    // The title does not contain "termine", so the row above that finds reminders by it must have
    // matched a search word.
    EXPECT_EQ(settingsCategoryInfo(C::reminders).title, QStringLiteral("Benachrichtigungen"));
}

TEST(SettingsPage, TypingFiltersAndNothingFoundKeepsTheSelectedCategory) {
    PageWindow w(1200);
    w.page->open(C::backup);
    EXPECT_EQ(w.page->listedCategories().size(), kSettingsCategoryCount);
    EXPECT_FALSE(w.page->nothingFoundShown());

    w.type(QStringLiteral("passwort"));
    EXPECT_EQ(w.page->listedCategories(), (QList<C>{C::mail, C::backup}));

    w.type(QStringLiteral("nichts davon"));
    EXPECT_TRUE(w.page->listedCategories().isEmpty());
    EXPECT_TRUE(w.page->nothingFoundShown());
    // The filter narrows the list only. The content opened earlier stays in place and visible
    // although its category is no longer listed.
    EXPECT_EQ(w.page->shownCategory(), C::backup);
    ASSERT_NE(w.page->shownContent(), nullptr);
    EXPECT_TRUE(w.page->shownContent()->isVisible());

    // Enter with nothing listed changes nothing.
    QTest::keyClick(w.page->searchField(), Qt::Key_Return);
    EXPECT_EQ(w.scope->read(settingsCategoryProvider), C::backup);

    // The clear action empties the field and the search.
    QAction* clear = nullptr;
    // The action belongs to the search field and is picked out by its tooltip; the assertion below
    // stops the test before a null action is used.
    for (QAction* action : w.page->searchField()->actions())
        if (action->toolTip() == QStringLiteral("Suche leeren"))
            clear = action;
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->isVisible());
    clear->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(w.page->searchField()->text().isEmpty());
    // The action shows only while there is text to clear: visible with "nichts davon", hidden once
    // the field is empty.
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(w.page->listedCategories().size(), kSettingsCategoryCount);
}

TEST(SettingsPage, EnterOpensTheFirstMatchWide) {
    PageWindow w(1200);
    // With nothing chosen yet, the wide layout already shows a category, namely legal.
    EXPECT_EQ(w.page->shownCategory(), C::legal);
    w.type(QStringLiteral("passwort"));
    QTest::keyClick(w.page->searchField(), Qt::Key_Return);
    // "passwort" lists mail, then backup, so Enter takes mail. Both the scope's value and the page
    // are checked, because the page must follow the selection.
    EXPECT_EQ(w.scope->read(settingsCategoryProvider), C::mail);
    EXPECT_EQ(w.page->shownCategory(), C::mail);
    const auto* title = w.page->findChild<AppText*>(QStringLiteral("settingsCategoryTitle"),
                                                    Qt::FindChildrenRecursively);
    ASSERT_NE(title, nullptr);
}

TEST(SettingsPage, CompactOpensAScreenAndBackReturnsToTheList) {
    PageWindow w(400);
    EXPECT_TRUE(w.page->isCompactLayout());
    // No shown category means that the compact page is at its list.
    EXPECT_EQ(w.page->shownCategory(), std::nullopt);
    w.type(QStringLiteral("termine"));
    QTest::keyClick(w.page->searchField(), Qt::Key_Return);
    EXPECT_EQ(w.page->shownCategory(), C::reminders);
    auto* screen = w.page->findChild<QWidget*>(QStringLiteral("settingsCategoryScreen"));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
    auto* back = screen->findChild<QPushButton*>(QStringLiteral("settingsBack"));
    ASSERT_NE(back, nullptr);
    // Going back changes what is shown, not what is selected: shownCategory() becomes empty while
    // the provider keeps reminders.
    back->click();
    QApplication::processEvents();
    EXPECT_EQ(w.page->shownCategory(), std::nullopt);
    EXPECT_TRUE(w.page->searchField()->isVisible());
    // The selection stays.
    EXPECT_EQ(w.scope->read(settingsCategoryProvider), C::reminders);
}

// The selection is kept in the scope, so the scope is created outside the block and outlives the
// first page.
TEST(SettingsPage, SelectionSurvivesANewPageInTheSameScope) {
    auto scope = std::make_unique<Scope>();
    {
        // This window owns its page and deletes it at the end of the block. Only the scope carries
        // over to the second window.
        QMainWindow window;
        auto* page = new SettingsPage(*scope);
        window.setCentralWidget(page);
        window.resize(1200, 720);
        window.show();
        page->open(C::updates);
    }
    QMainWindow window;
    auto* page = new SettingsPage(*scope);
    window.setCentralWidget(page);
    window.resize(1200, 720);
    window.show();
    QApplication::processEvents();
    // Nobody called open() on this page; it took updates from the scope.
    EXPECT_EQ(page->shownCategory(), C::updates);
    EXPECT_TRUE(page->searchField()->text().isEmpty());
}

TEST(SettingsPage, UnregisteredCardsArePlaceholdersAndRegisteredOnesShow) {
    SettingsRegistry registry;
    // Only devices gets a card, so the other categories opened below must fall back to
    // placeholders.
    registry.setCard(SettingsCard::devices, settingsCardOf<FakeCard>());
    PageWindow w(1200, registry);

    w.page->open(C::devices);
    QWidget* content = w.page->shownContent();
    ASSERT_NE(content, nullptr);
    EXPECT_NE(content->findChild<QWidget*>(QStringLiteral("fakeCard")), nullptr);
    EXPECT_EQ(content->findChildren<QWidget*>(kSettingsPlaceholderName).size(), 0);

    // The system category without any card: one placeholder per place.
    w.page->open(C::system);
    // Fetched again because the earlier pointer belongs to the content of the devices category.
    content = w.page->shownContent();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->findChildren<QWidget*>(kSettingsPlaceholderName).size(), 4);
    w.page->open(C::mail);
    EXPECT_EQ(w.page->shownContent()->findChildren<QWidget*>(kSettingsPlaceholderName).size(), 2);
}

TEST(SettingsPage, ExpanderSubtitleFollowsTheCardsStateAndOpensAsTheCardSays) {
    SettingsRegistry registry;
    registry.setCard(SettingsCard::mailAccount, settingsCardOf<FakeCard>());
    // The first function turns the state into the subtitle, the second says whether the expander
    // starts open. An empty address gives the "Nicht verbunden" text and true; a filled one gives
    // the address itself and false.
    registry.setSummary(SettingsCard::mailAccount,
                        summaryFollowing(
                            fakeStateProvider,
                            [](const QString& address) {
                                return address.isEmpty()
                                           ? QStringLiteral("Nicht verbunden – hier einrichten")
                                           : address;
                            },
                            [](const QString& address) { return address.isEmpty(); }));
    registry.setCard(SettingsCard::backup, settingsCardOf<FakeCard>());
    PageWindow w(1200, registry);

    w.page->open(C::mail);
    auto* expander = w.page->shownContent()->findChild<SettingsExpander*>();
    ASSERT_NE(expander, nullptr);
    EXPECT_TRUE(expander->isOpen());
    EXPECT_EQ(expander->subtitle(), QStringLiteral("Nicht verbunden – hier einrichten"));
    w.scope->set(fakeStateProvider, QStringLiteral("werkstatt@example.de"));
    // Read directly after set() with no events processed between, so the subtitle has to follow
    // the state at once.
    EXPECT_EQ(expander->subtitle(), QStringLiteral("werkstatt@example.de"));
    EXPECT_TRUE(expander->isOpen()); // connecting while shown leaves it open

    // A card without summary: the fixed "not set up" subtitle, open at first.
    w.page->open(C::backup);
    auto* backup = w.page->shownContent()->findChild<SettingsExpander*>();
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(backup->subtitle(), QStringLiteral("Nicht eingerichtet"));
    EXPECT_TRUE(backup->isOpen());

    // Built anew with an account: starts closed.
    PageWindow again(1200, registry);
    // Has to come before open(): the start state is decided when the expander is built. This
    // window has a scope of its own, so the address is set again here.
    again.scope->set(fakeStateProvider, QStringLiteral("werkstatt@example.de"));
    again.page->open(C::mail);
    auto* closed = again.page->shownContent()->findChild<SettingsExpander*>();
    ASSERT_NE(closed, nullptr);
    EXPECT_FALSE(closed->isOpen());
}
