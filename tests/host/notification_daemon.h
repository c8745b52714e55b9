/*
 * Fixture that lets a test follow a notification in both directions. On the way out, show() posts
 * through the channel and shownByDaemon() reads back what reached the daemon; on the way in,
 * daemonEmits() has the daemon send a signal, and the effect shows up in opened and raised.
 * Signals arrive through the event loop, so a test has to wait after daemonEmits() before it looks
 * at either.
 */
#pragma once

// A private session bus with python3-dbusmock's notification daemon on it, the host's notify
// channel on its own connection and a second connection that is not the daemon. The channel's
// application side answers "open" by recording the target until a test installs its own.

#include "channels/notify_channel.h"
#include "core/platform/channels/notify_channel_protocol.h"
#include "support/event_loop_wait.h"
#include "support/private_session_bus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <memory>

namespace tervix::testing {

inline const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The fixture sets up in the order bus, daemon, connections, channel. A derived fixture that
// overrides SetUp() has to call this one first and stop if it failed, since the pointers may then
// still be null.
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
        // The process is running by now, but the daemon can take calls once it owns its name. The
        // host side is created after this wait, so it finds the service present.
        ASSERT_TRUE(waitUntil([&] {
            return connection->interface()->isServiceRegistered(kNotificationsService).value();
        })) << "python3-dbusmock did not start";
        // A different connection name gives a second, separate connection with its own unique
        // address on the bus. The same name would return the first connection again.
        intruder = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("notify-intruder")));
        channel = std::make_unique<MethodChannel>(QString(notifyChannel::kName));
        // Every call is answered with success, whatever its method, so the host side does not wait
        // for a reply in tests that don't look at opens.
        channel->setAppHandler([this](const MethodCall& call, ChannelResponder respond) {
            if (call.method == notifyChannel::kOpen)
                opened.append(call.arguments.toString());
            respond(ChannelReply::success());
        });
        // The last argument is the host's callback for bringing its window forward; here it just
        // counts.
        notify = std::make_unique<host::NotifyChannel>(
            channel.get(), *connection, QStringLiteral("Quenlor Tervix"), [this] { ++raised; });
    }
    // The host side is destroyed first because it holds a plain pointer to the channel and uses
    // the connection that is closed below.
    void TearDown() override {
        notify.reset();
        daemon.kill();
        daemon.waitForFinished(5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-test"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-intruder"));
    }

    // Asks the host side to show a notification of the target; the id the daemon gave it.
    uint show(const QString& target, const QString& body = QStringLiteral("Text")) {
        const ChannelReply reply = await(channel->invokeHost(
            notifyChannel::kShow, QVariantMap{{QStringLiteral("id"), QStringLiteral("x")},
                                              {QStringLiteral("kind"), QStringLiteral("orders")},
                                              {QStringLiteral("title"), QStringLiteral("Neu")},
                                              {QStringLiteral("body"), body},
                                              {QStringLiteral("target"), target}}));
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(reply.isSuccess()) << reply.message.toStdString();
        // The newest id is the last in the list, and 0 stands for no id, as the daemon gives out
        // ids above zero. If the call failed after an earlier success, this is the earlier id, but
        // the failure is already recorded.
        return notify->postedIds().isEmpty() ? 0 : notify->postedIds().last();
    }
    // The daemon emits a signal (through dbusmock's own control interface).
    void daemonEmits(const QString& name, const QString& signature, const QVariantList& args) {
        // The mock sends the signal from its own connection, so to the receiver it comes from the
        // real owner of the service name.
        QDBusMessage call = QDBusMessage::createMethodCall(
            kNotificationsService, kNotificationsPath, QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("EmitSignal"));
        // The arguments travel as one list, and their types have to fit the signature: "us" takes
        // a uint and a string, "uu" two uints. That is why callers wrap ids with
        // QVariant::fromValue(uint).
        call << kNotificationsService << name << signature << QVariant::fromValue(args);
        const QDBusMessage reply = connection->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    struct Shown {
        QString summary;
        QString body;
    };
    // What the daemon was asked to show, oldest first (dbusmock records every Notify call).
    QList<Shown> shownByDaemon() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kNotificationsService, kNotificationsPath, QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("GetMethodCalls"));
        call << QStringLiteral("Notify");
        const QDBusMessage reply = connection->call(call);
        QList<Shown> shown;
        // A failed query is recorded as a test failure and gives an empty list, so it can't pass
        // for a daemon that was shown nothing.
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
            ADD_FAILURE() << reply.errorMessage().toStdString();
            return shown;
        }
        // The reply is an array of structures, each a timestamp followed by an array of variants.
        // Such a nested type has no ready conversion here, so it is read by hand, and every begin
        // needs its matching end in reverse order.
        const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
        calls.beginArray();
        while (!calls.atEnd()) {
            // The time has to be read although it is not used, because the reader moves through
            // the fields in sequence.
            quint64 time = 0;
            QList<QDBusVariant> args;
            calls.beginStructure();
            calls >> time;
            calls.beginArray();
            while (!calls.atEnd()) {
                QDBusVariant arg;
                calls >> arg;
                args.append(arg);
            }
            calls.endArray();
            calls.endStructure();
            // In a Notify call the arguments run: application name, replaced id, icon, summary,
            // body. So 3 is the summary and 4 the body, and a shorter call is skipped.
            if (args.size() >= 5)
                shown.append({args[3].variant().toString(), args[4].variant().toString()});
        }
        calls.endArray();
        return shown;
    }

    // Members are destroyed from the bottom up, so the bus outlives the daemon process and the
    // connections that use it.
    PrivateSessionBus bus;
    QProcess daemon;
    std::unique_ptr<QDBusConnection> connection, intruder;
    std::unique_ptr<MethodChannel> channel;
    std::unique_ptr<host::NotifyChannel> notify;
    // Targets from "open" calls in order of arrival. It stays empty if a test installs its own
    // application handler.
    QStringList opened;
    int raised = 0;
};

} // namespace tervix::testing
