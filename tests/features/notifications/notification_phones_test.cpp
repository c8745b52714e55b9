// A paired phone on the device server gets every new notification and fetches what it missed
// through "notifications.since", both wired by the dependency scope.

#include "core/preferences.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "features/devices/device_providers.h"
#include "features/devices/server_test_support.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/notification_watcher_provider.h"

using namespace tervix;
using namespace tervix::testing;

TEST(NotificationPhones, AConnectedPhoneGetsEachNotificationAndFetchesWhatItMissed) {
    ServerFixture f;
    TemporaryFolder home;
    // The clock stands still, so checks that depend on the time of day see 09:00 for the whole
    // test.
    const QDateTime now(QDate(2026, 3, 16), QTime(9, 0));
    // The scope's server is the fixture's (not owned by the scope).
    const std::shared_ptr<DeviceServer> server(f.server.get(), [](DeviceServer*) {});
    auto scope = std::make_unique<Scope>(std::vector<Override>{
        Override::value(databaseProvider, f.store.db),
        Override::value(clockProvider, Clock([now] { return now; })),
        Override::value(productInfoProvider, ProductInfo{}),
        Override::value(secretStoreProvider, std::shared_ptr<SecretStore>(f.store.store)),
        Override::value(preferencesProvider,
                        Preferences::open(home.filePath(QStringLiteral("prefs.json")))),
        Override::value(databaseFileProvider, f.store.file),
        Override::value(deviceServerProvider, QtFuture::makeReadyFuture(server))});
    // Read for its effect, the result is not needed: building this provider connects the center
    // and the server. It happens before the server starts and a phone can connect.
    scope->read(notificationWatcherProvider);
    f.server->start();
    const std::optional<PairedAnswer> paired = f.pairPhone(QStringLiteral("Handy"));
    ASSERT_TRUE(paired);
    std::unique_ptr<TestPhone> phone = f.session(*paired);
    ASSERT_TRUE(phone);

    // Nothing yet.
    EXPECT_EQ(phone->call(QStringLiteral("notifications.since"), LinkValue()),
              std::make_pair(true, LinkValue(LinkList{})));

    // The future is kept and not awaited yet. This test also plays the phone, which has to receive
    // the request and answer it first.
    const QFuture<std::optional<AppNotification>> posted =
        scope->read(notificationCenterProvider)
            ->post(QStringLiteral("Mail-Abruf klappt nicht"), QStringLiteral("Zeitüberschreitung"),
                   NotificationKind::problems, NotificationTarget::settings);
    const std::optional<LinkValue> request = phone->receiveOn(0);
    ASSERT_TRUE(request);
    // A request is a list of id, method name and argument. call and sent refer into request, which
    // therefore has to live until they were last used.
    const LinkList& call = *request->asList();
    EXPECT_EQ(call.at(1), LinkValue(QStringLiteral("notification")));
    const LinkMap* sent = call.at(2).asMap();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->value(QStringLiteral("title")),
              LinkValue(QStringLiteral("Mail-Abruf klappt nicht")));
    EXPECT_EQ(sent->value(QStringLiteral("target")), LinkValue(QStringLiteral("settings")));
    // The answer repeats the request's id, so that the server can match the two, followed by true
    // for success and an empty result.
    phone->sendOn(0, LinkValue(LinkList{call.at(0), LinkValue(true), LinkValue()}));
    // The post itself must succeed and return the stored entry, whose id serves as the cursor
    // below.
    const std::optional<AppNotification> notification = await(posted);
    ASSERT_TRUE(notification);

    // What the phone missed: the newest without a cursor, nothing after the newest.
    EXPECT_EQ(phone->call(QStringLiteral("notifications.since"), LinkValue()),
              std::make_pair(true, LinkValue(LinkList{call.at(2)})));
    // The phone passes the id of the last notification it knows. That is the newest one here, so
    // nothing is left to fetch.
    EXPECT_EQ(phone->call(QStringLiteral("notifications.since"), LinkValue(notification->id)),
              std::make_pair(true, LinkValue(LinkList{})));
    // A cursor is either missing or a text. A number is refused with false and an error text, not
    // treated like a missing cursor; just the start of that text is checked.
    const std::optional<std::pair<bool, LinkValue>> refused =
        phone->call(QStringLiteral("notifications.since"), LinkValue(7));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->first);
    EXPECT_TRUE(refused->second.asText()->startsWith(QStringLiteral("Invalid argument(s): ")));
    // Ends the scope while the phone is still connected and the server, which the scope does not
    // own, is still alive.
    scope.reset();
}
