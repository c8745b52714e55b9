#include "channels/notify_channel.h"
#include "core/platform/channels/notify_channel_protocol.h"
#include "support/event_loop_wait.h"
#include "support/private_session_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A private session bus with python3-dbusmock's notification daemon on it, the channel on its
// own connection and a second connection that is not the daemon.
class NotifyChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        daemon.setProcessEnvironment(env);
        daemon.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                      QStringLiteral("--template"), QStringLiteral("notification_daemon")});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("notify-test")));
        ASSERT_TRUE(connection->isConnected());
        ASSERT_TRUE(waitUntil([&] {
            return connection->interface()->isServiceRegistered(kService).value();
        })) << "python3-dbusmock did not start";
        intruder = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("notify-intruder")));
        channel = std::make_unique<MethodChannel>(QString(notifyChannel::kName));
        channel->setAppHandler([this](const MethodCall& call, ChannelResponder respond) {
            if (call.method == notifyChannel::kOpen)
                opened.append(call.arguments.toString());
            respond(ChannelReply::success());
        });
        notify = std::make_unique<host::NotifyChannel>(
            channel.get(), *connection, QStringLiteral("Quenlor Tervix"), [this] { ++raised; });
    }
    void TearDown() override {
        notify.reset();
        daemon.kill();
        daemon.waitForFinished(5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-test"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-intruder"));
    }

    uint show(const QString& target, const QString& body = QStringLiteral("Text")) {
        const ChannelReply reply = await(channel->invokeHost(
            notifyChannel::kShow, QVariantMap{{QStringLiteral("id"), QStringLiteral("x")},
                                              {QStringLiteral("kind"), QStringLiteral("orders")},
                                              {QStringLiteral("title"), QStringLiteral("Neu")},
                                              {QStringLiteral("body"), body},
                                              {QStringLiteral("target"), target}}));
        EXPECT_TRUE(reply.isSuccess()) << reply.message.toStdString();
        return notify->postedIds().isEmpty() ? 0 : notify->postedIds().last();
    }
    // The daemon emits a signal (through dbusmock's own control interface).
    void daemonEmits(const QString& name, const QString& signature, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("EmitSignal"));
        call << kService << name << signature << QVariant::fromValue(args);
        const QDBusMessage reply = connection->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    PrivateSessionBus bus;
    QProcess daemon;
    std::unique_ptr<QDBusConnection> connection, intruder;
    std::unique_ptr<MethodChannel> channel;
    std::unique_ptr<host::NotifyChannel> notify;
    QStringList opened;
    int raised = 0;
};

} // namespace

TEST(NotifyChannelText, BodyMarkupIsEscaped) {
    EXPECT_EQ(host::NotifyChannel::escapeBody(QStringLiteral("<b>A & B</b> \"x\" 'y'")),
              QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt; &quot;x&quot; &apos;y&apos;"));
    EXPECT_EQ(host::NotifyChannel::escapeBody(QStringLiteral("Müller – 3 Teile")),
              QStringLiteral("Müller – 3 Teile"));
}

TEST_F(NotifyChannelTest, ShowsEachKindAndAnswersAWrongArgument) {
    for (const QString& target :
         {QStringLiteral("inbox"), QStringLiteral("schedule"), QStringLiteral("settings")})
        EXPECT_NE(show(target, QStringLiteral("<i>Kunde</i> & Co")), 0u);
    EXPECT_EQ(notify->postedIds().size(), 3);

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
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(opened, QStringList{QStringLiteral("inbox")});
    EXPECT_TRUE(notify->postedIds().isEmpty());
}

TEST_F(NotifyChannelTest, AClickFromAnotherSenderIsIgnored) {
    const uint id = show(QStringLiteral("settings"));
    QDBusMessage forged =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    forged << id << QStringLiteral("default");
    ASSERT_TRUE(intruder->send(forged));
    settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(raised, 0);
    // The real daemon's click still works afterwards.
    daemonEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                {QVariant::fromValue(id), QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("settings")});
}
