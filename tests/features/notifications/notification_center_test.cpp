/*
 * Checks how notifications are written, filtered, limited and handed on, with a map in place of
 * the meta table and a clock that moves when a test says so. A post goes through the list of
 * switched-off kinds, is stored in the recent list and is then given to two callbacks, whose calls
 * the fixture records. recent() and since() read the same stored list back. The expected UTC times
 * need a local zone one hour ahead of UTC in winter and two in summer. The last test covers the
 * platform channel alone.
 */
#include "core/platform/channels/notify_channel_protocol.h"
#include "features/notifications/data/notification_center.h"
#include "features/notifications/data/notification_platform.h"
#include "support/event_loop_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <gtest/gtest.h>
#include <map>

using namespace tervix;
using namespace tervix::testing;

namespace {

// A future that is finished before it is returned, so awaiting it does not wait. The result has to
// be added between start() and finish(), and a promise destroyed without finish() would cancel its
// future.
template <typename T> QFuture<T> ready(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}
QFuture<void> done() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

// A centre over an in-memory meta table and a clock the test moves.
struct CenterFixture {
    // The callbacks of the center use these members through this. They are declared before it so
    // that they exist when it is built and outlive it; for the same reason a fixture must not be
    // copied or moved.
    std::map<QString, QString> meta;
    QDateTime now{QDate(2026, 12, 14), QTime(9, 0)};
    // One list for each of the two callbacks, so a test can tell whether a notification reached
    // both.
    QList<AppNotification> shown, sent;
    NotificationCenter center{
        NotificationMeta{[this](const QString& key) {
                             const auto it = meta.find(key);
                             return ready(it == meta.end() ? std::optional<QString>()
                                                           : std::optional<QString>(it->second));
                         },
                         [this](const QString& key, const QString& value) {
                             meta[key] = value;
                             return done();
                         },
                         [this](const QString& key) {
                             meta.erase(key);
                             return done();
                         }},
        [this] { return now; },
        [this](const AppNotification& n) {
            shown.append(n);
            return done();
        },
        [this](const AppNotification& n) {
            sent.append(n);
            return done();
        }};

    // Waits for the post to complete. The result is empty when the kind is switched off.
    std::optional<AppNotification> post(NotificationKind kind,
                                        const QString& title = QStringLiteral("T")) {
        return await(center.post(title, QStringLiteral("B"), kind, NotificationTarget::inbox));
    }
    // Gives -1 when the key does not exist, which differs from a stored but empty list with 0.
    int stored() const {
        const auto it = meta.find(kNotificationsRecentKey);
        return it == meta.end() ? -1
                                : int(QJsonDocument::fromJson(it->second.toUtf8()).array().size());
    }
};

} // namespace

TEST(AppNotification, JsonKeysInOrderAndBack) {
    const AppNotification n{QStringLiteral("0193-a"),
                            NotificationKind::schedule,
                            QStringLiteral("Termine"),
                            QStringLiteral("1 Auftrag ist überfällig."),
                            QDateTime(QDate(2026, 7, 1), QTime(8, 30)),
                            NotificationTarget::schedule};
    // Compared as bytes, because the order of the keys counts: a QJsonObject would sort them and
    // put "at" first. 08:30 local time in July is written as 06:30 UTC.
    const QByteArray json = n.toJson();
    EXPECT_EQ(json, QByteArray("{\"id\":\"0193-a\",\"kind\":\"schedule\",\"title\":\"Termine\","
                               "\"body\":\"1 Auftrag ist überfällig.\",\"at\":\"2026-07-01T06:30:"
                               "00.000Z\",\"target\":\"schedule\"}"));
    // The way back does not depend on the order, so it may go through a QJsonObject. The time must
    // return as the same moment although it was written in UTC.
    EXPECT_EQ(AppNotification::fromJson(QJsonDocument::fromJson(json).object()), n);
}

TEST(NotificationCenter, TheStoredListKeepsEachMapsKeysInTheirOrder) {
    CenterFixture f;
    const std::optional<AppNotification> first =
        f.post(NotificationKind::orders, QStringLiteral("Neue Anfrage"));
    f.now = f.now.addSecs(60);
    const std::optional<AppNotification> second =
        f.post(NotificationKind::problems, QStringLiteral("Mail-Abruf"));
    ASSERT_TRUE(first && second);
    // Phones read this list: exactly the toJson maps, oldest first, not with sorted keys.
    const auto map = [](const AppNotification& n, const char* kind, const char* title,
                        const char* at) {
        // The arguments are filled in with one call, so a percent sign in an earlier value could
        // not be taken for a later placeholder.
        return QStringLiteral("{\"id\":\"%1\",\"kind\":\"%2\",\"title\":\"%3\",\"body\":\"B\","
                              "\"at\":\"%4\",\"target\":\"inbox\"}")
            .arg(n.id, QString::fromUtf8(kind), QString::fromUtf8(title), QString::fromUtf8(at));
    };
    EXPECT_EQ(f.meta[kNotificationsRecentKey],
              QLatin1Char('[') + map(*first, "orders", "Neue Anfrage", "2026-12-14T08:00:00.000Z") +
                  QLatin1Char(',') +
                  map(*second, "problems", "Mail-Abruf", "2026-12-14T08:01:00.000Z") +
                  QLatin1Char(']'));
    EXPECT_EQ(await(f.center.recent()), (QList<AppNotification>{*first, *second}));
}

TEST(AppNotification, UnreadableElementsAreSkippedAndAWrongKindTypeEmptiesTheList) {
    // The cutoff lies before the dates in June, so no element is dropped for its age and what is
    // missing afterwards was unreadable.
    const QDateTime cutoff(QDate(2026, 1, 1), QTime(0, 0));
    const QString good =
        QStringLiteral("{\"id\":\"1\",\"kind\":\"orders\",\"title\":\"a\",\"body\":"
                       "\"b\",\"at\":\"2026-06-01T10:00:00Z\",\"target\":\"inbox\"}");
    // Element 2 has a target that does not exist, 3 a date that cannot be read and 4 no title.
    // Each is dropped by itself, and the good first one stays.
    const QString list =
        QStringLiteral("[") + good +
        QStringLiteral(",{\"id\":\"2\",\"kind\":\"orders\",\"title\":\"a\",\"body\":"
                       "\"b\",\"at\":\"2026-06-01T10:00:00Z\",\"target\":\"orders\"},"
                       "{\"id\":\"3\",\"kind\":\"orders\",\"title\":\"a\",\"body\":"
                       "\"b\",\"at\":\"gestern\",\"target\":\"inbox\"},"
                       "{\"id\":\"4\",\"kind\":\"orders\",\"body\":\"b\",\"at\":"
                       "\"2026-06-01T10:00:00Z\",\"target\":\"inbox\"}]");
    const QList<AppNotification> kept = NotificationCenter::readRecent(list, cutoff);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().id, QStringLiteral("1"));
    EXPECT_TRUE(NotificationCenter::readRecent(QStringLiteral("[{\"kind\":3}]"), cutoff).isEmpty());
    // Text that is not JSON and a missing value both give an empty list and no error, so a damaged
    // entry cannot block reading.
    EXPECT_TRUE(NotificationCenter::readRecent(QStringLiteral("kaputt"), cutoff).isEmpty());
    EXPECT_TRUE(NotificationCenter::readRecent(std::nullopt, cutoff).isEmpty());
}

TEST(NotificationCenter, ASwitchedOffKindIsNeitherStoredNorShown) {
    CenterFixture f;
    await(f.center.setSwitchedOff(NotificationKind::orders, true));
    EXPECT_FALSE(f.post(NotificationKind::orders).has_value());
    // The recent list was not even created: the kind is checked before anything is written.
    EXPECT_EQ(f.stored(), -1);
    EXPECT_TRUE(f.shown.isEmpty());
    const std::optional<AppNotification> problem = f.post(NotificationKind::problems);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(f.shown, QList<AppNotification>{*problem});
    // The list holds the second post alone, which also shows that the refused one was not sent.
    EXPECT_EQ(f.sent, QList<AppNotification>{*problem});
    EXPECT_EQ(f.stored(), 1);
}

TEST(NotificationCenter, SwitchedOffKindsAreStoredInOrderAndTheKeyGoesWhenNoneIsOff) {
    CenterFixture f;
    await(f.center.setSwitchedOff(NotificationKind::orders, true));
    await(f.center.setSwitchedOff(NotificationKind::problems, true));
    // The names are joined by commas in one value. The two kinds are switched off one after the
    // other, so the second call has to keep what the first one stored.
    EXPECT_EQ(f.meta[kNotificationsOffKey], QStringLiteral("orders,problems"));
    // A name that matches no kind is skipped on reading, and the known ones on both sides of it
    // still count.
    f.meta[kNotificationsOffKey] = QStringLiteral("orders,unbekannt,problems");
    EXPECT_EQ(await(f.center.switchedOff()),
              (QList<NotificationKind>{NotificationKind::orders, NotificationKind::problems}));
    // The unknown name is still stored at this point. It does not survive the rewriting, or the
    // key would remain after the last known kind is switched on again.
    await(f.center.setSwitchedOff(NotificationKind::orders, false));
    await(f.center.setSwitchedOff(NotificationKind::problems, false));
    EXPECT_EQ(f.meta.count(kNotificationsOffKey), 0u);
}

TEST(NotificationCenter, KeepsTheFiftyNewestOfADay) {
    CenterFixture f;
    // 51 posts a minute apart, from 09:01 to 09:51, so none is too old and the limit alone pushes
    // one out. That is the oldest, "0", which leaves "1" to "50".
    for (int i = 0; i < 51; ++i) {
        f.now = f.now.addSecs(60);
        f.post(NotificationKind::orders, QString::number(i));
    }
    EXPECT_EQ(f.stored(), 50);
    const QList<AppNotification> recent = await(f.center.recent());
    EXPECT_EQ(recent.first().title, QStringLiteral("1"));
    EXPECT_EQ(recent.last().title, QStringLiteral("50"));
    // A day and one second after the last post, so even the newest entry has expired. The next
    // post then stores a list with just itself.
    f.now = f.now.addSecs(86400 + 1);
    EXPECT_TRUE(await(f.center.recent()).isEmpty());
    f.post(NotificationKind::orders);
    EXPECT_EQ(f.stored(), 1);
}

TEST(NotificationCenter, OverlappingPostsKeepEveryEntry) {
    CenterFixture f;
    // The posts are started without waiting in between. Each reads the list, adds its entry and
    // writes it back; if two of them read the same state, the later write would lose the other's
    // entry.
    QList<QFuture<std::optional<AppNotification>>> posts;
    for (int i = 0; i < 5; ++i)
        posts.append(f.center.post(QString::number(i), QStringLiteral("B"),
                                   NotificationKind::problems, NotificationTarget::settings));
    for (auto& post : posts)
        await(post);
    EXPECT_EQ(f.stored(), 5);
}

TEST(NotificationCenter, SinceGivesTheNewestOrWhatCameAfterTheCursor) {
    CenterFixture f;
    EXPECT_TRUE(await(f.center.since(std::nullopt)).isEmpty());
    QList<AppNotification> posted;
    for (int i = 0; i < 3; ++i) {
        // The ids carry the real millisecond of their creation: one apart keeps them ordered.
        settle(std::chrono::milliseconds(3));
        f.now = f.now.addMSecs(5);
        posted.append(*f.post(NotificationKind::orders, QString::number(i)));
    }
    // Without a cursor just the newest entry comes, not the whole list. With the id of the second
    // one, what follows it comes, which is again the third.
    EXPECT_EQ(await(f.center.since(std::nullopt)), QList<AppNotification>{posted[2]});
    EXPECT_EQ(await(f.center.since(posted[1].id)), QList<AppNotification>{posted[2]});
    // A cursor that belongs to no stored entry gives an empty list and no error.
    EXPECT_TRUE(await(f.center.since(QStringLiteral("ffffffff"))).isEmpty());
}

TEST(NotificationPlatform, OpenEmitsKnownTargetsOnlyAndShowToleratesAMissingHost) {
    // Declared before the platform, which keeps using it through the pointer.
    MethodChannel channel{QString(notifyChannel::kName)};
    NotificationPlatform platform(&channel);
    QList<NotificationTarget> taps;
    QObject::connect(&platform, &NotificationPlatform::tapped,
                     [&](NotificationTarget t) { taps.append(t); });
    // The name "orders" is a kind but not a target. The call still succeeds, so the host sees no
    // error, but tapped() is not emitted and three taps remain.
    for (const char* name : {"inbox", "schedule", "settings", "orders"})
        EXPECT_TRUE(
            await(channel.invokeApp(notifyChannel::kOpen, QString::fromUtf8(name))).isSuccess());
    EXPECT_EQ(taps,
              (QList<NotificationTarget>{NotificationTarget::inbox, NotificationTarget::schedule,
                                         NotificationTarget::settings}));
    // No host handler: show completes without an error.
    await(platform.show(AppNotification{QStringLiteral("1"), NotificationKind::orders,
                                        QStringLiteral("a"), QStringLiteral("b"),
                                        QDateTime::currentDateTime(), NotificationTarget::inbox}));
}
