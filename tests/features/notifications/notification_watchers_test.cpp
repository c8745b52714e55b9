/*
 * Checks when notices go out and when they stay silent: for recognised mails, for due orders, for
 * repeated problems, and for a phone that asks what it missed. A check runs from a watcher through
 * the shared notification centre into the list of posted notices. The mail and schedule watchers
 * remember how far they got as text in the meta table, and the tests read it back from there. The
 * clock is a member read at the moment of each call, so a test has to set it before the check it
 * should affect. Two plain tests cover text functions that need neither database nor centre.
 */
#include "core/database/rows.h"
#include "features/devices/link/link_exception.h"
#include "features/notifications/data/notification_watchers.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/notification_watcher_provider.h"
#include "features/schedule/domain/schedule.h"
#include "support/event_loop_wait.h"
#include "support/test_database.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// No zone is given, so this is local time in March 2026. The tests that compare it with UTC texts
// need a local zone one hour ahead of UTC on that date.
QDateTime at(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute));
}

// A real database under a centre whose clock the test moves; what is posted is recorded.
class WatcherTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        // Captures this and reads now at each call, so assigning now moves the time for the centre
        // without building it again.
        const auto clock = [this] { return now; };
        NotificationMeta meta{
            [this](const QString& key) { return db->getMeta(key); },
            [this](const QString& key, const QString& value) { return db->setMeta(key, value); },
            [this](const QString& key) { return db->deleteMeta(key); }};
        // Both functions return a finished future, so awaiting a post waits for no real
        // notification service.
        center = std::make_shared<NotificationCenter>(
            std::move(meta), clock,
            [this](const AppNotification& n) {
                posted.append(n);
                return QtFuture::makeReadyFuture();
            },
            [](const AppNotification&) { return QtFuture::makeReadyFuture(); });
    }

    // nullopt means that the key has never been written or was deleted, which is how the tests see
    // that a watcher left no trace.
    std::optional<QString> meta(const QString& key) { return await(db->getMeta(key)); }

    // 09:00 is past the hour from which the schedule is summed up; a test that never moves the
    // clock can count on that.
    QDateTime now = at(16, 9);
    std::shared_ptr<NotificationCenter> center;
    QList<AppNotification> posted;
};

// Adds the mail watcher with a fixed address book of one customer. The default sender of
// seedMail() is that customer's address, so such a mail gets the customer's name even when the
// recognition names none.
class MailNoticesTest : public WatcherTest {
protected:
    void SetUp() override {
        WatcherTest::SetUp();
        // The database and the centre are handed over here as they are now, so the base set-up has
        // to run first.
        notices = std::make_unique<MailNotices>(
            db, center,
            MailNotices::Customers{[] {
                                       return QtFuture::makeReadyFuture(CustomerAddresses{
                                           {QStringLiteral("Müller Feinmechanik GmbH"),
                                            {QStringLiteral("einkauf@kunde-mueller.de")}}});
                                   },
                                   [] {
                                       return QtFuture::makeReadyFuture(
                                           QStringList{QStringLiteral("Müller Feinmechanik GmbH")});
                                   }},
            [this] { return now; });
    }

    // A stored mail whose recognition ran at analyzedAt with the given answer.
    void seedMail(const QString& id, const QDateTime& analyzedAt, const QString& analysis,
                  const QString& from = QStringLiteral("einkauf@kunde-mueller.de"),
                  const QString& analysisState = QStringLiteral("done"), bool deleted = false) {
        // The recognition time fills the other times of the mail as well, so a test controls the
        // order of mails with one value. uid counts up with each call, so no two mails of a test
        // share one.
        MailsCompanion mail = MailsCompanion::insert(
            id, analyzedAt, analyzedAt, from, QStringLiteral("Anfrage"), analyzedAt,
            QStringLiteral("Text"), QStringLiteral("open"), 1, ++uid);
        // The display name differs from the customer's name, so a notice that shows the customer
        // cannot have taken it from here.
        mail.fromName = std::optional<QString>(QStringLiteral("Petra Sommer"));
        mail.analysisState = analysisState;
        mail.analysis = std::optional<QString>(analysis);
        mail.analyzedAt = std::optional<QDateTime>(analyzedAt);
        if (deleted)
            mail.deletedAt = std::optional<QDateTime>(analyzedAt);
        await(db->insert(mailsTable, mail));
    }

    // Builds the JSON text a recognition leaves behind. An empty customer leaves the key out, so
    // the name has to come from the sender's address; items is an array even without parts.
    static QString answer(const QString& kind, const QStringList& parts,
                          const QString& customer = QString()) {
        nlohmann::ordered_json json = {{"kind", kind.toStdString()}};
        if (!customer.isEmpty())
            json["customer"] = customer.toStdString();
        json["items"] = nlohmann::ordered_json::array();
        for (const QString& part : parts)
            json["items"].push_back({{"partName", part.toStdString()}});
        return QString::fromStdString(json.dump());
    }

    // Writes the UTC form with a trailing Z, not the local form the watcher writes itself: at(16,
    // 8) becomes 2026-03-16T07:00:00.000Z one hour ahead of UTC. Tests that start from here
    // therefore also need that form to be readable.
    void setMark(const QDateTime& mark) {
        await(db->setMeta(kNotificationsMailsUntilKey, mark.toUTC().toString(Qt::ISODateWithMs)));
    }
    std::optional<QDateTime> mark() {
        const std::optional<QString> stored = meta(kNotificationsMailsUntilKey);
        if (!stored)
            return std::nullopt;
        // Text with a Z is read as UTC and text without a zone as local time. QDateTime compares
        // instants, so the result can be compared with at() in either case.
        return QDateTime::fromString(*stored, Qt::ISODateWithMs);
    }

    std::unique_ptr<MailNotices> notices;
    int uid = 0;
};

} // namespace

TEST(MailNoticeBody, NamesThePartsTheRecognitionFound) {
    const auto recognition = [](int items) {
        Recognition r;
        r.kind = MailKind::order;
        for (int i = 1; i <= items; ++i)
            r.items.append(RecognizedItem{QStringLiteral("Welle %1").arg(i)});
        return r;
    };
    // The text has three forms: a hint at the attachment without items, the name of a single part,
    // and only the number for more, so Welle 1 to Welle 3 become "3 Teile".
    EXPECT_EQ(mailNoticeBody(QStringLiteral("Kunde"), recognition(0)),
              QStringLiteral("Kunde – Teile im Anhang"));
    EXPECT_EQ(mailNoticeBody(QStringLiteral("Kunde"), recognition(1)),
              QStringLiteral("Kunde – Welle 1"));
    EXPECT_EQ(mailNoticeBody(QStringLiteral("Kunde"), recognition(3)),
              QStringLiteral("Kunde – 3 Teile"));
}

TEST_F(MailNoticesTest, TheFirstPassOnlySetsTheMark) {
    // Recognised an hour before the clock's 09:00. Without a mark old mails cannot be told from
    // new ones, so the first check stores the current time and announces none of them.
    seedMail(QStringLiteral("m1"), at(16, 8), answer(QStringLiteral("order"), {}));
    await(notices->check());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(mark(), now);
    // Mails recognised before it stay quiet later too.
    await(notices->check());
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(MailNoticesTest, PostsEachOrderAndInquiryOnceOldestFirst) {
    setMark(at(16, 8));
    // Before the mark, deleted, failed and unreadable mails give nothing.
    seedMail(QStringLiteral("old"), at(16, 7, 59), answer(QStringLiteral("order"), {}));
    // This mail and the next two lie after the mark at 08:00, so it is the deletion, the failed
    // state or the unreadable answer that silences them, not their time.
    seedMail(QStringLiteral("gone"), at(16, 8, 30), answer(QStringLiteral("order"), {}),
             QStringLiteral("x@y.de"), QStringLiteral("done"), true);
    seedMail(QStringLiteral("failed"), at(16, 8, 31), answer(QStringLiteral("order"), {}),
             QStringLiteral("x@y.de"), QStringLiteral("failed"));
    seedMail(QStringLiteral("broken"), at(16, 8, 32), QStringLiteral("{kaputt"));
    // Stored in another order than they were recognised; one of them is no order at all.
    seedMail(QStringLiteral("c"), at(16, 8, 50), answer(QStringLiteral("other"), {}));
    // This sender is not in the address book, so the name in the notice can only come from the
    // customer field of the answer.
    seedMail(QStringLiteral("b"), at(16, 8, 45),
             answer(QStringLiteral("inquiry"),
                    {QStringLiteral("Welle"), QStringLiteral("Flansch"), QStringLiteral("Bolzen")},
                    QStringLiteral("Weber Metall")),
             QStringLiteral("info@weber.de"));
    seedMail(QStringLiteral("a"), at(16, 8, 40),
             answer(QStringLiteral("order"), {QStringLiteral("Lagerbuchse")}));

    await(notices->check());
    ASSERT_EQ(posted.size(), 2);
    // The mail recognised at 08:40 comes before the one of 08:45, although it was stored last.
    EXPECT_EQ(posted[0].title, QStringLiteral("Neue Bestellung"));
    EXPECT_EQ(posted[0].body, QStringLiteral("Müller Feinmechanik GmbH – Lagerbuchse"));
    EXPECT_EQ(posted[1].title, QStringLiteral("Neue Anfrage"));
    EXPECT_EQ(posted[1].body, QStringLiteral("Weber Metall – 3 Teile"));
    for (const AppNotification& n : posted) {
        EXPECT_EQ(n.kind, NotificationKind::orders);
        EXPECT_EQ(n.target, NotificationTarget::inbox);
    }
    // The mark follows the latest mail looked at, 08:50, even though that one gave no notice.
    // Stopping at the last posted one, 08:45, would make each later check read it again.
    EXPECT_EQ(mark(), at(16, 8, 50));

    // Nothing new: nothing posted, the mark stays.
    await(notices->check());
    EXPECT_EQ(posted.size(), 2);
    EXPECT_EQ(mark(), at(16, 8, 50));
}

TEST_F(MailNoticesTest, TheMarkIsTheLocalTimeWithoutZoneAndEarlierFormsStillRead) {
    // Written as every time in the meta table is (a phone reads it).
    await(notices->check());
    EXPECT_EQ(meta(kNotificationsMailsUntilKey),
              std::optional<QString>(QStringLiteral("2026-03-16T09:00:00.000")));
    // Recognised at 09:40 while the clock still stands at 09:00: the mark takes the time of the
    // mail and may run ahead of the clock.
    seedMail(QStringLiteral("a"), at(16, 9, 40), answer(QStringLiteral("order"), {}));
    await(notices->check());
    EXPECT_EQ(meta(kNotificationsMailsUntilKey),
              std::optional<QString>(QStringLiteral("2026-03-16T09:40:00.000")));

    // The same mark in each form: a local text, and the UTC text earlier versions wrote. A mail
    // after it is announced, one before it is not.
    for (const char* stored : {"2026-03-16T08:00:00.000", "2026-03-16T07:00:00.000Z"}) {
        // The ids are used again in the second round and the notices are counted from zero, so the
        // mails and the record of what came before have to go.
        await(db->customStatement(QStringLiteral("DELETE FROM mails")));
        // With one hour between local time and UTC, 08:00 and 07:00Z are the same instant, and the
        // two mails lie one minute on either side of it. Reading the Z text as local time would
        // announce both.
        await(db->setMeta(kNotificationsMailsUntilKey, QString::fromUtf8(stored)));
        posted.clear();
        seedMail(QStringLiteral("before"), at(16, 7, 59), answer(QStringLiteral("order"), {}));
        seedMail(QStringLiteral("after"), at(16, 8, 1),
                 answer(QStringLiteral("order"), {QStringLiteral("Welle")}));
        await(notices->check());
        ASSERT_EQ(posted.size(), 1) << stored;
        // Only the later mail names a part, so the end of the body tells which of the two was
        // announced.
        EXPECT_TRUE(posted[0].body.endsWith(QStringLiteral("Welle"))) << stored;
        EXPECT_EQ(mark(), at(16, 8, 1)) << stored;
    }
}

TEST_F(MailNoticesTest, TheMarkMovesOnWhileTheKindIsSwitchedOff) {
    setMark(at(16, 8));
    await(center->setSwitchedOff(NotificationKind::orders, true));
    seedMail(QStringLiteral("a"), at(16, 8, 40), answer(QStringLiteral("order"), {}));
    await(notices->check());
    // The mark passes the mail although nothing was posted. If it stayed at 08:00, switching the
    // kind on again would announce everything that was held back.
    EXPECT_EQ(mark(), at(16, 8, 40));
    await(center->setSwitchedOff(NotificationKind::orders, false));
    await(notices->check());
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(MailNoticesTest, ChecksDuringAPassMakeExactlyOneMorePass) {
    setMark(at(16, 8));
    seedMail(QStringLiteral("a"), at(16, 8, 40), answer(QStringLiteral("order"), {}));
    // The future is kept and not awaited yet, so the ten calls below arrive while this pass is
    // still open. One more pass serves them all, and it is needed because a mail may be stored
    // after the running pass has read the table.
    const QFuture<void> first = notices->check();
    for (int i = 0; i < 10; ++i)
        notices->check();
    await(first);
    ASSERT_TRUE(waitUntil([&] { return notices->passes() == 2; }));
    // The count has just reached 2; the extra wait gives an unwanted third pass time to show
    // itself.
    settle(std::chrono::milliseconds(200));
    EXPECT_EQ(notices->passes(), 2);
    // The second pass starts from the mark the first one moved to 08:40, so it does not find the
    // mail again.
    EXPECT_EQ(posted.size(), 1);
    // A later check is a pass of its own again.
    await(notices->check());
    EXPECT_EQ(notices->passes(), 3);
}

namespace {

// Only the id and the due date differ between orders, so differences in a summary come from the
// dates alone.
Order dueOrder(const QString& id, const QDate& due) {
    Order order;
    order.id = id;
    order.customer = QStringLiteral("Kunde");
    order.partName = QStringLiteral("Welle");
    order.quantity = 1;
    order.dueDate = due;
    order.status = OrderStatus::inProgress;
    return order;
}

} // namespace

TEST_F(WatcherTest, TheScheduleIsSummedUpOnceADayFromSevenOn) {
    ScheduleNotices notices(db, center, [this] { return now; });
    const QList<Order> orders{dueOrder(QStringLiteral("a"), QDate(2026, 3, 15)),
                              dueOrder(QStringLiteral("b"), QDate(2026, 3, 17))};

    // One minute too early, the check must not store the day either. If it did, the summary at
    // 07:00 would take the day as done and never appear.
    now = at(16, 6, 59);
    await(notices.check(orders, 2));
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(meta(kNotificationsScheduleOnKey), std::nullopt);

    now = at(16, 7, 0);
    await(notices.check(orders, 2));
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].title, QStringLiteral("Termine"));
    // Seen from 16 March, one order was due the day before and one is due the day after, which
    // gives one in each count. The inner parentheses keep the macro from splitting its arguments
    // at the comma in the braces.
    EXPECT_EQ(posted[0].body, (ReminderSummary{1, 1}.describe(2)));
    EXPECT_EQ(posted[0].kind, NotificationKind::schedule);
    EXPECT_EQ(posted[0].target, NotificationTarget::schedule);
    EXPECT_EQ(meta(kNotificationsScheduleOnKey), QStringLiteral("2026-03-16"));

    now = at(16, 18);
    await(notices.check(orders, 2));
    EXPECT_EQ(posted.size(), 1);

    // A day with nothing due is done as well: its orders later that day stay quiet.
    now = at(20, 8);
    await(notices.check({}, 2));
    EXPECT_EQ(meta(kNotificationsScheduleOnKey), QStringLiteral("2026-03-20"));
    await(notices.check(orders, 2));
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(WatcherTest, TwoTriggersAtOnceSumUpTheDayOnce) {
    ScheduleNotices notices(db, center, [this] { return now; });
    const QList<Order> orders{dueOrder(QStringLiteral("a"), QDate(2026, 3, 15))};
    // Both calls are made before either is awaited. Reading the stored day and writing it only
    // later would let both find it unset and post twice.
    const QFuture<void> first = notices.check(orders, 2);
    const QFuture<void> second = notices.check(orders, 2);
    await(first);
    await(second);
    settle(std::chrono::milliseconds(100));
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(WatcherTest, AProblemIsNotRepeatedWithinTwelveHours) {
    ProblemNotices problems(center, [this] { return now; });
    const QString source = QStringLiteral("Mail-Abruf");
    const QString message = QStringLiteral("Server nicht erreichbar");
    // nullopt as message means that the source works again. postedAfter is the running total of
    // notices, not the number for this step.
    struct Step {
        QDateTime at;
        std::optional<QString> message;
        int postedAfter;
    };
    // Only the last notice of a source counts. At 15:02 the first message posts again because
    // another text came in between, although its own last notice is just five hours old. Twelve
    // hours from 15:02 end at 03:02 the next day, so 03:01 stays silent and 03:02 posts: the limit
    // itself is already outside the quiet time.
    const QList<Step> steps{
        {at(16, 10), message, 1},
        {at(16, 15), message, 1},
        {at(16, 15, 1), QStringLiteral("Anmeldung abgelehnt"), 2},
        {at(16, 15, 2), message, 3},
        {at(17, 3, 1), message, 3},
        {at(17, 3, 2), message, 4},
        // No message clears the source: the same message posts again at once.
        {at(17, 3, 3), std::nullopt, 4},
        {at(17, 3, 4), message, 5},
    };
    for (const Step& step : steps) {
        now = step.at;
        await(problems.report(source, step.message));
        EXPECT_EQ(posted.size(), step.postedAfter) << step.at.toString().toStdString();
    }
    EXPECT_EQ(posted.last().title, QStringLiteral("Mail-Abruf klappt nicht"));
    EXPECT_EQ(posted.last().body, message);
    EXPECT_EQ(posted.last().kind, NotificationKind::problems);
    EXPECT_EQ(posted.last().target, NotificationTarget::settings);

    // Another source has its own quiet time and may bring its own title.
    await(problems.report(kBackupOverdueSource,
                          QStringLiteral("Seit mehr als 3 Tagen gab es keine Datensicherung."),
                          kBackupOverdueTitle));
    ASSERT_EQ(posted.size(), 6);
    // A title passed in replaces the one built from the name of the source.
    EXPECT_EQ(posted.last().title, QStringLiteral("Keine Datensicherung"));
}

TEST_F(WatcherTest, PhonesFetchWhatTheyMissed) {
    const RpcPeer::Handler since = notificationsSinceHandler(center);
    const auto call = [&](const LinkValue& argument) {
        const LinkValue result = await(since(argument));
        QStringList titles;
        for (const LinkValue& item : *result.asList())
            titles.append(*item.asMap()->value(QStringLiteral("title")).asText());
        return titles;
    };
    EXPECT_EQ(call(nullptr), QStringList{});
    QStringList ids;
    for (const QString& title : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        ids.append(await(center->post(title, QStringLiteral("Text"), NotificationKind::problems,
                                      NotificationTarget::settings))
                       ->id);
        // The test clock stands still in this loop, so only real time passes between the posts.
        // The calls below depend on A, B and C keeping this order.
        settle(std::chrono::milliseconds(2));
    }
    // Null stands for a phone that knows no id yet: it gets the newest notice, not the whole
    // history. With an id it gets what came after it, oldest first.
    EXPECT_EQ(call(nullptr), QStringList{QStringLiteral("C")});
    EXPECT_EQ(call(ids[1]), QStringList{QStringLiteral("C")});
    EXPECT_EQ(call(ids[0]), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    // An id that was never handed out gives an empty list, not the whole history.
    EXPECT_EQ(call(QStringLiteral("ffffffff")), QStringList{});

    // The map a phone gets: the keys of the JSON form in its order.
    const LinkValue first = await(since(ids[1])).asList()->front();
    // Collected in the map's own order, so a changed sequence fails the test just as a changed
    // name does.
    QStringList keys;
    for (const auto& [key, value] : *first.asMap())
        keys.append(key);
    EXPECT_EQ(keys, (QStringList{QStringLiteral("id"), QStringLiteral("kind"),
                                 QStringLiteral("title"), QStringLiteral("body"),
                                 QStringLiteral("at"), QStringLiteral("target")}));
    EXPECT_EQ(*first.asMap()->value(QStringLiteral("kind")).asText(), QStringLiteral("problems"));
    // The phone gets the time in UTC, unlike the marks in the meta table, which are local text
    // without a zone.
    EXPECT_TRUE(first.asMap()->value(QStringLiteral("at")).asText()->endsWith(QLatin1Char('Z')));

    // Neither a text nor null: the call fails.
    EXPECT_THROW(since(LinkValue(qint64(3))), LinkArgumentError);
}

TEST(BackupOverdueMessage, OnlyWhileOverdueWithoutAFailure) {
    const QDateTime now = at(16, 9);
    struct Case {
        const char* what;
        bool configured;
        std::optional<qint64> hoursSinceSuccess;
        std::optional<QString> lastError;
        bool message;
    };
    // The message speaks of more than 3 days, so 48 hours lie below the limit and 96 above it.
    // Without a success there is no time to count from, and a last error silences the message even
    // after 96 hours.
    const QList<Case> cases{
        {"not set up", false, std::nullopt, std::nullopt, false},
        {"two days ago", true, 48, std::nullopt, false},
        {"four days ago", true, 96, std::nullopt, true},
        {"set up, none yet", true, std::nullopt, std::nullopt, false},
        {"none yet and failed", true, std::nullopt, QStringLiteral("Ziel fehlt"), false},
        {"four days ago, then failed", true, 96, QStringLiteral("Ziel fehlt"), false},
    };
    for (const Case& c : cases) {
        BackupState state;
        state.configured = c.configured;
        state.backupTarget = QStringLiteral("/sicherung");
        // Counts back from now: 96 hours are 345600 seconds and give 12 March, 09:00. Without a
        // value lastSuccess is left as it was constructed, which stands for no backup so far.
        if (c.hoursSinceSuccess)
            state.lastSuccess = now.addSecs(-3600 * *c.hoursSinceSuccess);
        state.lastError = c.lastError;
        const std::optional<QString> message = backupOverdueMessage(state, now);
        EXPECT_EQ(message.has_value(), c.message) << c.what;
        if (message) {
            EXPECT_EQ(*message,
                      QStringLiteral("Seit mehr als 3 Tagen gab es keine Datensicherung."));
        }
    }
}
