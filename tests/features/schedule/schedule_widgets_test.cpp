/*
 * Builds the schedule page and the reminder banner on a scope with a fixed day and given orders,
 * then checks what they show and how they react to clicks and changes. The fixture's start() makes
 * a new scope over the same preferences file, which acts as a restart of the program. Widgets hold
 * on to the scope they were built with, so each test lets them go before it calls start() again.
 * Changes are made through the providers, and the event loop has to run before the page is looked
 * at again.
 */
#include "core/clock.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "design/app_colors.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/overlay_route.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/suggest_field.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/widgets/order_editor.h"
#include "features/schedule/data/reminder_providers.h"
#include "features/schedule/widgets/reminder_banner.h"
#include "features/schedule/widgets/schedule_page.h"
#include "features/schedule/widgets/schedule_row.h"
#include "schedule_orders.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Wednesday 26 March 2025: the week of the spring change to daylight-saving time.
const QDate kWednesday(2025, 3, 26);

class ScheduleWidgetsTest : public ::testing::Test {
protected:
    TemporaryFolder dir;
    QString prefsFile = dir.filePath(QStringLiteral("einstellungen.json"));
    std::unique_ptr<Scope> scope;

    // A new scope, as after a start of the program, on the given day with the given orders.
    void start(const QList<Order>& orders, const QDate& today = kWednesday) {
        const QDateTime now(today, QTime(9, 30));
        // Assigning the new scope destroys the previous one. The clock returns the same moment on
        // each call, and the repository is an empty pointer, so what the widgets show comes from
        // the orders set here.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(preferencesProvider, Preferences::open(prefsFile)),
            Override::value(clockProvider, Clock([now] { return now; })),
            Override::value(ordersProvider, AsyncValue<QList<Order>>::data(orders)),
            Override::value(orderRepositoryProvider, std::shared_ptr<OrderRepository>()),
        });
    }

    // Searches the whole tree below the widget and also takes texts that are hidden, so a text
    // missing from the list was not merely made invisible.
    static QStringList texts(const QWidget& widget) {
        QStringList list;
        for (const AppText* text : widget.findChildren<AppText*>())
            list << text->text();
        return list;
    }
};

TEST_F(ScheduleWidgetsTest, PageWithoutOpenOrdersShowsOnlyTheTwoWeeks) {
    // Delivered and invoiced orders count nowhere, however overdue.
    start({order(QStringLiteral("Flansch"), QDate(2025, 3, 1), OrderStatus::delivered),
           order(QStringLiteral("Welle"), std::nullopt, OrderStatus::invoiced)});
    SchedulePage page(*scope);
    page.resize(1000, 800);
    const auto* frame = page.findChild<PageFrame*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->header()->subtitleLabel()->text(), QStringLiteral("Keine offenen Aufträge"));
    const QStringList shown = texts(page);
    EXPECT_TRUE(shown.contains(QStringLiteral("Diese Woche")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Nächste Woche")));
    // Once for each of the two week sections, which stay on the page even when they are empty.
    EXPECT_EQ(shown.count(QStringLiteral("Keine Termine")), 2);
    // These names hold umlauts, so they are converted from UTF-8 before the comparison.
    for (const char* hidden : {"Überfällig", "Später", "Ohne Termin"})
        EXPECT_FALSE(shown.contains(QString::fromUtf8(hidden))) << hidden;
    EXPECT_TRUE(page.findChildren<ScheduleRow*>().isEmpty());
}

TEST_F(ScheduleWidgetsTest, SubtitleWithNothingDueSaysHowManyOrdersAreOpenInItsNumber) {
    // 25 April is neither overdue nor within the default lead of 2 days, so the subtitle has no
    // reminder to give and falls back to the number of open orders.
    const QDate later = kWednesday.addDays(30);
    struct Case {
        QList<Order> orders;
        QString subtitle;
    };
    for (const Case& c : {Case{{order(QStringLiteral("Lagerbock"), later)},
                               QStringLiteral("1 offener Auftrag – nichts überfällig")},
                          Case{{order(QStringLiteral("Lagerbock"), later),
                                order(QStringLiteral("Welle"), std::nullopt)},
                               QStringLiteral("2 offene Aufträge – nichts überfällig")}}) {
        start(c.orders);
        SchedulePage page(*scope);
        page.resize(1000, 800);
        EXPECT_EQ(page.findChild<PageFrame*>()->header()->subtitleLabel()->text(), c.subtitle);
    }
}

TEST_F(ScheduleWidgetsTest, PageGroupsRowsAndNamesTheWeeksAcrossTheClockChange) {
    start({order(QStringLiteral("Sonntag"), QDate(2025, 3, 30)),
           order(QStringLiteral("Gestern"), QDate(2025, 3, 25)),
           order(QStringLiteral("Montag"), QDate(2025, 3, 31)),
           order(QStringLiteral("Später"), QDate(2025, 4, 7)),
           order(QStringLiteral("Offen"), std::nullopt)});
    SchedulePage page(*scope);
    page.resize(1000, 1200);
    const QStringList shown = texts(page);
    EXPECT_TRUE(shown.contains(QStringLiteral("24.03. – 30.03.")));
    EXPECT_TRUE(shown.contains(QStringLiteral("31.03. – 06.04.")));
    QList<Order> rows;
    // The rows come in the order in which they were created. This works as the display order here
    // because the page has just been built and nothing was replaced.
    for (const ScheduleRow* row : page.findChildren<ScheduleRow*>())
        rows << row->order();
    // Overdue, this week, next week, later, without date.
    EXPECT_EQ(partNames(rows), (QStringList{QStringLiteral("Gestern"), QStringLiteral("Sonntag"),
                                            QStringLiteral("Montag"), QStringLiteral("Später"),
                                            QStringLiteral("Offen")}));
    // Sunday the 30th is 4 days away and so outside the lead of 2 days; only the order of the 25th
    // is counted.
    EXPECT_EQ(page.findChild<PageFrame*>()->header()->subtitleLabel()->text(),
              QStringLiteral("1 Auftrag ist überfällig."));
}

TEST_F(ScheduleWidgetsTest, AChangeBuildsOnlyTheRowsWhoseOrderChangedOnTheSameDay) {
    // Monday, Thursday and Friday of this week, and a delivered order that the page leaves out.
    const QList<Order> orders{
        order(QStringLiteral("Achse"), QDate(2025, 3, 24)),
        order(QStringLiteral("Buchse"), QDate(2025, 3, 27)),
        order(QStringLiteral("Deckel"), QDate(2025, 3, 28)),
        order(QStringLiteral("Zapfen"), QDate(2025, 3, 3), OrderStatus::delivered)};
    // One change to a running page, with what should be left of the old rows and what should be
    // shown afterwards.
    struct Case {
        const char* name;
        std::function<void(Scope&)> change;
        QList<bool> kept;  // per row before the change
        QStringList parts; // the rows after it, in their order
        QString subtitle;
    };
    // Works on a copy of the list, so a case never sees the edit of another one. The index refers
    // to the list above: 1 is Buchse, 3 is the delivered Zapfen.
    const auto withOrder = [orders](int i, const std::function<void(Order&)>& edit) {
        QList<Order> changed = orders;
        edit(changed[i]);
        return AsyncValue<QList<Order>>::data(changed);
    };
    const QStringList abd{QStringLiteral("Achse"), QStringLiteral("Buchse"),
                          QStringLiteral("Deckel")};
    // On the 26th, Achse (24th) is overdue, while Buchse (27th) and Deckel (28th) lie within 2
    // days.
    const QString overdueOne = ReminderSummary{1, 2}.describe(2);
    // A row is kept when its order and the day are both unchanged. The last case changes just the
    // day, to the 27th: the counts stay at {1, 2}, yet all three rows are replaced.
    const Case cases[] = {
        {"an open order's status",
         [&](Scope& s) {
             // An order that is done still counts as open, so its row is replaced but the subtitle
             // stays.
             s.set(ordersProvider, withOrder(1, [](Order& o) { o.status = OrderStatus::done; }));
         },
         {true, false, true},
         abd,
         overdueOne},
        {"an order the page does not show",
         [&](Scope& s) {
             // The list differs from the one before, but no order on the page does, so no row may
             // be rebuilt.
             s.set(ordersProvider, withOrder(3, [](Order& o) { o.notes = QStringLiteral("x"); }));
         },
         {true, true, true},
         abd,
         overdueOne},
        {"the lead days, which only change the subtitle",
         [](Scope& s) { ReminderLeadDays::set(s, 3); },
         {true, true, true},
         abd,
         ReminderSummary{1, 2}.describe(3)},
        {"an order delivered",
         [&](Scope& s) {
             s.set(ordersProvider,
                   withOrder(1, [](Order& o) { o.status = OrderStatus::delivered; }));
         },
         {true, false, true},
         {QStringLiteral("Achse"), QStringLiteral("Deckel")},
         ReminderSummary{1, 1}.describe(2)},
        {"a due date that moves an order to the end of the week",
         [&](Scope& s) {
             // Saturday the 29th is 3 days away: Achse stops being overdue without becoming soon,
             // which leaves {0, 2}, and it sorts behind Deckel.
             s.set(ordersProvider, withOrder(0, [](Order& o) { o.dueDate = QDate(2025, 3, 29); }));
         },
         {false, true, true},
         {QStringLiteral("Buchse"), QStringLiteral("Deckel"), QStringLiteral("Achse")},
         ReminderSummary{0, 2}.describe(2)},
        {"the day",
         [](Scope& s) { s.set(todayProvider, QDate(2025, 3, 27)); },
         {false, false, false},
         abd,
         ReminderSummary{1, 2}.describe(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with the lead days writes 3 into this file, and later cases would then describe
        // 3 days instead of 2. The file must go before start() opens it.
        QFile::remove(prefsFile); // lead days as stored by nobody
        start(orders);
        SchedulePage page(*scope);
        page.resize(1000, 1200);
        // The rows are compared by position further down, which needs a page that has been laid
        // out.
        page.show();
        const QList<ScheduleRow*> before = page.findChildren<ScheduleRow*>();
        ASSERT_EQ(before.size(), 3);
        // A QPointer turns null when its row is deleted. With plain pointers, a new row that
        // happened to get the address of an old one would pass for a kept row.
        QList<QPointer<ScheduleRow>> watched(before.begin(), before.end());
        c.change(*scope);
        QCoreApplication::processEvents(); // the rebuild
        QCoreApplication::processEvents(); // new widgets shown
        // processEvents() does not carry out deleteLater(), so the deletions are delivered here by
        // hand; otherwise replaced rows would still be found below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QList<ScheduleRow*> after;
        // Leaves out rows that still exist as children but have been hidden.
        for (ScheduleRow* row : page.findChildren<ScheduleRow*>())
            if (row->isVisibleTo(&page))
                after << row;
        // New rows come last among the children wherever they stand on the page, so the order is
        // taken from their vertical position.
        std::sort(after.begin(), after.end(), [&](const ScheduleRow* a, const ScheduleRow* b) {
            return a->mapTo(&page, QPoint()).y() < b->mapTo(&page, QPoint()).y();
        });
        QList<Order> shown;
        for (const ScheduleRow* row : after)
            shown << row->order();
        EXPECT_EQ(partNames(shown), c.parts);
        // Kept means that the old row object is still alive and is one of those shown, not just
        // that an equal row took its place.
        for (qsizetype i = 0; i < watched.size(); ++i)
            EXPECT_EQ(!watched[i].isNull() && after.contains(watched[i].data()), c.kept[i])
                << "row " << i;
        // Tab goes through the rows as they stand.
        QList<ScheduleRow*> tabbed;
        // The focus chain is a ring that also holds widgets other than rows, which are skipped.
        // The walk ends when all rows are found or when it is back at the first one; a row missing
        // from the chain then makes the comparison fail instead of looping for ever.
        for (QWidget* w = after.front(); tabbed.size() < after.size(); w = w->nextInFocusChain()) {
            auto* row = qobject_cast<ScheduleRow*>(w);
            if (row != nullptr && after.contains(row) && !tabbed.contains(row))
                tabbed << row;
            if (w->nextInFocusChain() == after.front())
                break;
        }
        EXPECT_EQ(tabbed, after);
        // A new row shows the order as it is now.
        for (const ScheduleRow* row : after)
            EXPECT_EQ(row->findChild<AppBadge*>()->label(), orderStatusLabel(row->order().status));
        const PageFrame* frame = page.findChild<PageFrame*>();
        ASSERT_NE(frame, nullptr);
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(frame->header()->subtitleLabel()->text().toStdString(), c.subtitle.toStdString());
    }
}

TEST_F(ScheduleWidgetsTest, TappingARowOpensTheOrderInTheEditor) {
    start({order(QStringLiteral("Flansch"), kWednesday)});
    QMainWindow window;
    // The window takes ownership of the page through setCentralWidget(), so it is not deleted
    // here.
    auto* page = new SchedulePage(*scope);
    window.setCentralWidget(page);
    window.resize(1000, 800);
    window.show();
    const QList<ScheduleRow*> rows = page->findChildren<ScheduleRow*>();
    ASSERT_EQ(rows.size(), 1);
    QTest::mouseClick(rows.front(), Qt::LeftButton);
    // The editor is not expected at once after the click; the test runs the event loop until it
    // exists, for at most 5 seconds.
    ASSERT_TRUE(waitUntil([&] { return window.findChild<OrderEditor*>() != nullptr; }, 5000ms));
    const OrderEditor* editor = window.findChild<OrderEditor*>();
    EXPECT_FALSE(editor->isNew());
    EXPECT_EQ(editor->partField()->text(), QStringLiteral("Flansch"));
    // Closes what is still open over the window while the window and the scope are both alive.
    OverlayRoute::closeAll(&window);
}

TEST_F(ScheduleWidgetsTest, BannerColourTextAndButtons) {
    // Something overdue gives the danger colour, something merely soon the warning colour. The
    // lead days in the texts are the default 2, as nothing is stored.
    struct Case {
        QList<Order> orders;
        QString text;
        QColor color;
    };
    const AppColors& colors = AppColors::current();
    for (const Case& c :
         {Case{{order(QStringLiteral("A"), kWednesday.addDays(-1))},
               QStringLiteral("Erinnerung: 1 Auftrag ist überfällig."),
               colors.danger()},
          Case{{order(QStringLiteral("B"), kWednesday.addDays(1))},
               QStringLiteral("Erinnerung: 1 Auftrag ist in den nächsten 2 Tagen fällig."),
               colors.warning()}}) {
        start(c.orders);
        int opened = 0;
        ReminderBanner banner(*scope, [&] { ++opened; });
        banner.resize(1000, 200);
        ASSERT_TRUE(banner.isShowing());
        EXPECT_EQ(banner.notice()->text(), c.text);
        EXPECT_EQ(banner.notice()->color(), c.color);
        // The button is found by its label. If it were missing, nothing would be clicked and the
        // count below would stay at 0.
        for (AppButton* button : banner.findChildren<AppButton*>())
            if (button->text() == QStringLiteral("Termine ansehen"))
                button->click();
        EXPECT_EQ(opened, 1);
    }
}

TEST_F(ScheduleWidgetsTest, BannerHiddenForTheDaySurvivesARestartButNotTheNextDay) {
    const QList<Order> orders{order(QStringLiteral("A"), kWednesday)};
    start(orders);
    {
        // The block ends the life of the window, and with it the banner, before start() replaces
        // their scope.
        QWidget window;
        auto* banner = new ReminderBanner(*scope, {}, &window);
        window.resize(1000, 200);
        window.show();
        ASSERT_TRUE(banner->isShowing());
        // The height matters as well as isShowing(), because a hidden banner must not leave a gap.
        EXPECT_GT(banner->height(), 0);
        for (AppButton* button : banner->findChildren<AppButton*>())
            if (button->text() == QStringLiteral("Heute ausblenden"))
                button->click();
        EXPECT_FALSE(banner->isShowing());
        // isShowing() changes at once, but the height is given time to shrink to 0.
        EXPECT_TRUE(waitUntil([&] { return banner->height() == 0; }, 2000ms));
    }

    start(orders); // the same day, after a restart
    EXPECT_FALSE(ReminderBanner(*scope, {}).isShowing());
    // The order is overdue by then, so there is still something to remind of, and only a dismissal
    // that wrongly lasted could hide the banner.
    start(orders, kWednesday.addDays(1)); // the next day
    EXPECT_TRUE(ReminderBanner(*scope, {}).isShowing());
}

} // namespace
