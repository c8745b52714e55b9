// Each kind of notification travels from its watcher through the centre and the application's
// client of "app/notify" to the host's channel and the desktop's notification daemon; a click
// on it in the daemon comes back as the page to open.

#include "core/database/rows.h"
#include "features/notifications/data/notification_platform.h"
#include "features/notifications/data/notification_watchers.h"
#include "host/notification_daemon.h"
#include "support/test_database.h"

using namespace tervix;
using namespace tervix::testing;

namespace {

class NotificationFlowTest : public NotifyChannelTest {
protected:
    void SetUp() override {
        NotifyChannelTest::SetUp();
        if (HasFatalFailure())
            return;
        platform = std::make_unique<NotificationPlatform>(channel.get());
        QObject::connect(platform.get(), &NotificationPlatform::tapped, platform.get(),
                         [this](NotificationTarget target) { tapped.append(target); });
        const std::shared_ptr<AppDatabase> db = database.db;
        center = std::make_shared<NotificationCenter>(
            NotificationMeta{
                [db](const QString& key) { return db->getMeta(key); },
                [db](const QString& key, const QString& value) { return db->setMeta(key, value); },
                [db](const QString& key) { return db->deleteMeta(key); }},
            [this] { return now; }, [this](const AppNotification& n) { return platform->show(n); },
            [](const AppNotification&) { return QtFuture::makeReadyFuture(); });
    }

    TestDatabase database;
    QDateTime now = QDateTime(QDate(2026, 3, 16), QTime(9, 0));
    std::unique_ptr<NotificationPlatform> platform;
    std::shared_ptr<NotificationCenter> center;
    QList<NotificationTarget> tapped;
};

} // namespace

TEST_F(NotificationFlowTest, EachKindReachesTheDesktopAndAClickOpensItsPage) {
    const Clock clock = [this] { return now; };
    const std::shared_ptr<AppDatabase> db = database.db;

    // A new order mail from a sender whose name carries markup.
    await(db->setMeta(kNotificationsMailsUntilKey, QStringLiteral("2026-03-16T07:00:00.000Z")));
    const QDateTime analyzed(QDate(2026, 3, 16), QTime(8, 30));
    MailsCompanion mail =
        MailsCompanion::insert(QStringLiteral("m1"), analyzed, analyzed,
                               QStringLiteral("info@kunde.de"), QStringLiteral("Bestellung"),
                               analyzed, QStringLiteral("Text"), QStringLiteral("open"), 1, 1);
    mail.analysisState = QStringLiteral("done");
    mail.analysis = std::optional<QString>(QStringLiteral(
        R"({"kind":"order","customer":"<b>Kunde</b> & Co","items":[{"partName":"Welle"}]})"));
    mail.analyzedAt = std::optional<QDateTime>(analyzed);
    await(db->insert(mailsTable, mail));
    MailNotices mails(db, center,
                      {[] { return QtFuture::makeReadyFuture(CustomerAddresses{}); },
                       [] { return QtFuture::makeReadyFuture(QStringList{}); }},
                      clock);
    await(mails.check());

    // The morning summary with one overdue order.
    Order overdue;
    overdue.id = QStringLiteral("o1");
    overdue.customer = QStringLiteral("Kunde");
    overdue.partName = QStringLiteral("Welle");
    overdue.quantity = 1;
    overdue.dueDate = QDate(2026, 3, 13);
    overdue.status = OrderStatus::inProgress;
    ScheduleNotices schedule(db, center, clock);
    await(schedule.check({overdue}, 2));

    // A problem of the mail fetch.
    ProblemNotices problems(center, clock);
    await(problems.report(QStringLiteral("Mail-Abruf"), QStringLiteral("Server antwortet nicht")));

    ASSERT_TRUE(waitUntil([&] { return shownByDaemon().size() == 3; }));
    const QList<Shown> shown = shownByDaemon();
    EXPECT_EQ(shown[0].summary, QStringLiteral("Neue Bestellung"));
    // Text from a mail is plain text on the desktop: its markup is escaped.
    EXPECT_EQ(shown[0].body, QStringLiteral("&lt;b&gt;Kunde&lt;/b&gt; &amp; Co – Welle"));
    EXPECT_EQ(shown[1].summary, QStringLiteral("Termine"));
    EXPECT_TRUE(shown[1].body.contains(QStringLiteral("überfällig")));
    EXPECT_EQ(shown[2].summary, QStringLiteral("Mail-Abruf klappt nicht"));
    EXPECT_EQ(shown[2].body, QStringLiteral("Server antwortet nicht"));

    // A click on each in the daemon opens its page, in the order clicked.
    const QList<uint> ids = notify->postedIds();
    ASSERT_EQ(ids.size(), 3);
    for (const uint id : {ids[2], ids[0], ids[1]})
        daemonEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                    {QVariant::fromValue(id), QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return tapped.size() == 3; }));
    EXPECT_EQ(tapped,
              (QList<NotificationTarget>{NotificationTarget::settings, NotificationTarget::inbox,
                                         NotificationTarget::schedule}));
    EXPECT_EQ(raised, 3);
}
