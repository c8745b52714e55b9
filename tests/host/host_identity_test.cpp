/*
 * Checks three basics of the host: the identity values it is built with, the set of channels it
 * creates, and which values a method channel lets through. The channel test needs no event loop,
 * because the host handler answers inside the call to invokeHost().
 */
#include "core/platform/channels/ocr_channel_protocol.h"
#include "core/platform/channels/printer_channel_protocol.h"
#include "host_channels.h"
#include "host_identity.h"

#include <QCoreApplication>
#include <QFuture>
#include <gtest/gtest.h>

namespace tervix::host {
namespace {

TEST(HostIdentity, IsTheBuiltVersionAndNames) {
    const HostIdentity identity = buildIdentity();
    EXPECT_EQ(identity.companyName, QStringLiteral("Quenlor"));
    EXPECT_EQ(identity.productName, QStringLiteral("Quenlor Tervix"));
    EXPECT_EQ(identity.major, 0);
    EXPECT_EQ(identity.minor, 1);
    EXPECT_EQ(identity.patch, 16);
    EXPECT_EQ(identity.build, 17);
    EXPECT_EQ(appUserModelId(), QStringLiteral("Quenlor.tervix"));
}

TEST(HostChannels, CreatesTheFourNamedChannels) {
    // The channels get this object as their owner, so it is declared first and outlives the map.
    QObject owner;
    const auto channels = createHostChannels(&owner);
    // The whole key list is compared, so an additional channel fails here just as a missing or
    // renamed one does.
    EXPECT_EQ(channels.keys(), (QStringList{kNetworkChannel, kNotifyChannel, ocrChannel::kName,
                                            printerChannel::kName}));
}

TEST(MethodChannel, RefusesValuesOutsideTheCodec) {
    MethodChannel channel(QStringLiteral("test"));
    channel.setHostHandler([](const MethodCall& call, ChannelResponder respond) {
        respond(ChannelReply::success(call.arguments));
    });
    // The nested list mixes int, 64-bit, double and bytes. The explicit length 3 keeps the zero
    // byte in the middle; without it the array would end after "x".
    const QVariantMap good{
        {QStringLiteral("a"), QVariantList{1, qint64(2), 3.5, QByteArray("x\0y", 3)}}};
    QFuture<ChannelReply> ok = channel.invokeHost(QStringLiteral("echo"), good);
    ASSERT_TRUE(ok.isFinished());
    EXPECT_TRUE(ok.result().isSuccess());
    EXPECT_EQ(ok.result().value, QVariant(good));

    // The handler would echo this point back as a success, so the error has to come from the
    // channel itself.
    QFuture<ChannelReply> bad = channel.invokeHost(QStringLiteral("echo"), QVariant(QPointF(1, 2)));
    EXPECT_EQ(bad.result().kind, ChannelReply::Kind::Error);
    EXPECT_EQ(bad.result().code, QStringLiteral("bad_args"));
}

} // namespace
} // namespace tervix::host
