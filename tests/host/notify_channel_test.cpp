/*
 * Tests the host's side of desktop notifications against the mocked daemon: escaping of the body,
 * the answers to good and bad calls, and which clicks are passed on. A click counts if it comes
 * from the daemon and names an id that is still posted; it then raises the window, opens the
 * target and uses up the id. Tests that expect nothing to happen wait a fixed time, as there is no
 * event to wait for.
 */
#include "host/notification_daemon.h"

using namespace tervix;
using namespace tervix::testing;

TEST(NotifyChannelText, BodyMarkupIsEscaped) {
    // The ampersand must not be escaped after the other characters: "<" would first become "&lt;"
    // and then "&amp;lt;".
    EXPECT_EQ(host::NotifyChannel::escapeBody(QStringLiteral("<b>A & B</b> \"x\" 'y'")),
              QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt; &quot;x&quot; &apos;y&apos;"));
    // Characters outside ASCII are not markup and pass through unchanged.
    EXPECT_EQ(host::NotifyChannel::escapeBody(QStringLiteral("Müller – 3 Teile")),
              QStringLiteral("Müller – 3 Teile"));
}

TEST_F(NotifyChannelTest, ShowsEachKindAndAnswersAWrongArgument) {
    for (const QString& target :
         {QStringLiteral("inbox"), QStringLiteral("schedule"), QStringLiteral("settings")})
        EXPECT_NE(show(target, QStringLiteral("<i>Kunde</i> & Co")), 0u);
    EXPECT_EQ(notify->postedIds().size(), 3);

    // The arguments are a list where a map is expected. The caller gets an error with a code and a
    // message, and no notification is posted.
    const ChannelReply wrong =
        await(channel->invokeHost(notifyChannel::kShow, QVariantList{QStringLiteral("x")}));
    EXPECT_EQ(wrong.kind, ChannelReply::Kind::Error);
    EXPECT_EQ(wrong.code, QStringLiteral("args"));
    EXPECT_EQ(wrong.message, QStringLiteral("Keine Meldung"));
    EXPECT_EQ(await(channel->invokeHost(QStringLiteral("Show"))).kind,
              ChannelReply::Kind::NotImplemented);
}

TEST_F(NotifyChannelTest, AClickFromTheDaemonOpensTheTargetOnce) {
    const uint schedule = show(QStringLiteral("schedule"));
    // Two are posted so that the click has to be matched by id: the inbox one is the newer, and
    // its click must leave the schedule one in place.
    const uint inbox = show(QStringLiteral("inbox"));
    daemonEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                {QVariant::fromValue(inbox), QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("inbox")});
    EXPECT_EQ(raised, 1);
    // The same id again, and an id we never posted: nothing.
    daemonEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                {QVariant::fromValue(inbox), QStringLiteral("default")});
    daemonEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                {QVariant::fromValue(uint(4711)), QStringLiteral("default")});
    // A closed notification can no longer be clicked.
    daemonEmits(QStringLiteral("NotificationClosed"), QStringLiteral("uu"),
                {QVariant::fromValue(schedule), QVariant::fromValue(uint(2))});
    daemonEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                {QVariant::fromValue(schedule), QStringLiteral("default")});
    // The bus keeps one sender's messages in order, but they still need time to arrive. Looking at
    // once would pass even if these signals had an effect.
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(opened, QStringList{QStringLiteral("inbox")});
    // The inbox id went with its click, the schedule id with the close signal.
    EXPECT_TRUE(notify->postedIds().isEmpty());
}

TEST_F(NotifyChannelTest, AClickFromAnotherSenderIsIgnored) {
    const uint id = show(QStringLiteral("settings"));
    // The arguments are path, interface and signal name; the interface has the same name as the
    // service. Path, id and action all match a real click, so the sender is the one thing that
    // differs.
    QDBusMessage forged = QDBusMessage::createSignal(kNotificationsPath, kNotificationsService,
                                                     QStringLiteral("ActionInvoked"));
    forged << id << QStringLiteral("default");
    ASSERT_TRUE(intruder->send(forged));
    settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(raised, 0);
    // The real daemon's click still works afterwards.
    daemonEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                {QVariant::fromValue(id), QStringLiteral("default")});
    // The ignored signal must not have used up the id, or this click would find nothing to open.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("settings")});
}
