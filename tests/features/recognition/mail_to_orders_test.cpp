// From a stored mail with a scanned and a text-layer drawing, through the drawing reader with the
// host's real text recognition, the local recognition service and the suggestion section, to
// accepted orders with their drawings at the parts.

#include "channels/ocr_channel.h"
#include "core/platform/channels/ocr_channel_protocol.h"
#include "design/widgets/app_button.h"
#include "features/drawings/data/host_ocr.h"
#include "features/drawings/drawing_fixtures.h"
#include "features/recognition/mail_store_fixture.h"
#include "features/recognition/recognition_test_server.h"
#include "features/recognition/widgets/suggestion_section.h"
#include "support/in_memory_secret_store.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::RecognitionTestServer;
using testing::waitUntil;

// Expected strings hold umlauts and "×", so the literals are decoded as UTF-8; the default Latin-1
// decoding of QLatin1 types would garble them.
QString text(const char* value) {
    return QString::fromUtf8(value);
}

// Puts both ends of the text recognition channel into one process, so a scan is really read and
// not answered from a script. The recognition service is the one scripted part; the database, the
// analyzer and the seeding helpers come from the base fixture.
class MailToOrdersTest : public testing::MailStoreTest {
protected:
    // Hooks into the base fixture, whose analyzer is to read drawings through this reader. HostOcr
    // gets only the address of the channel member, so the reader must not be used after this
    // fixture object is gone.
    std::shared_ptr<DrawingReader> reader() override {
        return std::make_shared<PdfDrawingReader>(PdfEngine::instance(),
                                                  std::make_shared<HostOcr>(&channel));
    }

    // Must stay declared before the host, which takes its address; members are destroyed in
    // reverse order, so the host goes first.
    MethodChannel channel{ocrChannel::kName};
    host::OcrChannel host{&channel};
    RecognitionTestServer server;
    std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
};

TEST_F(MailToOrdersTest, AMailWithTwoDrawingsBecomesTwoOrdersWithTheirDrawings) {
    seedCustomer(text("c"), text("Müller GmbH"));
    // Has no WHERE clause and so sets the address on every customer row, which works because
    // exactly one customer is seeded here.
    execute(QStringLiteral("UPDATE customers SET email = 'einkauf@kunde-mueller.de'"));
    seedMail(text("m"), text("Bestellung"), text("Guten Tag,\nbitte je 3 Stück nach Zeichnung."));
    // The expected number and name of this part can only come from text recognition, while the
    // second drawing carries its own as text.
    const QByteArray scan = testing::scannedDrawing(1); // 4711-0815 Flansch, on its side
    const QByteArray welle = testing::textDrawing({text("100-7"), text("Welle"), text("S235JR")});
    seedAttachment(text("a1"), text("m"), text("Scan_0001.pdf"), scan);
    seedAttachment(text("a2"), text("m"), text("Zeichnung Welle.pdf"), welle);
    // A drawing without any fields stands for an attachment that is no part; the two suggestions
    // expected below show that it yields none.
    seedAttachment(text("a3"), text("m"), text("AGB.pdf"), testing::textDrawing());
    // The items are empty, so the parts have to come from the drawings. The attachmentQuantity of
    // 3 then applies to each of them, which is why both suggestions below end in "× 3".
    server.setScript([](const RecognitionTestServer::Request&) {
        return RecognitionTestServer::Answer{
            200, R"({"kind":"order","customer":"Müller","items":[],"attachmentQuantity":3,)"
                 R"("attachmentDueDate":"2025-04-11","summary":"Zwei Teile nach Zeichnung."})"};
    });

    // The controller gets a factory instead of a finished recognizer, because address and token
    // are known only when a run needs them.
    auto recognition = std::make_shared<RecognitionController>(
        db, server.address(), std::make_shared<testing::InMemorySecretStore>(), analyzer,
        [this](const QString& url, const QString& token) {
            return ServerRecognizer(http, serverUri(url), token);
        });
    // The status is filled in later by the event loop, and it is dereferenced after the run, so
    // the test first waits until it has a value.
    ASSERT_TRUE(waitUntil([&] { return recognition->status().has_value(); }));
    // The long limit leaves room for the real text recognition of the scanned page within the run.
    await(recognition->analyze(), std::chrono::seconds(120));
    EXPECT_EQ(recognition->status()->error, std::nullopt);
    ASSERT_EQ(server.received.size(), 1);
    EXPECT_FALSE(server.received[0].body.contains("Zeichnung Welle")); // no attachment is sent

    // This callback yields no order and stores nothing, so the orders found in the database
    // further down are created by the accept button.
    SuggestionSection section(inboxMail(text("m")), recognition, analyzer, [](const OrderInput&) {
        return QtFuture::makeReadyFuture(std::optional<Order>());
    });
    // The customer appears only after the section has loaded its data; reading the suggestions
    // earlier could find them unfinished.
    ASSERT_TRUE(waitUntil([&] { return section.customer() == text("Müller GmbH"); }));
    const QList<SuggestedOrder>& suggestions = section.suggestions();
    ASSERT_EQ(suggestions.size(), 2);
    QStringList read;
    for (const SuggestedOrder& suggestion : suggestions)
        read.append(suggestion.input.drawingNumber.value_or(QString()) + QLatin1Char(' ') +
                    suggestion.input.partName + QStringLiteral(" × ") +
                    QString::number(suggestion.input.quantity));
    // Sorting makes the comparison independent of the order of the suggestions: "100-7" comes
    // before "4711-0815".
    read.sort();
    EXPECT_EQ(read, (QStringList{text("100-7 Welle × 3"), text("4711-0815 Flansch × 3")}));
    ASSERT_NE(section.acceptButton(), nullptr);
    EXPECT_EQ(section.acceptButton()->text(), text("Alle 2 übernehmen"));

    section.acceptButton()->click();
    // The state of the mail is the sign that accepting has finished. Reading the orders before
    // that could find only some of them.
    ASSERT_TRUE(waitUntil([&] { return inboxMail(text("m")).state == MailState::done; }));

    // Sorted by part name, row 0 is the scanned Flansch and row 1 the Welle; the checks below rely
    // on these positions.
    const QList<SqlRow> orders =
        select(QStringLiteral("SELECT part_name, part_id, customer_id, quantity, due_date FROM "
                              "orders ORDER BY part_name"));
    ASSERT_EQ(orders.size(), 2);
    EXPECT_EQ(orders[0].value(0).toString(), text("Flansch"));
    EXPECT_EQ(orders[1].value(0).toString(), text("Welle"));
    EXPECT_EQ(orders[0].value(2).toString(), text("c"));
    EXPECT_EQ(orders[0].value(3).toLongLong(), 3);
    // The files are looked up by the part_id of the order. Exactly one file with the seeded name
    // and bytes shows that the drawings were neither swapped nor both attached to each part.
    const auto flansch = partFiles(orders[0].value(1).toString());
    ASSERT_EQ(flansch.size(), 1);
    EXPECT_EQ(flansch[0], std::make_pair(text("Scan_0001.pdf"), scan));
    const auto shaft = partFiles(orders[1].value(1).toString());
    ASSERT_EQ(shaft.size(), 1);
    EXPECT_EQ(shaft[0], std::make_pair(text("Zeichnung Welle.pdf"), welle));
    EXPECT_EQ(inboxMail(text("m")).acceptedOrderIds.size(), 2);
}

} // namespace
} // namespace tervix
