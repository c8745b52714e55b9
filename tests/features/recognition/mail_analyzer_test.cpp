/*
 * Drives the mail analyzer end to end: mails and attachments are seeded into the test database and
 * vault, one analyzer call is awaited, and the outcome is checked in the stored rows, the sealed
 * files and the requests the local test server received. The server answers through a script that
 * each test sets before its run. Reading drawings, analyzing and accepting are separate steps that
 * share nothing but the stored rows, so a test that needs drawing pages on a mail reads the
 * drawings first and loads the mail afterwards. A plain table test of the file names for extracted
 * pages closes the set.
 */
#include "features/drawings/drawing_fixtures.h"
#include "features/recognition/data/mail_analyzer.h"
#include "features/recognition/mail_store_fixture.h"
#include "features/recognition/recognition_test_server.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::awaitFailure;
using testing::RecognitionTestServer;
using testing::TitleBlockTexts;

// Expected texts hold umlauts, dashes and typographic quotes, so the literals are decoded as UTF-8
// and not as Latin-1.
QString text(const char* value) {
    return QString::fromUtf8(value);
}

// A drawing set: one title block per page.
QByteArray drawingSet(const QList<TitleBlockTexts>& sheets) {
    // One equal size per sheet sets the page count. The painter callback gets a zero-based index,
    // while stored page numbers start at 1: sheets[1] is page 2 in the suggestions below.
    QList<QSizeF> sizes(sheets.size(), QSizeF(testing::kSheetWidth, testing::kSheetHeight));
    return testing::pdfOfPages(
        sizes, [&](QPainter& painter, int index) { testing::drawSheet(painter, sheets[index]); });
}

// The material is fixed to S235JR. The default drawing reads back as 1.4301, so the material also
// shows which of the two drawings was read.
TitleBlockTexts sheet(const char* number, const char* name) {
    return {text(number), text(name), text("S235JR")};
}

// Adds the recognition service to the stored mails. GoogleTest builds a new fixture for each test,
// so received requests and scripts do not carry over.
class MailAnalyzerTest : public testing::MailStoreTest {
protected:
    // Built anew on each call from the address the server has at that moment; the recognizers
    // share one network manager.
    ServerRecognizer recognizer() {
        return ServerRecognizer(http, serverUri(server.address()), text("token-1"));
    }
    // The column name is put into the SQL text because a placeholder can only bind a value, so
    // pass literal column names. A NULL comes back as an empty string, which makes this unfit for
    // telling NULL from empty.
    QString column(const char* name, const QString& mailId) {
        return value(QStringLiteral("SELECT %1 FROM mails WHERE id = ?").arg(text(name)), {mailId})
            .toString();
    }

    std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
    RecognitionTestServer server;
};

// Three outcomes must stay apart: pages found, read with nothing found (an empty JSON list), and
// never read (NULL). Only a NULL leaves an attachment to be picked up by a later run.
TEST_F(MailAnalyzerTest, ReadsThePdfAttachmentsOfOpenMailsOnce) {
    seedMail(text("m1"), text("Zeichnung"), text("anbei"));
    seedMail(text("m2"), text("Erledigt"), text("alt"), 1, text("done"));
    seedAttachment(text("a"), text("m1"), text("Flansch.pdf"), testing::textDrawing());
    // Found by its name although the sender gave no PDF type.
    seedAttachment(text("b"), text("m1"), text("Welle.PDF"),
                   testing::textDrawing(sheet("100-7", "Welle")), text("application/octet-stream"));
    // The row exists but the vault holds no blob for it, so reading fails for this one attachment
    // while the others must still get their pages.
    seedAttachment(text("gone"), text("m1"), text("Fehlt.pdf"), std::nullopt);
    seedAttachment(text("txt"), text("m1"), text("Notiz.txt"), QByteArray("Hallo"),
                   text("text/plain"));
    // A readable PDF, so the closed state of its mail is the only thing that keeps it unread.
    seedAttachment(text("old"), text("m2"), text("Alt.pdf"), testing::textDrawing());

    await(analyzer->readDrawings());

    EXPECT_EQ(drawingPagesOf(text("a")),
              QString::fromStdString(
                  drawingPagesToJson({{1, text("4711-0815"), text("Flansch"), text("1.4301")}})));
    EXPECT_EQ(drawingPagesOf(text("b")), QString::fromStdString(drawingPagesToJson(
                                             {{1, text("100-7"), text("Welle"), text("S235JR")}})));
    EXPECT_EQ(drawingPagesOf(text("gone")), text("[]"));
    EXPECT_EQ(drawingPagesOf(text("txt")), std::nullopt);
    EXPECT_EQ(drawingPagesOf(text("old")), std::nullopt);

    // Read with nothing stays read: the file arriving later changes nothing.
    await(vault->storeBlob(text("gone"), testing::textDrawing()));
    await(analyzer->readDrawings());
    EXPECT_EQ(drawingPagesOf(text("gone")), text("[]"));
}

// Covers four ways through one run: answered (m1, m4), blank and settled without a request (m2),
// refused with 400 and marked as failed (m3), and skipped because the mail is no longer open. The
// minutes passed to seedMail fix the order of the run.
TEST_F(MailAnalyzerTest, ARunStoresAnswersAndGoesOnPastAMailTheServiceRefuses) {
    seedMail(text("m1"), text("  Welle  "), text("Bitte 2 Wellen.\n\n> Alte Mail"), 0);
    seedMail(text("m2"), text(""), text("  "), 1);
    seedMail(text("m3"), text("Kaputt"), text("zu lang"), 2);
    seedMail(text("m4"), text("Flansch"), text("Bitte 1 Flansch."), 3);
    seedMail(text("done"), text("Erledigt"), text("x"), 4, text("done"));
    // The answer depends on the content of the request and not on its position, so the order of
    // sending can be checked on its own afterwards.
    server.setScript([](const RecognitionTestServer::Request& request) {
        if (request.body.contains("Kaputt"))
            return RecognitionTestServer::Answer{400, "{}"};
        return RecognitionTestServer::Answer{200, request.body.contains("Welle")
                                                      ? RecognitionTestServer::orderFor("Welle")
                                                      : RecognitionTestServer::orderFor("Flansch")};
    });

    EXPECT_EQ(await(analyzer->analyzePending(recognizer())), 3);

    // Oldest first, the empty mail not sent, the quoted reply not sent.
    ASSERT_EQ(server.received.size(), 3);
    // The closing quote right after "Wellen." matters: it proves that the text ends there, with
    // the blank lines before the quoted reply cut off as well. The subject has lost its
    // surrounding spaces.
    EXPECT_TRUE(
        server.received[0].body.startsWith(R"({"subject":"Welle","text":"Bitte 2 Wellen.")"))
        << server.received[0].body.toStdString();
    EXPECT_FALSE(server.received[0].body.contains("Alte Mail"));
    // The second request is already m3, because m2 caused none.
    EXPECT_TRUE(server.received[1].body.contains("Kaputt"));
    EXPECT_TRUE(server.received[2].body.contains("Flansch"));

    EXPECT_EQ(column("analysis_state", text("m1")), text("done"));
    // The arrow needs a stored answer. value(0) turns an empty item list into a failed comparison
    // instead of an access out of range.
    EXPECT_EQ(inboxMail(text("m1")).recognition->items.value(0).partName, text("Welle"));
    EXPECT_EQ(column("analysis_state", text("m2")), text("done"));
    // The blank mail still records the request it would have made, with its two spaces trimmed to
    // nothing.
    EXPECT_EQ(column("sent_request", text("m2")), text(R"({"subject":"","text":""})"));
    // An answer with nothing in it is stored. A missing answer would not compare equal to an empty
    // Recognition.
    EXPECT_EQ(inboxMail(text("m2")).recognition, Recognition{});
    EXPECT_EQ(column("analysis_state", text("m3")), text("failed"));
    EXPECT_EQ(column("analysis_error", text("m3")),
              text("Diese Mail konnte nicht ausgewertet werden."));
    EXPECT_EQ(column("sent_request", text("m3")), text(R"({"subject":"Kaputt","text":"zu lang"})"));
    EXPECT_EQ(column("analysis_state", text("m4")), text("done"));
    // "done" is the id here. Its mail state is done too, but its analysis state stays untouched
    // since the run takes open mails only.
    EXPECT_EQ(column("analysis_state", text("done")), text("pending"));
}

// The counterpart to the 400 above: a 429 concerns the service and not the mail, so the future
// fails, the mail keeps waiting and later mails are not tried.
TEST_F(MailAnalyzerTest, APassingFailureEndsTheRunAndLeavesTheRestWaiting) {
    for (int i = 0; i < 3; ++i)
        seedMail(QStringLiteral("m%1").arg(i), QStringLiteral("Teil %1").arg(i), text("Text"), i);
    server.setScript([](const RecognitionTestServer::Request& request) {
        // Matches m1 alone; the other subjects are "Teil 0" and "Teil 2".
        if (request.body.contains("Teil 1"))
            return RecognitionTestServer::Answer{429, "{}"};
        return RecognitionTestServer::Answer{200, RecognitionTestServer::orderFor("Teil")};
    });

    const auto failure = awaitFailure<RecognitionException>(analyzer->analyzePending(recognizer()));
    EXPECT_TRUE(failure.retry());
    EXPECT_EQ(failure.message(),
              text("Gerade sind zu viele Mails auf einmal – es geht in ein paar Minuten weiter."));
    // m0 and m1 were sent, m2 was not. The answer for m0 was stored before the failure and
    // survives it.
    EXPECT_EQ(server.received.size(), 2);
    EXPECT_EQ(column("analysis_state", text("m0")), text("done"));
    EXPECT_EQ(column("analysis_state", text("m1")), text("pending"));
    EXPECT_EQ(column("analysis_state", text("m2")), text("pending"));

    // Evaluated again on request: open and waiting, the earlier answer kept until the next.
    await(analyzer->analyzeAgain(text("m0")));
    EXPECT_EQ(column("analysis_state", text("m0")), text("pending"));
    EXPECT_FALSE(column("analysis", text("m0")).isEmpty());
}

// A suggestion as the inbox would hand it over. The pages map an attachment id to page numbers
// counted from 1; the attachment ids name the files it draws on.
SuggestedOrder suggestion(const char* partName, const char* number, QStringList attachments,
                          QMap<QString, QList<int>> pages = {}) {
    SuggestedOrder made;
    made.input.customer = text("Müller GmbH");
    made.input.partName = text(partName);
    made.input.drawingNumber = text(number);
    made.input.quantity = 2;
    made.input.status = OrderStatus::inProgress;
    made.attachmentIds = std::move(attachments);
    made.pages = std::move(pages);
    return made;
}

TEST_F(MailAnalyzerTest, AcceptingFilesTheDrawingsAtTheParts) {
    seedMail(text("m"), text("Bestellung"), text("Buchse und Deckel"));
    seedAttachment(text("set"), text("m"), text("Satz.pdf"),
                   drawingSet({sheet("4711-01", "Welle"), sheet("4711-02", "Buchse"),
                               sheet("4711-03", "Deckel")}));
    // The file name holds the number of the Deckel, but the title block inside reads 4711-0815.
    // The checks below require that it is not filed at that part.
    seedAttachment(text("bill"), text("m"), text("Rechnung 4711-03.pdf"), testing::textDrawing());
    seedAttachment(text("step"), text("m"), text("4711-03.step"), QByteArray("ISO-10303-21;"),
                   text("application/step"));
    seedAttachment(text("sketch"), text("m"), text("Skizze.dxf"), QByteArray("0\nSECTION"),
                   text("image/vnd.dxf"));
    // Must come before inboxMail: the mail is a copy of the rows, and accept is given the pages
    // that this copy carries.
    await(analyzer->readDrawings());
    const InboxMail mail = inboxMail(text("m"));

    // Two of the three sheets are accepted now. The third is passed as the rest, which must not
    // create an order, so two orders come back.
    const QList<SuggestedOrder> chosen{
        suggestion("Buchse", "4711-02", {text("set")}, {{text("set"), {2}}}),
        suggestion("Deckel", "4711-03", {text("set")}, {{text("set"), {3}}})};
    const QList<SuggestedOrder> rest{
        suggestion("Welle", "4711-01", {text("set")}, {{text("set"), {1}}})};
    const QList<Order> created = await(analyzer->accept(mail, chosen, rest));

    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(created[0].partName, text("Buchse"));
    EXPECT_EQ(created[1].partName, text("Deckel"));
    const auto buchse = partFiles(*created[0].partId);
    ASSERT_EQ(buchse.size(), 1);
    EXPECT_EQ(buchse[0].first, text("4711-02 Buchse.pdf"));
    // One page and not three: the sheet was cut out of the set. Reading the stored file again
    // proves that it is the right sheet.
    EXPECT_EQ(await(reader()->pageSizes(buchse[0].second)).size(), 1);
    EXPECT_EQ(await(reader()->read(buchse[0].second)).value(0).drawingNumber, text("4711-02"));
    // The STEP file goes where its name points; the invoice and the sketch go nowhere.
    const auto deckel = partFiles(*created[1].partId);
    // Files come sorted by name, and a space sorts before a dot, so "4711-03 Deckel.pdf" precedes
    // "4711-03.step".
    ASSERT_EQ(deckel.size(), 2);
    EXPECT_EQ(deckel[0].first, text("4711-03 Deckel.pdf"));
    EXPECT_EQ(deckel[1].first, text("4711-03.step"));
    // One file at the Buchse and two at the Deckel; nothing was stored for the invoice or the
    // sketch.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM attachments")), 3);

    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM orders WHERE source_mail_id = 'm'")), 2);
    // Loaded again so that the next accept starts from the closed mail with its two order ids.
    InboxMail accepted = inboxMail(text("m"));
    EXPECT_EQ(accepted.state, MailState::done);
    EXPECT_EQ(accepted.acceptedOrderIds, (QStringList{created[0].id, created[1].id}));

    // Accepting again from the same mail appends; the only order takes every file.
    const QList<Order> later = await(analyzer->accept(accepted, rest, {}));
    EXPECT_EQ(inboxMail(text("m")).acceptedOrderIds,
              (QStringList{created[0].id, created[1].id, later[0].id}));
    EXPECT_EQ(partFiles(*later[0].partId).size(), 3); // page 1, the STEP file and the sketch
}

// Creating fails for one part name until the test lets it pass.
class FailingOrders : public OrderRepository {
public:
    explicit FailingOrders(std::shared_ptr<OrderRepository> real) : _real(std::move(real)) {}
    std::shared_ptr<OrderListStream> watchAll() override { return _real->watchAll(); }
    // The failure arrives through the future, as a database error would, and nothing reaches the
    // real repository for that part. Other names pass through.
    QFuture<Order> create(const OrderInput& input) override {
        if (failing && input.partName == failing)
            return QtFuture::makeExceptionalFuture<Order>(
                std::make_exception_ptr(std::runtime_error("Platte voll")));
        return _real->create(input);
    }
    QFuture<void> update(const QString& id, const OrderInput& input) override {
        return _real->update(id, input);
    }
    QFuture<void> setStatus(const QString& id, OrderStatus status) override {
        return _real->setStatus(id, status);
    }
    QFuture<void> softDelete(const QString& id) override { return _real->softDelete(id); }
    QFuture<void> restore(const QString& id) override { return _real->restore(id); }

    // Unset means that every part name passes.
    std::optional<QString> failing;

private:
    // The fixture's own repository, so orders that pass can be counted in the test database.
    std::shared_ptr<OrderRepository> _real;
};

TEST_F(MailAnalyzerTest, AnAcceptThatStopsHalfwayNamesWhatWasCreatedAndNeverCreatesItTwice) {
    auto failing = std::make_shared<FailingOrders>(orders);
    failing->failing = text("Deckel");
    // A second analyzer on the same database and vault; only the orders go through the failing
    // wrapper. It is local to the test and gone before TearDown releases the rest. Its clock
    // returns the current value without moving it on.
    MailAnalyzer stopping(
        db, vault, failing, [this] { return now; }, reader());
    seedMail(text("m"), text("Bestellung"), text("drei Teile"));
    // The failing part stands in the middle: Welle is created before it, and Buchse after it must
    // not be attempted.
    const QList<SuggestedOrder> chosen{suggestion("Welle", "1", {}), suggestion("Deckel", "2", {}),
                                       suggestion("Buchse", "3", {})};

    const auto failure =
        awaitFailure<AcceptException>(stopping.accept(inboxMail(text("m")), chosen, {}));
    EXPECT_EQ(failure.message(),
              text("Angelegt: „Welle“. „Deckel“ ließ sich nicht anlegen: Platte voll Die Mail "
                   "bleibt offen; beim nächsten Übernehmen wird nur noch angelegt, was fehlt."));
    EXPECT_EQ(inboxMail(text("m")).state, MailState::open);
    EXPECT_TRUE(inboxMail(text("m")).acceptedOrderIds.isEmpty());
    // Welle exists and points to the mail, although the mail is still open and lists no accepted
    // orders.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM orders WHERE source_mail_id = 'm'")), 1);

    failing->failing.reset();
    // The same choice again returns all three orders, including the Welle from the first attempt.
    // The table also holds exactly three, so it was not created twice.
    const QList<Order> created = await(stopping.accept(inboxMail(text("m")), chosen, {}));
    EXPECT_EQ(created.size(), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM orders")), 3);
    EXPECT_EQ(inboxMail(text("m")).acceptedOrderIds.size(), 3);
    EXPECT_EQ(inboxMail(text("m")).state, MailState::done);
}

TEST_F(MailAnalyzerTest, ListsTheLiveCustomersWithTheirAddresses) {
    seedCustomer(text("c1"), text("Müller GmbH"));
    seedCustomer(text("c2"), text("Schmidt KG"));
    seedCustomer(text("c3"), text("Alt AG"));
    execute(QStringLiteral("UPDATE customers SET email = 'info@mueller.de' WHERE id = 'c1'"));
    // A soft delete: the row stays, but neither the customer nor the address of its contact k3 may
    // appear.
    execute(QStringLiteral("UPDATE customers SET deleted_at = created_at WHERE id = 'c3'"));
    // Each tuple is contact id, customer id and address. The first contact belongs to the second
    // customer, so insertion order does not match the expected grouping.
    for (const auto& [id, customer, email] :
         {std::tuple{"k1", "c2", "einkauf@schmidt.de"}, std::tuple{"k2", "c1", "eva@mueller.de"},
          std::tuple{"k3", "c3", "x@alt.de"}, std::tuple{"k4", "c1", ""}}) {
        CustomerContactsCompanion contact = CustomerContactsCompanion::insert(
            text(id), seedTime(), seedTime(), text(customer), text("Kontakt"));
        // k4 has an empty address; its column is left unset and it must add nothing to its
        // customer.
        if (*email)
            contact.email = std::optional<QString>(text(email));
        await(db->insert(customerContactsTable, contact));
    }

    const CustomerAddresses expected{
        {text("Müller GmbH"), {text("info@mueller.de"), text("eva@mueller.de")}},
        {text("Schmidt KG"), {text("einkauf@schmidt.de")}}};
    EXPECT_EQ(await(analyzer->customerEmails()), expected);
    EXPECT_EQ(await(analyzer->knownCustomers()),
              (QStringList{text("Müller GmbH"), text("Schmidt KG")}));
}

TEST(DrawingFileNameTest, NamesExtractedPages) {
    const MailAttachment set{text("a"), text("Satz: 7.pdf"), 1, std::nullopt};
    struct Case {
        const char* number;
        const char* part;
        const char* expected;
    };
    // A part name equal to the number is not repeated. Without a number the name of the set is
    // used, less its ending, with the pages joined by a plus: pages 2 and 3 give "Seite 2+3".
    // Colon, slash and double quotes become underscores, so "A/B" turns into "A_B".
    for (const Case& c :
         {Case{"4711-02", "Welle", "4711-02 Welle.pdf"}, Case{"4711-02", "4711-02", "4711-02.pdf"},
          Case{"", "Teil aus Satz.pdf", "Satz_ 7 – Seite 2+3.pdf"},
          Case{"A/B", "Rohr \"lang\"", "A_B Rohr _lang_.pdf"}}) {
        Order order;
        order.partName = text(c.part);
        // An empty number leaves the field unset, which selects the name built from the set.
        if (*c.number)
            order.drawingNumber = text(c.number);
        EXPECT_EQ(drawingFileName(order, set, {2, 3}), text(c.expected)) << c.expected;
    }
}

} // namespace
} // namespace tervix
