/*
 * Tests how the host answers whether the connection is metered, by reading the Metered property of
 * a mocked NetworkManager over D-Bus. The fixture connects the channel to a private bus on which
 * no service runs at first; start() adds the mock, setMetered() gives it the property, and ask()
 * sends the question through the channel and waits for the reply. The tests cover a missing
 * service, a missing property, and values of the right and the wrong type.
 */
#include "channels/network_channel.h"
#include "core/platform/channels/network_channel_protocol.h"
#include "support/event_loop_wait.h"
#include "support/private_session_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");

// A private bus standing in for the system bus, with python3-dbusmock's NetworkManager on it
// once start() ran.
class NetworkChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty());
        // The name identifies this connection within the process; TearDown() closes it under the
        // same name.
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("network-test")));
        ASSERT_TRUE(connection->isConnected());
        // The channel is built before the mock runs, so it has to cope with a service that appears
        // later.
        network = std::make_unique<host::NetworkChannel>(&channel, *connection);
    }
    // The host side goes first, while the bus connection it was given is still open. A test that
    // did not call start() has no process, and kill() and waitForFinished() then return without
    // effect.
    void TearDown() override {
        network.reset();
        daemon.kill();
        daemon.waitForFinished(5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("network-test"));
    }
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With --system the mock connects to the system bus, and this variable points that at the
        // private bus, so the machine's real NetworkManager stays out of the test.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        daemon.setProcessEnvironment(env);
        daemon.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                      QStringLiteral("--template"), QStringLiteral("networkmanager")});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        // waitForStarted() tells no more than that the python process runs. The mock can be called
        // once its name is registered on the bus, which comes later.
        ASSERT_TRUE(waitUntil([&] {
            return connection->interface()->isServiceRegistered(kService).value();
        })) << "python3-dbusmock did not start";
    }
    // Creates the property through the mock's control interface, since the template starts without
    // it. It needs start() to have run.
    void setMetered(const QVariant& value) {
        QDBusMessage add = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("AddProperty"));
        // The QDBusVariant wrapper sends the value as a D-Bus variant that keeps its own type, so
        // a uint arrives as a uint and a string as a string.
        add << kService << QStringLiteral("Metered") << QVariant::fromValue(QDBusVariant(value));
        const QDBusMessage reply = connection->call(add);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    ChannelReply ask(const QString& method = QString(networkChannel::kIsMetered)) {
        return await(channel.invokeHost(method));
    }

    PrivateSessionBus bus;
    QProcess daemon;
    std::unique_ptr<QDBusConnection> connection;
    MethodChannel channel{QString(networkChannel::kName)};
    std::unique_ptr<host::NetworkChannel> network;
};

} // namespace

TEST_F(NetworkChannelTest, WithoutNetworkManagerTheConnectionIsNotMetered) {
    // A missing service is answered as a successful "false" and not as an error, so callers need
    // no special case for it.
    const ChannelReply reply = ask();
    ASSERT_TRUE(reply.isSuccess());
    EXPECT_EQ(reply.value, QVariant(false));
}

TEST_F(NetworkChannelTest, MeteredYesAndGuessYesCount) {
    start();
    struct Case {
        QVariant value;
        bool metered;
    };
    bool first = true;
    // 1 and 3 are the values that count as metered; 0, 2 and 4 do not. The string checks that a
    // value of an unexpected type also gives false.
    for (const Case& c :
         {Case{uint(1), true}, Case{uint(3), true}, Case{uint(0), false}, Case{uint(2), false},
          Case{uint(4), false}, Case{QStringLiteral("yes"), false}}) {
        if (first) {
            setMetered(c.value);
            first = false;
        } else {
            // After the first round the property exists, so its value is changed through the
            // standard D-Bus properties interface.
            QDBusMessage set = QDBusMessage::createMethodCall(
                kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Set"));
            set << kService << QStringLiteral("Metered")
                << QVariant::fromValue(QDBusVariant(c.value));
            const QDBusMessage reply = connection->call(set);
            ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage)
                << reply.errorMessage().toStdString();
        }
        // The same channel object is asked after every change. The expected answer turns from true
        // to false at the third case, which an answer remembered from the first call would fail.
        const ChannelReply reply = ask();
        ASSERT_TRUE(reply.isSuccess());
        EXPECT_EQ(reply.value, QVariant(c.metered)) << c.value.toString().toStdString();
    }
}

TEST_F(NetworkChannelTest, ATemplateWithoutTheAnswerAndOtherMethods) {
    start();
    // NetworkManager without the property: a D-Bus error, so not metered.
    ChannelReply reply = ask();
    ASSERT_TRUE(reply.isSuccess());
    EXPECT_EQ(reply.value, QVariant(false));
    // Method names are matched exactly, and an unknown one is reported as not implemented instead
    // of getting the default "false".
    EXPECT_EQ(ask(QStringLiteral("IsMetered")).kind, ChannelReply::Kind::NotImplemented);
}
