/*
 * Checks that the switches of the settings card write to the stored list of switched-off kinds and
 * that a new card shows what was stored. Both cards share one center in the scope, which keeps its
 * values in a map. A click goes from the switch through the center into the map; a new card reads
 * the map back after it is built.
 */
#include "core/scope.h"
#include "design/widgets/app_switch.h"
#include "features/notifications/notification_providers.h"
#include "features/notifications/widgets/notification_settings.h"
#include "support/event_loop_wait.h"

#include <QPromise>
#include <gtest/gtest.h>
#include <map>

using namespace tervix;
using namespace tervix::testing;

namespace {
// Already finished when it is returned, so a write or delete completes at once.
QFuture<void> nothing() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}
} // namespace

TEST(NotificationSettings, ASwitchStoresItsKindAndTheCardShowsTheStoredState) {
    // Shared with the callbacks, so the map lives as long as the center that uses it, whoever
    // holds that last.
    auto meta = std::make_shared<std::map<QString, QString>>();
    const auto center = std::make_shared<NotificationCenter>(
        NotificationMeta{[meta](const QString& key) {
                             QPromise<std::optional<QString>> p;
                             p.start();
                             const auto it = meta->find(key);
                             p.addResult(it == meta->end() ? std::optional<QString>()
                                                           : std::optional<QString>(it->second));
                             p.finish();
                             return p.future();
                         },
                         [meta](const QString& key, const QString& value) {
                             (*meta)[key] = value;
                             return nothing();
                         },
                         [meta](const QString& key) {
                             meta->erase(key);
                             return nothing();
                         }},
        [] { return QDateTime::currentDateTime(); },
        [](const AppNotification&) { return nothing(); },
        [](const AppNotification&) { return nothing(); });
    Scope scope({Override::value(notificationCenterProvider, center)});
    {
        // The inner block ends the life of the first card. What the second one shows can then come
        // from the stored value alone.
        NotificationSettings card(scope);
        AppSwitch* schedule = card.switchOf(NotificationKind::schedule);
        ASSERT_NE(schedule, nullptr);
        // No key is stored yet, and a kind counts as switched on unless it is listed as off.
        EXPECT_TRUE(schedule->isChecked());
        schedule->click();
        ASSERT_TRUE(waitUntil([&] { return meta->count(kNotificationsOffKey) == 1; }));
        EXPECT_EQ(meta->at(kNotificationsOffKey), QStringLiteral("schedule"));
    }
    NotificationSettings again(scope);
    // The new card first shows the switch as on and turns it off when the stored value has been
    // read, hence the wait.
    ASSERT_TRUE(
        waitUntil([&] { return !again.switchOf(NotificationKind::schedule)->isChecked(); }));
    EXPECT_TRUE(again.switchOf(NotificationKind::orders)->isChecked());
    // Switching on the last kind that was off removes the key instead of leaving an empty text.
    again.switchOf(NotificationKind::schedule)->click();
    ASSERT_TRUE(waitUntil([&] { return meta->count(kNotificationsOffKey) == 0; }));
}
