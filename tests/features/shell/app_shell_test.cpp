/*
 * Runs the application shell in real windows and checks its layout, navigation marks, badges,
 * watchers, pages and reaction to notifications. A test fills a ShellRegistry first;
 * rootOverrides() copies it into the scope, and the shell built on that scope takes its pages,
 * badge sources and watchers from there. Tests then call select() or openTarget(), or fire a
 * callback the shell handed out, and read the shell's getters. Effects that arrive later, such as
 * closing a sheet or showing a snack bar, are waited for.
 */
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/widgets/side_panel.h"
#include "design/widgets/snack_bar.h"
#include "features/shell/app_shell.h"
#include "support/event_loop_wait.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QMainWindow>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// The registry is copied, but functions in it that capture by reference still use the test's
// locals. Those locals must outlive the shell. Without a notice the provider holds nullopt.
std::vector<Override> rootOverrides(const ShellRegistry& registry,
                                    std::optional<QString> notice = std::nullopt) {
    ProductInfo info;
    info.name = QStringLiteral("Quenlor Tervix");
    info.executableName = QStringLiteral("tervix");
    return {
        Override::value(productInfoProvider, info), Override::value(startupNoticeProvider, notice),
        Override::value(shellRegistryProvider, std::make_shared<const ShellRegistry>(registry))};
}

// A window holding a shell in its own scope.
struct ShellWindow {
    // Declared first so that it is destroyed last, after the window. The shell pointer below is
    // not an owner; the window is.
    std::unique_ptr<Scope> scope;
    QMainWindow window;
    AppShell* shell;
    ShellWindow(int width, const ShellRegistry& registry,
                std::optional<QString> notice = std::nullopt)
        : scope(std::make_unique<Scope>(rootOverrides(registry, notice))) {
        shell = new AppShell(*scope);
        window.setCentralWidget(shell);
        window.resize(width, 720);
        window.show();
        QApplication::processEvents();
    }
    // Deletes the shell by hand once the window has given it up, so it ends while its scope is
    // still there.
    ~ShellWindow() {
        window.close();
        delete window.takeCentralWidget();
    }
};

} // namespace

TEST(AppShell, NavigationFollowsTheWindowWidth) {
    ShellRegistry registry;
    struct Case {
        int width;
        bool bar, rail, sidebar;
    };
    // The widths sit on both sides of each limit: 599 still has the bar, 600 to 999 the rail, and
    // 1000 the sidebar. Exactly one of the three is visible in each case.
    for (const Case& c : {Case{599, true, false, false}, Case{600, false, true, false},
                          Case{999, false, true, false}, Case{1000, false, false, true}}) {
        ShellWindow w(c.width, registry);
        EXPECT_EQ(w.shell->bottomBar()->isVisible(), c.bar) << c.width;
        EXPECT_EQ(w.shell->rail()->isVisible(), c.rail) << c.width;
        EXPECT_EQ(w.shell->sidebar()->isVisible(), c.sidebar) << c.width;
    }
    ShellWindow w(1200, registry);
    // The cases above start at their width; this one changes a live window from 1200 to 700, so
    // the shell must switch from sidebar to rail while running.
    w.window.resize(700, 720);
    QApplication::processEvents();
    EXPECT_EQ(w.shell->layoutClass(), ScreenSize::medium);
    EXPECT_TRUE(w.shell->rail()->isVisible());
}

TEST(AppShell, TheIncomingPageEasesInOver200Ms) {
    ShellRegistry registry;
    ShellWindow w(1200, registry);
    w.shell->select(Destination::schedule);
    QWidget* page = w.shell->currentPage();
    ASSERT_NE(page, nullptr);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    ASSERT_NE(effect, nullptr) << "the new page is shown at once";
    // Read right after select() without processing events, so the animation is caught near its
    // start. Pumping events first could let the opacity pass 0.5.
    EXPECT_LT(effect->opacity(), 0.5);
    const auto* easeIn = page->findChild<QVariantAnimation*>();
    ASSERT_NE(easeIn, nullptr);
    // Checks the set duration instead of measuring time, so a slow machine does not matter. The
    // wait for the end allows 10000 ms for the same reason.
    EXPECT_EQ(easeIn->duration(), 200);
    EXPECT_EQ(easeIn->easingCurve().type(), QEasingCurve::OutCubic);
    // Fully in, the effect goes.
    EXPECT_TRUE(QTest::qWaitFor([page] { return page->graphicsEffect() == nullptr; }, 10000));
}

TEST(AppShell, RailMarksNothingWhileSettingsIsCurrent) {
    ShellRegistry registry;
    ShellWindow w(800, registry);
    EXPECT_EQ(w.shell->railMarked(), Destination::orders);
    w.shell->select(Destination::settings);
    // Settings has no mark among the rail's destinations. Its button has a filled state instead,
    // so the mark is empty while that state is on.
    EXPECT_EQ(w.shell->railMarked(), std::nullopt);
    EXPECT_TRUE(w.shell->railSettingsFilled());
}

TEST(AppShell, MoreIsMarkedForNcAndDismissingTheSheetKeepsIt) {
    ShellRegistry registry;
    ShellWindow w(500, registry);
    w.shell->select(Destination::nc);
    // At width 500 the bottom bar is used. It has no entry for nc, so More is marked and
    // bottomBarMarked() is empty.
    EXPECT_TRUE(w.shell->bottomBarMoreMarked());
    EXPECT_EQ(w.shell->bottomBarMarked(), std::nullopt);
    w.shell->openMoreSheet();
    // The key press below goes to the widget with focus, so the sheet needs time to open and take
    // it.
    settle(250ms);
    ASSERT_EQ(OverlayRoute::openRoutes(&w.window).size(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The route does not have to vanish within the key press, so its end is waited for before the
    // marks are read.
    ASSERT_TRUE(waitUntil([&] { return OverlayRoute::openRoutes(&w.window).isEmpty(); }));
    EXPECT_EQ(w.shell->current(), Destination::nc);
    EXPECT_TRUE(w.shell->bottomBarMoreMarked());
    w.shell->select(Destination::inbox);
    EXPECT_EQ(w.shell->bottomBarMarked(), Destination::inbox);
    EXPECT_FALSE(w.shell->bottomBarMoreMarked());
}

TEST(ShellBadges, CountsColoursAndWords) {
    struct Case {
        int overdue, dueSoon;
        std::optional<ShellBadge> badge;
    };
    // The badge adds both counts, and a single overdue item decides the colour: 2 and 1 give 3 in
    // danger, 0 and 1 give 1 in warning. Two zeros give no badge at all instead of a badge with 0.
    for (const Case& c :
         {Case{2, 1, ShellBadge{3, AppColorRole::danger, "fällig"}},
          Case{0, 1, ShellBadge{1, AppColorRole::warning, "fällig"}}, Case{0, 0, std::nullopt}}) {
        EXPECT_EQ(scheduleBadge(c.overdue, c.dueSoon), c.badge) << c.overdue << "/" << c.dueSoon;
    }
    EXPECT_EQ(inboxBadge(0), std::nullopt);
    EXPECT_EQ(inboxBadge(4), (ShellBadge{4, AppColorRole::accent, "offen"}));
    // The accessible label is the count followed by the badge's word.
    EXPECT_EQ(inboxBadge(4)->accessibleLabel(), "4 offen");
}

namespace {
// A stand-in for the reminder summary: loading (none) or the two counts, with a change signal.
class FakeSummary : public QObject {
    Q_OBJECT
public:
    // Empty means loading, whereas a pair of zeros means loaded with nothing due. The badge is
    // absent in both cases.
    std::optional<std::pair<int, int>> counts;
    void set(std::optional<std::pair<int, int>> value) {
        // Stored before the signal goes out, because receivers read counts again when they are
        // told of a change.
        counts = value;
        Q_EMIT changed();
    }
Q_SIGNALS:
    void changed();
};
} // namespace

TEST(AppShell, ScheduleBadgeFollowsItsSourceAndIsAbsentWhileLoading) {
    // Declared before the window because the badge functions hold a reference to it and the shell
    // uses them until it is gone.
    FakeSummary summary;
    ShellRegistry registry;
    // A badge source has two functions: one computes the current badge, the other subscribes to
    // changes. Tying the connection to context ends it when that object is destroyed.
    registry.setBadge(Destination::schedule,
                      {[&summary](Scope&) -> std::optional<ShellBadge> {
                           if (!summary.counts)
                               return std::nullopt;
                           return scheduleBadge(summary.counts->first, summary.counts->second);
                       },
                       [&summary](Scope&, QObject* context, std::function<void()> changed) {
                           QObject::connect(&summary, &FakeSummary::changed, context, changed);
                       }});
    ShellWindow w(1200, registry);
    EXPECT_EQ(w.shell->badge(Destination::schedule), std::nullopt);
    // The signal runs its receivers within set(), so the badge can be read on the next line: 2 and
    // 1 become 3 in danger.
    summary.set(std::pair{2, 1});
    EXPECT_EQ(w.shell->badge(Destination::schedule),
              (ShellBadge{3, AppColorRole::danger, "fällig"}));
    summary.set(std::pair{0, 0});
    EXPECT_EQ(w.shell->badge(Destination::schedule), std::nullopt);
    EXPECT_EQ(w.shell->badge(Destination::inbox), std::nullopt);
}

TEST(AppShell, WatchersStartOnceInOrderAndEndWithTheScope) {
    // Static, so the watcher functions can use the lists without capturing them. They are cleared
    // because a repeated run in the same process would find the old entries.
    static std::vector<int> created;
    static std::vector<int> disposed;
    created.clear();
    disposed.clear();
    // Each provider has its own allocation, so its address stays the same while the vector grows
    // and references given to the registry remain valid.
    std::vector<std::unique_ptr<WatcherProvider>> watchers;
    ShellRegistry registry;
    for (int i = 0; i < kShellWatcherCount; ++i) {
        watchers.push_back(
            std::make_unique<WatcherProvider>(QStringLiteral("w%1").arg(i), [i](Ref& ref) {
                created.push_back(i);
                ref.onDispose([i] { disposed.push_back(i); });
                return WatcherToken{};
            }));
        // The loop index becomes the enum value, so the expected order 0 to 6 is the order of
        // ShellWatcher.
        registry.setWatcher(ShellWatcher(i), *watchers.back());
    }
    {
        // Built by hand instead of with ShellWindow, since the test has to look before show() and
        // end the shell and the scope separately.
        auto scope = std::make_unique<Scope>(rootOverrides(registry));
        QMainWindow window;
        auto* shell = new AppShell(*scope);
        EXPECT_TRUE(created.empty()); // not before the shell is shown
        window.setCentralWidget(shell);
        window.resize(1000, 700);
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(created, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
        // Showing the shell again or changing the page must not start a watcher a second time; the
        // count stays at 7.
        shell->hide();
        shell->show();
        shell->select(Destination::inbox);
        EXPECT_EQ(created.size(), 7u);
        EXPECT_TRUE(disposed.empty());
        delete window.takeCentralWidget(); // the shell goes; the watchers live with the scope
        EXPECT_TRUE(disposed.empty());
        // Ending the scope is what disposes the watchers. Only their number is checked here, not
        // the order.
        scope.reset();
        EXPECT_EQ(disposed.size(), 7u);
    }
    // The stand-ins of features not built yet carry the watchers' names and do nothing.
    EXPECT_EQ(ShellRegistry().watcher(ShellWatcher::backupScheduler).name(),
              "backupSchedulerProvider");
    EXPECT_EQ(ShellRegistry().watcher(ShellWatcher::notificationWatcher).name(),
              "notificationWatcherProvider");
}

TEST(AppShell, ClickedNotificationClosesPanelAndDialogThenSelects) {
    ShellRegistry registry;
    std::function<void(ShellTarget)> tap;
    // The source receives the shell's open function; keeping it in tap lets the test play a click
    // later. The assertion below makes sure the shell has started the source.
    registry.setNotificationSource(
        [&tap](const ShellContext&, std::function<void(ShellTarget)> open) { tap = open; });
    ShellWindow w(1200, registry);
    ASSERT_TRUE(tap);
    // The future finishes when the panel closes, which is how the test sees that it is gone.
    QFuture<QVariant> panel = showSidePanel(
        w.shell, new SidePanelFrame(QStringLiteral("Auftrag"), std::nullopt, {}, nullptr));
    QDialog dialog(&w.window);
    // open() returns at once, unlike exec(), so the test can go on while the dialog is modal.
    dialog.open();
    settle(50ms);
    tap(ShellTarget::inbox);
    // Selecting is the last step, so once inbox is current the dialog and the panel must already
    // be closed.
    ASSERT_TRUE(waitUntil([&] { return w.shell->current() == Destination::inbox; }));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(panel.isFinished());
}

TEST(AppShell, ClickedNotificationLeavesAGuardedPanelThatRefuses) {
    ShellRegistry registry;
    ShellWindow w(1200, registry);
    int asked = 0;
    // The third argument is asked before the panel may close. It counts the calls and answers
    // false with a future that is already finished.
    QFuture<QVariant> panel = showSidePanel(
        w.shell, new SidePanelFrame(QStringLiteral("Auftrag"), std::nullopt, {}, nullptr),
        [&asked] {
            ++asked;
            return UiFuture<bool>(QtFuture::makeReadyFuture(false));
        });
    QFuture<bool> opened = w.shell->openTarget(ShellTarget::settings);
    ASSERT_TRUE(waitUntil([&] { return opened.isFinished(); }));
    // A refusal stops the whole request: the result is false, the guard was asked just once,
    // orders stays current and the panel stays open.
    EXPECT_FALSE(opened.result());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.shell->current(), Destination::orders);
    EXPECT_FALSE(panel.isFinished());
}

TEST(AppShell, RestartNoticeShowsOnceAsSnackBar) {
    ShellRegistry registry;
    ShellWindow w(1200, registry,
                  QStringLiteral("Alle Daten wurden gelöscht. Das Programm ist zurückgesetzt."));
    ASSERT_TRUE(waitUntil([&] { return SnackBar::current(w.shell) != nullptr; }));
    EXPECT_EQ(SnackBar::current(w.shell)->text(),
              "Alle Daten wurden gelöscht. Das Programm ist zurückgesetzt.");
    // After dismissing, the shell is hidden and shown again to prove that the notice is not tied
    // to each show. The short wait gives a second snack bar time to appear.
    SnackBar::current(w.shell)->dismiss();
    w.shell->hide();
    w.shell->show();
    settle(20ms);
    EXPECT_EQ(SnackBar::current(w.shell), nullptr);
}

TEST(AppShell, RegisteredPagesAndTidyPlaceholders) {
    ShellRegistry registry;
    int built = 0;
    registry.setPage(Destination::schedule, [&built](const ShellContext&) {
        ++built;
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("termine"));
        return page;
    });
    ShellWindow w(1200, registry);
    // The shell starts at orders, for which no page is registered, so a placeholder stands there.
    EXPECT_EQ(w.shell->currentPage()->objectName(), "placeholder");
    w.shell->select(Destination::schedule);
    EXPECT_EQ(w.shell->currentPage()->objectName(), "termine");
    // Selecting the current destination again keeps its page, so the builder has run only once.
    w.shell->select(Destination::schedule);
    EXPECT_EQ(built, 1);
    // QPointer becomes null when its object is destroyed. It shows that leaving a destination
    // deletes its page within select(), as no events are processed between.
    QPointer<QWidget> old = w.shell->currentPage();
    w.shell->select(Destination::orders);
    EXPECT_TRUE(old.isNull());
    w.shell->select(Destination::schedule);
    EXPECT_EQ(built, 2); // a destination builds its page anew
}

#include "app_shell_test.moc"
