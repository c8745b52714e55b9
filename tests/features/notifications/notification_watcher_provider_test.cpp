// The watchers as the shell keeps them: fed by the mails table, the order book and the timer of
// the dependency scope.

#include "core/database/rows.h"
#include "core/preferences.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "features/notifications/data/notification_watchers.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/notification_watcher_provider.h"
#include "features/orders/data/order_repository.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;
using namespace std::chrono_literals;

namespace {

class WatcherProviderTest : public ::testing::Test {
protected:
    // The scope goes first, while the database is still there. The pause lets work that is already
    // under way come to an end before the members are destroyed.
    ~WatcherProviderTest() override {
        scope.reset();
        settle(100ms);
    }

    // The default of 15 minutes is longer than a test runs, so the timer plays no part unless a
    // test passes a short interval. The clock reads the member now at each call, so a test can
    // move the time after the start.
    void start(std::chrono::milliseconds interval = std::chrono::seconds(900)) {
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(databaseProvider, database.db),
            Override::value(clockProvider, Clock([this] { return now; })),
            Override::value(productInfoProvider, ProductInfo{}),
            Override::value(secretStoreProvider, std::shared_ptr<SecretStore>(database.store)),
            Override::value(preferencesProvider,
                            Preferences::open(home.filePath(QStringLiteral("prefs.json")))),
            Override::value(databaseFileProvider, database.file),
            Override::value(notificationCheckIntervalProvider, interval)});
        scope->read(notificationWatcherProvider);
    }

    // The titles in stored order, read through the center and not from the watchers, so a title
    // counts once its notification has been stored.
    QStringList recentTitles() {
        QStringList titles;
        for (const AppNotification& n : await(scope->read(notificationCenterProvider)->recent()))
            titles.append(n.title);
        return titles;
    }

    // The scope is declared last because it uses the database and the folder and has to be
    // destroyed before them.
    TestDatabase database;
    TemporaryFolder home;
    QDateTime now = QDateTime(QDate(2026, 3, 16), QTime(9, 0));
    std::unique_ptr<Scope> scope;
};

// Due on 12 March and still in progress, so it is four days overdue on the 16th, the day the tests
// use.
OrderInput overdueOrder() {
    OrderInput input;
    input.customer = QStringLiteral("Kunde");
    input.partName = QStringLiteral("Welle");
    input.dueDate = QDate(2026, 3, 12);
    input.status = OrderStatus::inProgress;
    return input;
}

} // namespace

TEST_F(WatcherProviderTest, ANewRecognisedMailIsNotifiedAsItIsStored) {
    start();
    // The first pass sets the mark.
    ASSERT_TRUE(waitUntil(
        [&] { return await(database.db->getMeta(kNotificationsMailsUntilKey)).has_value(); }));
    // One minute past the clock, and so later than the mark. Inserted before the mark was set, the
    // mail could count as one that had been there already.
    const QDateTime at = now.addSecs(60);
    MailsCompanion mail = MailsCompanion::insert(
        QStringLiteral("m1"), at, at, QStringLiteral("info@kunde.de"), QStringLiteral("Anfrage"),
        at, QStringLiteral("Text"), QStringLiteral("open"), 1, 1);
    // A mail counts as recognised once its analysis is done; the kind "inquiry" in the stored JSON
    // leads to the title "Neue Anfrage".
    mail.analysisState = QStringLiteral("done");
    mail.analysis = std::optional<QString>(QStringLiteral(R"({"kind":"inquiry","items":[]})"));
    mail.analyzedAt = std::optional<QDateTime>(at);
    await(database.db->insert(mailsTable, mail));
    ASSERT_TRUE(waitUntil([&] { return recentTitles() == QStringList{"Neue Anfrage"}; }));
}

TEST_F(WatcherProviderTest, BeforeSevenNothingThenTheTimerSumsUpTheDayOnce) {
    now = QDateTime(QDate(2026, 3, 16), QTime(6, 30));
    SqlOrderRepository orders(database.db, [this] { return now; });
    // The order exists before the watchers start, so the hour is the one thing that holds the
    // summary back.
    await(orders.create(overdueOrder()));
    start(50ms);
    // Time for about six ticks of the 50 ms timer, all at 06:30, and none of them may notify.
    settle(300ms);
    EXPECT_TRUE(recentTitles().isEmpty());
    // Seven o'clock sharp already counts. Nothing but the clock changes here, so the next tick has
    // to notice it.
    now = QDateTime(QDate(2026, 3, 16), QTime(7, 0));
    ASSERT_TRUE(waitUntil([&] { return recentTitles() == QStringList{"Termine"}; }));
    // Several more ticks on the same day must not repeat the summary.
    settle(300ms);
    EXPECT_EQ(recentTitles(), QStringList{"Termine"});
}

TEST_F(WatcherProviderTest, TheFirstLoadOfTheOrdersAfterSevenSumsUpTheDay) {
    SqlOrderRepository orders(database.db, [this] { return now; });
    await(orders.create(overdueOrder()));
    // It is 09:00 and the timer is 15 minutes away, so the summary has to come from the orders
    // being loaded.
    start();
    ASSERT_TRUE(waitUntil([&] { return recentTitles() == QStringList{"Termine"}; }));
}
