// The layout rules on the program as it is wired: every settings category and the pages that show
// notices, in the window widths of a small and a wide screen, on a fresh database (nothing set
// up yet, where most notices show).

#include "core/database/app_database.h"
#include "core/preferences.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "design/theme_presets.h"
#include "design/theme_runtime.h"
#include "design/widgets/app_text.h"
#include "design/widgets/settings_tiles.h"
#include "features/nc/widgets/nc_folder_setup.h"
#include "features/settings/settings_category.h"
#include "features/shell/app_shell.h"
#include "root/app_composition.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"
#include "support/layout_rules.h"
#include "support/temporary_folder.h"

#include <QApplication>
#include <QMainWindow>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;
using namespace std::chrono_literals;

// Builds the complete app shell on a new database in a temporary folder and measures the geometry
// its widgets really get. SetUp joins the test's own values with the wiring of appComposition()
// into one Scope; showShell then opens a window on that scope at a given width. A test steers the
// shell through select() and settingsCategoryProvider and lets the event loop run before it
// measures, as a page's geometry is only final after its pending events.
class LayoutRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        installAppLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        ThemeRuntime::instance().setPreset(themeById(QStringLiteral("klar")), false);
        ProductInfo info;
        info.name = QStringLiteral("Quenlor Tervix");
        info.executableName = QStringLiteral("tervix-test");
        info.publisher = QStringLiteral("Quenlor");
        database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("daten.db")),
                                                 QByteArray(64, 'a'));
        std::vector<Override> overrides{
            Override::value(productInfoProvider, info),
            Override::value(preferencesProvider,
                            Preferences::open(dir.filePath(QStringLiteral("einstellungen.json")))),
            Override::value(startupNoticeProvider, std::optional<QString>()),
            Override::value(databaseFileProvider, dir.filePath(QStringLiteral("daten.db"))),
            Override::value(databaseProvider, database),
            Override::value(secretStoreProvider,
                            std::shared_ptr<SecretStore>(std::make_shared<InMemorySecretStore>())),
            Override::value(replaceDataProvider, ReplaceData([](DataAction, std::optional<QString>,
                                                                std::optional<QString>) {
                                // Replacing data does nothing here: the future is finished at
                                // once, so a caller never waits.
                                return QtFuture::makeReadyFuture();
                            }))};
        const std::vector<Override> wiring = appComposition();
        overrides.insert(overrides.end(), wiring.begin(), wiring.end());
        scope = std::make_unique<Scope>(overrides);
    }

    void TearDown() override {
        // The order matters: the shell in the window was built on a reference to the scope, so it
        // goes first. The fixture's own pointer keeps the database alive past the scope, and
        // waiting for close() ends its work before the temporary folder goes.
        window.reset();
        scope.reset();
        database->close().waitForFinished();
    }

    // The returned shell belongs to the window and dies with it, so the pointer is good only until
    // window is reset or showShell runs again.
    AppShell* showShell(int width) {
        window = std::make_unique<QMainWindow>();
        auto* shell = new AppShell(*scope);
        window->setCentralWidget(shell);
        window->resize(width, 800);
        window->show();
        settle(100ms);
        return shell;
    }

    // Members are destroyed in reverse order, so the folder outlasts everything that may still use
    // files in it, even after a failed test.
    TemporaryFolder dir;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<Scope> scope;
    std::unique_ptr<QMainWindow> window;
};

TEST_F(LayoutRulesTest, NoNoticeTouchesTheBorderOfItsCardOnAnySettingsCategory) {
    for (const int width : {900, 1280}) {
        AppShell* shell = showShell(width);
        shell->select(Destination::settings);
        settle(300ms);
        // Counts sightings, not distinct notices: one visible in two categories counts twice.
        // Without this total, pages that show no notice at all would pass the rule unnoticed.
        int notices = 0;
        for (const SettingsCategoryInfo& category : settingsCategories()) {
            scope->set(settingsCategoryProvider, category.category);
            // The cards load their state from the database; the NC card is the one that showed
            // the fault, so wait for its set-up.
            if (category.category == SettingsCategory::nc) {
                // The card is looked up again on each turn, as it may not exist yet or may have
                // been replaced. After waitUntil's default 10 s the assertion ends the test.
                ASSERT_TRUE(waitUntil([&] {
                    auto* card = window->findChild<NcSettingsCard*>();
                    return card && card->mode() == QStringLiteral("setup");
                }));
            }
            settle(300ms);
            for (const Notice* notice : window->findChildren<Notice*>())
                notices += notice->isVisibleTo(window.get()) ? 1 : 0;
            // Uses the default inset of 8 px: a notice 300 px wide at x 6 in a card of 320 px has
            // 6 px left and 14 px right, so it is listed.
            const QStringList touching = noticesTouchingTheirFrame(window.get());
            EXPECT_TRUE(touching.isEmpty()) << width << " px, " << category.title.toStdString()
                                            << ": " << touching.join(u'\n').toStdString();
        }
        // The rule saw the notices of a fresh program (mail, backup, NC, …).
        EXPECT_GE(notices, 3) << width << " px";
        shell->select(Destination::nc);
        settle(300ms);
        const QStringList touching = noticesTouchingTheirFrame(window.get());
        EXPECT_TRUE(touching.isEmpty())
            << width << " px, NC-Programme: " << touching.join(u'\n').toStdString();
        // Each width starts with a newly built shell; the scope and its database stay the same.
        window.reset();
    }
}

TEST_F(LayoutRulesTest, ASettingsTilePutsItsButtonBelowItsTextWhenTheTextWouldGetLessThanHalf) {
    struct Case {
        int window;
        bool below;
    };
    // The system category's reset tile: at 900 its text had about 180 px beside the button.
    for (const Case c : {Case{900, true}, Case{1280, false}}) {
        AppShell* shell = showShell(c.window);
        shell->select(Destination::settings);
        scope->set(settingsCategoryProvider, SettingsCategory::system);
        settle(300ms);
        QWidget* button = window->findChild<QWidget*>(QStringLiteral("resetButton"));
        ASSERT_NE(button, nullptr);
        TileRow* row = nullptr;
        // Climbs from the button to the nearest TileRow around it; the loop ends once row is set
        // or the parents run out.
        for (QWidget* up = button->parentWidget(); up && !row; up = up->parentWidget())
            row = qobject_cast<TileRow*>(up);
        ASSERT_NE(row, nullptr);
        const QWidget* subtitle = row->subtitleLabel();
        ASSERT_NE(subtitle, nullptr);
        // Both rectangles are mapped into the row, because the label and the button may have
        // different parents and their own positions would not compare.
        const QRect text(subtitle->mapTo(row, QPoint(0, 0)), subtitle->size());
        const QRect trailing(button->mapTo(row, QPoint(0, 0)), button->size());
        if (c.below) {
            EXPECT_GE(trailing.top(), text.bottom()) << c.window;
            EXPECT_EQ(trailing.left(), text.left()) << c.window;
            // The text takes the row's width: the subtitle's few lines, not nine.
            EXPECT_GE(text.width(), row->width() / 2) << c.window;
        } else {
            // Side by side, the text must still keep half the row: in a row of 800 px, at least
            // 400.
            EXPECT_GE(trailing.left(), text.right()) << c.window;
            EXPECT_GE(text.width(), row->width() / 2) << c.window;
        }
        // Every part of the tile stays inside it.
        EXPECT_LE(trailing.bottom(), row->height()) << c.window;
        EXPECT_LE(text.bottom(), row->height()) << c.window;
        window.reset();
    }
}

} // namespace
} // namespace tervix
