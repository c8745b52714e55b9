/*
 * Tests PrinterPlatform against a host handler that records what arrives on the channel.
 * printAndFail runs a whole job and returns the error text, and each test then compares the
 * recorded sequence of calls with the expected one. The fields failStart, failPage and printers
 * decide the host's answers and are set before the call under test.
 */
#include "core/platform/channels/printer_channel_protocol.h"
#include "features/orders/print/printer_platform.h"
#include "print_fakes.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// The width doubles as the page's mark: the host records it, so the order of arrival can be read
// from `widths`. The buffer is n × 1 pixels of four bytes.
PrinterPage page(int n) {
    PrinterPage p;
    p.image.width = n;
    p.image.height = 1;
    p.image.pixels = QByteArray(n * 4, '\0');
    return p;
}

// A host that records every call and answers as told.
class PrinterPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        channel.setHostHandler([this](const MethodCall& call, ChannelResponder respond) {
            calls.append(call.method);
            if (call.method == QLatin1String("page"))
                widths.append(call.arguments.toMap().value(QStringLiteral("width")).toInt());
            // The current call is already in the list, so the first page counts as 1 and failPage
            // = 0 lets every page through.
            const int pageCalls = int(calls.count(QStringLiteral("page")));
            if (call.method == QLatin1String("start") && failStart)
                respond(ChannelReply::error(QStringLiteral("printer"),
                                            QStringLiteral("Der Drucker ist nicht erreichbar")));
            else if (call.method == QLatin1String("page") && pageCalls == failPage)
                respond(ChannelReply::error(QStringLiteral("args"),
                                            QStringLiteral("Seite unvollständig")));
            else if (call.method == QLatin1String("printers"))
                respond(ChannelReply::success(printers));
            else
                respond(ChannelReply::success());
        });
    }

    // Returns an empty string when the job succeeds. Only PrintError is caught; another exception
    // type makes the test fail. `pageAt` receives page indexes from 0, while `progress` collects
    // the number of pages sent so far.
    QString printAndFail(int pages, std::function<QFuture<PrinterPage>(int)> pageAt) {
        try {
            await(platform.print(QStringLiteral("Büro"), QStringLiteral("Auftrag Welle"), pages,
                                 pageAt, [this](int sent) { progress.append(sent); }));
        } catch (const PrintError& error) {
            return error.message();
        }
        return {};
    }

    // The channel is declared before the platform because the platform is built with its address.
    MethodChannel channel{QString(printerChannel::kName)};
    PrinterPlatform platform{&channel};
    QStringList calls;
    QList<int> widths;
    QList<int> progress;
    bool failStart = false;
    int failPage = 0;
    QVariant printers;
};

TEST_F(PrinterPlatformTest, SendsThePagesOneAfterTheOtherAndEnds) {
    const QString failure =
        printAndFail(3, [](int i) { return QtFuture::makeReadyFuture(page(i + 1)); });
    EXPECT_TRUE(failure.isEmpty());
    // The next page is sent only after the one before it, and "end" closes the job once.
    EXPECT_EQ(calls, QStringList({"start", "page", "page", "page", "end"}));
    EXPECT_EQ(widths, QList<int>({1, 2, 3}));
    EXPECT_EQ(progress, QList<int>({1, 2, 3}));
}

TEST_F(PrinterPlatformTest, AFailedRenderingAbortsTheJob) {
    const QString failure = printAndFail(3, [](int i) {
        if (i == 1)
            return QtFuture::makeExceptionalFuture<PrinterPage>(std::make_exception_ptr(
                PrintError(QStringLiteral("Plan.pdf lässt sich nicht drucken."))));
        return QtFuture::makeReadyFuture(page(1));
    });
    EXPECT_EQ(failure, QStringLiteral("Plan.pdf lässt sich nicht drucken."));
    EXPECT_EQ(calls, QStringList({"start", "page", "abort"}));
    // Page 0 was sent before page 1 failed to render, so progress stops at 1. The rendering error
    // reaches the caller unchanged.
    EXPECT_EQ(progress, QList<int>({1}));
}

TEST_F(PrinterPlatformTest, AnErrorReplyAbortsAndCarriesCodeAndMessage) {
    failPage = 1;
    const QString failure = printAndFail(2, [](int) { return QtFuture::makeReadyFuture(page(1)); });
    // An error reply from the host becomes "code: message", unlike a rendering error, which
    // carries its text alone.
    EXPECT_EQ(failure, QStringLiteral("args: Seite unvollständig"));
    EXPECT_EQ(calls, QStringList({"start", "page", "abort"}));
}

TEST_F(PrinterPlatformTest, AFailedStartSendsNothingElse) {
    failStart = true;
    const QString failure = printAndFail(2, [](int) { return QtFuture::makeReadyFuture(page(1)); });
    EXPECT_EQ(failure, QStringLiteral("printer: Der Drucker ist nicht erreichbar"));
    // No job was opened, so there is nothing to abort and no "abort" follows.
    EXPECT_EQ(calls, QStringList({"start"}));
}

TEST_F(PrinterPlatformTest, ReadsThePrinterList) {
    printers = QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Büro")},
                                        {QStringLiteral("default"), true},
                                        {QStringLiteral("a3"), true}},
                            QVariantMap{{QStringLiteral("name"), QStringLiteral("Halle")}}};
    // "Halle" has neither "default" nor "a3"; missing flags are read as false.
    const QList<PrinterInfo> list = await(platform.printers());
    EXPECT_EQ(list, QList<PrinterInfo>({{QStringLiteral("Büro"), true, true},
                                        {QStringLiteral("Halle"), false, false}}));

    // A reply without a value counts as an empty list, but an entry without a name is an error.
    printers = QVariant();
    EXPECT_TRUE(await(platform.printers()).isEmpty());
    printers = QVariantList{QVariantMap{{QStringLiteral("default"), true}}};
    EXPECT_THROW(await(platform.printers()), PrintError);
}

} // namespace
} // namespace tervix
