/*
 * Drives PrinterChannel through its MethodChannel, the way a caller of the program does, and
 * checks the replies and what reaches the print system. A job is state kept between calls: start
 * opens it, page adds to it, end hands it over and closes it, and abort or another start drops it.
 * Pages are grouped into parts by paper size, so one job can become several print requests. Most
 * tests put a RecordingSpooler in place of CUPS to see these requests; the last one prints through
 * a real queue and measures the resulting PDFs.
 */
#include "channels/printer_channel.h"
#include "core/platform/channels/printer_channel_protocol.h"
#include "core/product_info.h"
#include "core/view_folder.h"
#include "support/cups_queue.h"

#include <QFile>
#include <QUuid>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace tervix::host {
namespace {

using namespace tervix::testing;

// Turns the asynchronous call into a plain one. waitForFinished() runs no event loop, so a handler
// that needed the test thread's loop to answer would hang here.
ChannelReply call(MethodChannel& channel, const QString& method, const QVariant& arguments = {}) {
    QFuture<ChannelReply> reply = channel.invokeHost(method, arguments);
    reply.waitForFinished();
    return reply.result();
}

// The number of bytes is passed apart from width and height so that a test can make them disagree.
// A pixel takes four bytes: 2 x 2 needs 16, 4 x 3 needs 48 and 40 x 30 needs 4800. The constant
// 0x80 gives an even tone that shows up as ink on the printed page.
QVariantMap pageArgs(int width, int height, qsizetype bytes, bool a3 = false,
                     bool landscape = false) {
    return {{QStringLiteral("pixels"), QByteArray(bytes, char(0x80))},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("bgra"), true},
            {QStringLiteral("a3"), a3},
            {QStringLiteral("landscape"), landscape}};
}

QVariantMap startArgs(const QString& printer, const QString& title) {
    return {{QStringLiteral("printer"), printer}, {QStringLiteral("title"), title}};
}

// Records what would go to CUPS; job ids count from 1, or fail from a given part on.
struct RecordingSpooler {
    std::vector<SpoolRequest> submitted;
    // Runs parallel to submitted: modes[i] belongs to submitted[i], and is -1 if the file did not
    // exist at that moment.
    std::vector<int> modes; // of each part's file when it was handed over
    std::vector<int> cancelled;
    int failFrom = 0; // 1-based part number that fails; 0: none fails

    // Both functions hold a pointer to this recorder, so it must outlive the PrinterChannel they
    // are given to. In the tests the recorder is a member of the fixture and the channel handler a
    // local, which keeps that order.
    Spooler spooler() {
        return {[this](const SpoolRequest& request) {
                    // Recorded before the result is decided, so a part that fails is in the list
                    // as well.
                    submitted.push_back(request);
                    struct stat st {};
                    // The mode has to be read during the hand-over, because the part's file is
                    // deleted afterwards.
                    modes.push_back(::stat(QFile::encodeName(request.filePath).constData(), &st) ==
                                            0
                                        ? int(st.st_mode & 0777)
                                        : -1);
                    const int id = int(submitted.size());
                    // An id of 0 reports failure. With failFrom = 2 the first part gets id 1, and
                    // the second and all later ones get 0.
                    return failFrom != 0 && id >= failFrom ? 0 : id;
                },
                [this](const QString&, int id) { cancelled.push_back(id); }};
    }
};

class PrinterChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Needed even with the recorder: the list of printers comes from CUPS, and the tests start
        // their jobs on one of its queues.
        TERVIX_REQUIRE_SERVICE(cupsAvailable(), "Der CUPS-Dienst der Testsitzung");
    }
    MethodChannel channel{QString(printerChannel::kName)};
    RecordingSpooler spool;
};

TEST_F(PrinterChannelTest, ListsTheQueuesWithDefaultAndA3) {
    PrinterChannel printers(&channel, nullptr, spool.spooler());
    const ChannelReply reply = call(channel, QStringLiteral("printers"));
    ASSERT_TRUE(reply.isSuccess());
    QVariantMap pdf, a4;
    // Picks the two test queues by name, since the session may have others and their order is not
    // fixed.
    for (const QVariant& entry : reply.value.toList()) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("name")) == kCupsPdfQueue)
            pdf = map;
        if (map.value(QStringLiteral("name")) == kCupsA4Queue)
            a4 = map;
    }
    ASSERT_FALSE(pdf.isEmpty());
    ASSERT_FALSE(a4.isEmpty());
    // The two queues differ in both flags, so a handler that returned a constant for either would
    // fail.
    EXPECT_EQ(pdf.value(QStringLiteral("default")), QVariant(true));
    EXPECT_EQ(pdf.value(QStringLiteral("a3")), QVariant(true));
    EXPECT_EQ(a4.value(QStringLiteral("default")), QVariant(false));
    EXPECT_EQ(a4.value(QStringLiteral("a3")), QVariant(false));
}

// One row of the table below: a single call and its complete expected reply. With openJob a valid
// start is sent first. code and message are empty for replies that are not errors.
struct ErrorCase {
    const char* name;
    bool openJob;
    const char* method;
    QVariant arguments;
    ChannelReply::Kind kind;
    const char* code;
    const char* message;
};

TEST_F(PrinterChannelTest, AnswersEveryCallAsTheTableSays) {
    const auto error = ChannelReply::Kind::Error;
    const auto ok = ChannelReply::Kind::Success;
    // The faulty maps are made from a valid page with one entry changed, so the reply can only be
    // due to that entry.
    QVariantMap noPixels = pageArgs(2, 2, 16);
    noPixels.remove(QStringLiteral("pixels"));
    QVariantMap noHeight = pageArgs(2, 2, 16);
    noHeight.remove(QStringLiteral("height"));
    QVariantMap textPixels = pageArgs(2, 2, 16);
    textPixels.insert(QStringLiteral("pixels"), QStringLiteral("abc"));
    // The size check is a minimum: for 2 x 2 pixels 15 bytes are refused, 16 are enough and 17
    // pass. The 70000 x 70000 row guards the arithmetic: it needs 19,600,000,000 bytes, which in a
    // signed 32-bit number would wrap to -1,874,836,480, and the 16 bytes given would then look
    // sufficient.
    const std::vector<ErrorCase> cases = {
        {"page before start", false, "page", pageArgs(2, 2, 16), error, "printer",
         "Kein Druckauftrag offen"},
        {"page without map", true, "page", QVariant(5), error, "printer",
         "Kein Druckauftrag offen"},
        {"start without printer", false, "start",
         QVariantMap{{QStringLiteral("title"), QStringLiteral("x")}}, error, "printer",
         "Kein Drucker angegeben"},
        {"start with a number", false, "start", QVariantMap{{QStringLiteral("printer"), 7}}, error,
         "printer", "Kein Drucker angegeben"},
        {"start without map", false, "start", QVariant(), error, "printer",
         "Kein Drucker angegeben"},
        {"unknown printer", false, "start",
         startArgs(QStringLiteral("Gibt-es-nicht"), QStringLiteral("x")), error, "printer",
         "Der Drucker ist nicht erreichbar"},
        {"page without pixels", true, "page", noPixels, error, "args", "Seite fehlt"},
        {"page without height", true, "page", noHeight, error, "args", "Seite fehlt"},
        {"pixels as text", true, "page", textPixels, error, "args", "Seite fehlt"},
        {"width 0", true, "page", pageArgs(0, 2, 16), error, "args", "Seite unvollständig"},
        {"height below 0", true, "page", pageArgs(2, -1, 16), error, "args", "Seite unvollständig"},
        {"one byte short", true, "page", pageArgs(2, 2, 15), error, "args", "Seite unvollständig"},
        {"size beyond 32 bits", true, "page", pageArgs(70000, 70000, 16), error, "args",
         "Seite unvollständig"},
        {"one byte more", true, "page", pageArgs(2, 2, 17), ok, "", ""},
        {"end without job", false, "end", QVariant(), ok, "", ""},
        {"abort without job", false, "abort", QVariant(), ok, "", ""},
        {"unknown method", false, "resize", QVariant(), ChannelReply::Kind::NotImplemented, "", ""},
    };
    PrinterChannel printers(&channel, nullptr, spool.spooler());
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one handler, and a row may leave its job open. Aborting first gives each
        // row the same starting point; without a job it does nothing and succeeds, as a row of the
        // table checks.
        call(channel, QStringLiteral("abort"));
        if (c.openJob) {
            ASSERT_TRUE(call(channel, QStringLiteral("start"),
                             startArgs(kCupsPdfQueue, QStringLiteral("t")))
                            .isSuccess());
        }
        const ChannelReply reply = call(channel, QString::fromLatin1(c.method), c.arguments);
        EXPECT_EQ(reply.kind, c.kind);
        // Read as UTF-8 because some of the expected messages contain umlauts.
        EXPECT_EQ(reply.code, QString::fromUtf8(c.code));
        EXPECT_EQ(reply.message, QString::fromUtf8(c.message));
    }
    // Drops what the last row may have left. Pages were accepted on the way, for instance in "one
    // byte more", yet none may have reached the spooler.
    call(channel, QStringLiteral("abort"));
    EXPECT_TRUE(spool.submitted.empty()) << "an aborted job must not print";
}

TEST_F(PrinterChannelTest, SpoolsOnePartPerPaperRunWithTheSameTitle) {
    PrinterChannel printers(&channel, nullptr, spool.spooler());
    ASSERT_TRUE(call(channel, QStringLiteral("start"),
                     startArgs(kCupsPdfQueue, QStringLiteral("Auftrag Welle")))
                    .isSuccess());
    // The papers are A4, A4, A3, A3, A4. A new part begins where the size changes, not where the
    // orientation does, which makes three parts. The last A4 page is not merged into the first
    // part, since that would change the order of the pages.
    for (const auto& [a3, landscape] : std::vector<std::pair<bool, bool>>{
             {false, false}, {false, true}, {true, true}, {true, false}, {false, false}})
        ASSERT_TRUE(
            call(channel, QStringLiteral("page"), pageArgs(4, 3, 48, a3, landscape)).isSuccess());
    ASSERT_TRUE(call(channel, QStringLiteral("end")).isSuccess());
    ASSERT_EQ(spool.submitted.size(), 3u);
    EXPECT_EQ(spool.submitted[0].media, QStringLiteral("A4"));
    EXPECT_EQ(spool.submitted[1].media, QStringLiteral("A3"));
    EXPECT_EQ(spool.submitted[2].media, QStringLiteral("A4"));
    for (const SpoolRequest& request : spool.submitted) {
        // Every part carries the title of the whole job, so they can be recognised as belonging
        // together in the queue.
        EXPECT_EQ(request.title, QStringLiteral("Auftrag Welle"));
        EXPECT_EQ(request.printer, kCupsPdfQueue);
    }
    // The parts are the user's alone, in the view folder that every start empties, and gone
    // once the job is handed over.
    const QString viewFolder = viewFolderFor(ProductInfo::load());
    // Goes by index because the path and the recorded mode of a part lie in two parallel lists.
    for (std::size_t i = 0; i < spool.submitted.size(); ++i) {
        EXPECT_TRUE(spool.submitted[i].filePath.startsWith(viewFolder + QLatin1Char('/')))
            << spool.submitted[i].filePath.toStdString();
        EXPECT_EQ(spool.modes[i], 0600);
    }
    EXPECT_FALSE(QFileInfo::exists(spool.submitted[0].filePath));
}

TEST_F(PrinterChannelTest, WithoutTitleTheDocumentIsCalledAuftrag) {
    PrinterChannel printers(&channel, nullptr, spool.spooler());
    // Only the printer is required; a map without a title opens a job all the same.
    ASSERT_TRUE(call(channel, QStringLiteral("start"),
                     QVariantMap{{QStringLiteral("printer"), kCupsPdfQueue}})
                    .isSuccess());
    ASSERT_TRUE(call(channel, QStringLiteral("page"), pageArgs(2, 2, 16)).isSuccess());
    ASSERT_TRUE(call(channel, QStringLiteral("end")).isSuccess());
    ASSERT_EQ(spool.submitted.size(), 1u);
    EXPECT_EQ(spool.submitted[0].title, QStringLiteral("Auftrag"));
}

TEST_F(PrinterChannelTest, AFailedHandOverFailsTheEndAndWithdrawsEarlierParts) {
    // The first part is accepted and the second refused, the case in which something has to be
    // taken back.
    spool.failFrom = 2;
    PrinterChannel printers(&channel, nullptr, spool.spooler());
    ASSERT_TRUE(
        call(channel, QStringLiteral("start"), startArgs(kCupsPdfQueue, QStringLiteral("t")))
            .isSuccess());
    // A4 followed by A3 gives two parts. Both pages are still accepted: the failure comes up only
    // at the end.
    ASSERT_TRUE(call(channel, QStringLiteral("page"), pageArgs(2, 2, 16, false)).isSuccess());
    ASSERT_TRUE(call(channel, QStringLiteral("page"), pageArgs(2, 2, 16, true)).isSuccess());
    const ChannelReply reply = call(channel, QStringLiteral("end"));
    EXPECT_EQ(reply.kind, ChannelReply::Kind::Error);
    EXPECT_EQ(reply.code, QStringLiteral("printer"));
    EXPECT_EQ(reply.message, QStringLiteral("Der Druckauftrag ließ sich nicht abschließen"));
    // Only job 1 is withdrawn; the refused part never received an id that could be cancelled.
    EXPECT_EQ(spool.cancelled, std::vector<int>{1});
    // The job is closed: a further page has no job.
    EXPECT_EQ(call(channel, QStringLiteral("page"), pageArgs(2, 2, 16)).message,
              QStringLiteral("Kein Druckauftrag offen"));
}

TEST_F(PrinterChannelTest, AStartAbortsTheOpenJob) {
    PrinterChannel printers(&channel, nullptr, spool.spooler());
    ASSERT_TRUE(
        call(channel, QStringLiteral("start"), startArgs(kCupsPdfQueue, QStringLiteral("erster")))
            .isSuccess());
    ASSERT_TRUE(call(channel, QStringLiteral("page"), pageArgs(2, 2, 16)).isSuccess());
    ASSERT_TRUE(
        call(channel, QStringLiteral("start"), startArgs(kCupsPdfQueue, QStringLiteral("zweiter")))
            .isSuccess());
    // Both jobs get a page, so a page left over from the first one would show up as a further part
    // or under the wrong title.
    ASSERT_TRUE(call(channel, QStringLiteral("page"), pageArgs(2, 2, 16)).isSuccess());
    ASSERT_TRUE(call(channel, QStringLiteral("end")).isSuccess());
    // The first job was dropped and not handed over, although it already had a page.
    ASSERT_EQ(spool.submitted.size(), 1u);
    EXPECT_EQ(spool.submitted[0].title, QStringLiteral("zweiter"));
}

// Through the real CUPS queue: paper sizes and orientation of every page as they come out.
TEST_F(PrinterChannelTest, PrintsMixedPapersThroughCups) {
    // Without a spooler argument the handler uses its own, which prints for real.
    PrinterChannel printers(&channel);
    // Ten hexadecimal digits of a fresh UUID mark the output of this run, so that PDFs of earlier
    // or parallel runs in the same queue are not picked up.
    const QString token =
        QStringLiteral("Kanal%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    // A title that a shell would take apart: it must arrive as it is.
    const QString title = QStringLiteral("Auftrag %1 \"$(touch x)\"; Wälle").arg(token);
    ASSERT_TRUE(
        call(channel, QStringLiteral("start"), startArgs(kCupsPdfQueue, title)).isSuccess());
    // A4 upright, A4 landscape, A3 landscape, A4 upright: three parts with 2, 1 and 1 pages.
    const std::vector<std::pair<bool, bool>> pages = {
        {false, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& [a3, landscape] : pages)
        ASSERT_TRUE(call(channel, QStringLiteral("page"), pageArgs(40, 30, 4800, a3, landscape))
                        .isSuccess());
    ASSERT_TRUE(call(channel, QStringLiteral("end")).isSuccess());

    // Printing goes on after end has been answered, so the test has to wait for the three files
    // carrying the token.
    const QList<CupsPdf> pdfs = waitForCupsPdfs(kCupsPdfQueue, token, 3);
    ASSERT_EQ(pdfs.size(), 3);
    // The print system keeps the title as data (its own PDF writer may mangle umlauts).
    EXPECT_TRUE(pdfs[0].title.contains(QStringLiteral("Auftrag %1 \"$(touch x)\"; W").arg(token)))
        << pdfs[0].title.toStdString();
    ASSERT_EQ(pdfs[0].pages.size(), 2);
    ASSERT_EQ(pdfs[1].pages.size(), 1);
    ASSERT_EQ(pdfs[2].pages.size(), 1);
    // Sheets come out portrait; a landscape page lies turned on its sheet.
    EXPECT_EQ(pdfs[0].pages[0], QSizeF(595, 842));
    // Sizes are in points of 1/72 inch: A4 is 595 x 842 and A3 is 842 x 1191. This is the
    // landscape page, with the same portrait sheet as the one before it.
    EXPECT_EQ(pdfs[0].pages[1], QSizeF(595, 842));
    EXPECT_EQ(pdfs[1].pages[0], QSizeF(842, 1191));
    EXPECT_EQ(pdfs[2].pages[0], QSizeF(595, 842));
    // The 4:3 picture fills the width of a portrait page, the height of a landscape one.
    const auto inkAspect = [](const CupsPdf& pdf, int page) {
        // Pages are counted from 1 here, while the list of page sizes starts at 0: page 1 belongs
        // to pages[0].
        const QImage image = renderPdfPage(pdf.file, page);
        const QRectF box = inkBox(image);
        // The ink box is scaled by the size of the image, so the result is the true height divided
        // by the width of the printed picture.
        return box.height() * image.height() / (box.width() * image.width());
    };
    // The 40 x 30 picture upright gives 30 / 40 = 0.75; turned on its sheet it gives 40 / 30,
    // about 1.33. The tolerance allows for the edges of the rendering and is far too small to
    // confuse the two.
    EXPECT_NEAR(inkAspect(pdfs[0], 1), 0.75, 0.08);
    EXPECT_NEAR(inkAspect(pdfs[0], 2), 4.0 / 3.0, 0.1);
    EXPECT_NEAR(inkAspect(pdfs[1], 1), 4.0 / 3.0, 0.1);
    EXPECT_NEAR(inkAspect(pdfs[2], 1), 0.75, 0.08);
}

} // namespace
} // namespace tervix::host
