// The inbox sync against the session's Dovecot and the mail store in a real encrypted database:
// cursor, first fetch by day, duplicates, renumbered folders, attachments sealed before rows.

#include "core/object_continuation.h"
#include "features/attachments/domain/format_file_size.h"
#include "features/mail/data/mail_connection.h"
#include "features/mail/data/mail_inbox.h"
#include "features/mail/data/mime_message.h"
#include "mail_store_fixture.h"
#include "scripted_imap_server.h"
#include "support/nested_list_text.h"
#include "support/peak_memory.h"
#include "test_mailbox.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <iostream>

namespace tervix {
namespace {

using Json = nlohmann::ordered_json;
using testing::await;
using testing::MailStore;
using testing::ScriptedReply;
using testing::TestMailbox;

// An empty messageId or date leaves that header out altogether, so a test can send a mail without
// a Message-ID or without a Date. Each file is sent as application/pdf whatever its name says, in
// the order of the list.
QByteArray mailWithFiles(const QByteArray& messageId,
                         const QList<std::pair<QByteArray, QByteArray>>& files,
                         const QByteArray& date = "Mon, 3 Mar 2025 10:00:00 +0100") {
    QByteArray mail = "From: Kunde <kunde@beispiel.de>\r\nSubject: Zeichnungen\r\n";
    if (!messageId.isEmpty())
        mail += "Message-ID: " + messageId + "\r\n";
    if (!date.isEmpty())
        mail += "Date: " + date + "\r\n";
    // The empty line ends the mail's headers. The text comes as the first part, so a reader that
    // goes part by part has the body before it meets a file.
    mail += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"g\"\r\n\r\n"
            "--g\r\nContent-Type: text/plain\r\n\r\nAnbei die Zeichnungen.\r\n";
    // The Base64 goes out as one unbroken line. Its alphabet has no hyphen, so no file content can
    // look like the "--g" that separates the parts.
    for (const auto& [name, bytes] : files)
        mail +=
            "--g\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"" +
            name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n";
    return mail + "--g--\r\n";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own store and no
// cursor. The mailbox is not part of it: a test makes its own with TERVIX_REQUIRE_DOVECOT or,
// further down, puts a scripted server in front of it.
class MailInboxTest : public ::testing::Test {
protected:
    // Without a connection this opens a real one to the box. A connection handed in is closed here
    // as well after a successful fetch, so it serves for one fetch only. An error of fetchNew
    // comes out of await as an exception, which the tests of broken fetches rely on.
    FetchResult fetch(const TestMailbox& box, std::shared_ptr<MailConnection> connection = {}) {
        if (!connection)
            connection =
                await(ImapMailConnector(box.options()).connect(box.account(), box.password));
        const FetchResult result = await(store.inbox->fetchNew(connection, box.account()));
        await(connection->close());
        return result;
    }
    // Call this only after a fetch that has stored a cursor: with the key missing there is no JSON
    // document to parse, and the parse throws.
    Json cursor() {
        return Json::parse(store.meta(MailInbox::cursorKey).value_or(QString()).toStdString());
    }

    MailStore store;
};

TEST_F(MailInboxTest, FirstFetchTakesTheMailsSinceTheDayAndSealsTheirAttachments) {
    TERVIX_REQUIRE_DOVECOT(box);
    ASSERT_TRUE(box.saveArrived(testing::simpleMail("Alt", "x", "<alt@k.de>"),
                                QDateTime::currentDateTime().addDays(-10)));
    // The content is 19 + 5000 = 5019 bytes, which travel as 6692 characters of Base64. The size
    // and hash checks below compare with the 5019 decoded bytes, not with what was sent.
    const QByteArray drawing = QByteArray("%PDF-1.7 Zeichnung ") + QByteArray(5000, 'z');
    // b.pdf is put before a.pdf in the mail, so a.pdf coming first in the live list below shows
    // sorting and not the order of the parts. Its Date header of March 2025 does not keep the mail
    // out: it has only just arrived in the box, and the day is held against the arrival.
    ASSERT_TRUE(box.save(mailWithFiles("<m1@k.de>", {{"b.pdf", drawing}, {"a.pdf", "%PDF a"}})));
    ASSERT_TRUE(box.save(testing::simpleMail("Zweite", "Text", "<m2@k.de>")));

    EXPECT_EQ(fetch(box).added, 2) << "the mail of ten days ago is before the day";
    const QList<MailRow> rows = store.mails();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].subject, QStringLiteral("Zeichnungen"));
    EXPECT_EQ(rows[0].state, QStringLiteral("open"));
    EXPECT_EQ(rows[0].analysisState, QStringLiteral("pending"));
    // 10:00 at +0100 is 09:00 UTC; the row holds the moment of the Date header, not the time of
    // the fetch.
    EXPECT_EQ(rows[0].receivedAt, QDateTime(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC));
    // The mail of ten days ago has UID 1 and the two stored ones have 2 and 3, hence lastUid 3. An
    // ordered_json compares its members in their order, so the order of the two keys is part of
    // this check.
    EXPECT_EQ(cursor(), Json::parse(QStringLiteral(R"({"uidValidity":%1,"lastUid":3})")
                                        .arg(rows[0].uidValidity)
                                        .toStdString()));
    EXPECT_EQ(store.meta(MailInbox::lastFetchKey), mailTimeText(store.now));

    const QList<MailAttachmentRow> files = store.attachments();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1].fileName, QStringLiteral("b.pdf"));
    EXPECT_EQ(files[1].mailId, rows[0].id);
    EXPECT_EQ(files[1].mediaType, QStringLiteral("application/pdf"));
    EXPECT_EQ(files[1].size, drawing.size());
    EXPECT_EQ(
        files[1].contentHash,
        QString::fromLatin1(QCryptographicHash::hash(drawing, QCryptographicHash::Sha256).toHex()));
    // Reading back takes the id of the row together with its file name and must give the decoded
    // bytes, so row and sealed file belong together.
    EXPECT_EQ(await(store.vault->readBlob(files[1].id, files[1].fileName)), drawing);

    // The live list: newest first, attachments by file name, nothing read as drawings yet.
    auto watch = store.inbox->watchMails();
    // The watched query reads asynchronously and has no value until its first read is done.
    // Everything below dereferences that value, so the wait has to be an ASSERT.
    ASSERT_TRUE(testing::waitUntil([&] { return watch->value().has_value(); }));
    const QList<InboxMail> mails = *watch->value();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails[0].subject, QStringLiteral("Zweite"));
    EXPECT_EQ(mails[1].attachments.size(), 2);
    EXPECT_EQ(mails[1].attachments[0].fileName, QStringLiteral("a.pdf"));
    // An empty optional means that nobody has looked for drawings yet. An empty list would mean
    // that somebody looked and found none.
    EXPECT_FALSE(mails[1].attachments[0].drawingPages);
    EXPECT_EQ(mails[1].sender(), QStringLiteral("Kunde"));

    // A second fetch takes only what came since.
    ASSERT_TRUE(box.save(testing::simpleMail("Dritte", "Neu", "<m3@k.de>")));
    EXPECT_EQ(fetch(box).added, 1);
    // The mail saved last has UID 4; the search went on after 3 and did not go back to the day.
    EXPECT_EQ(cursor()["lastUid"], 4);
}

// Three fetches over the same two mails: the second runs without a cursor, the third under a new
// UIDVALIDITY. Both times the search by day brings both mails back, so only the comparison with
// the stored rows can keep them from being added again.
TEST_F(MailInboxTest, DuplicatesAreRecognisedAcrossARenumberedFolder) {
    TERVIX_REQUIRE_DOVECOT(box);
    ASSERT_TRUE(box.save(testing::simpleMail("Mit Kennung", "a", "<id@k.de>")));
    ASSERT_TRUE(box.save(testing::simpleMail("Ohne Kennung", "b")));
    EXPECT_EQ(fetch(box).added, 2);

    // The same UIDVALIDITY and UID again: nothing twice, also without a Message-ID.
    await(store.database->deleteMeta(MailInbox::cursorKey));
    // With the cursor gone the fetch meets UIDs 1 and 2 once more. The count of 0 therefore comes
    // from the rows and not from an empty search.
    EXPECT_EQ(fetch(box).added, 0);

    // A deleted mail is not stored again.
    await(
        store.database->execute(QStringLiteral("UPDATE mails SET deleted_at = ? WHERE subject = ?"),
                                {store.now, QStringLiteral("Mit Kennung")}));

    // The server renumbers the folder: searched again by day; the mail with a Message-ID is known,
    // the one without is stored again (nothing tells it apart from a new mail).
    const quint32 renumbered = quint32(store.mails().first().uidValidity) + 7;
    // Any value other than the stored one would do. A changed UIDVALIDITY makes the old UIDs
    // meaningless, so neither lastUid nor the UIDs of the rows may be used to tell mails apart
    // after this.
    ASSERT_TRUE(box.setUidValidity(renumbered));
    // Of the two mails found, "Mit Kennung" matches its row by Message-ID although that row is
    // marked as deleted. "Ohne Kennung" is the one that is added, which makes two rows with that
    // subject.
    EXPECT_EQ(fetch(box).added, 1);
    EXPECT_EQ(store.mails(QStringLiteral("WHERE subject = 'Ohne Kennung'")).size(), 2);
    EXPECT_EQ(cursor()["uidValidity"], renumbered);
}

// UIDs 1 and 3 carry the same Message-ID and are both new to the database, so a look at the stored
// rows alone before the fetch would miss the repetition. The first one wins, and the mail between
// them is not affected.
TEST_F(MailInboxTest, AMailRepeatedWithinOneFetchIsStoredOnce) {
    TERVIX_REQUIRE_DOVECOT(box);
    ASSERT_TRUE(box.save(testing::simpleMail("Erstes Mal", "a", "<gleich@k.de>")));
    ASSERT_TRUE(box.save(testing::simpleMail("Ohne Kennung", "b")));
    ASSERT_TRUE(box.save(testing::simpleMail("Zweites Mal", "c", "<gleich@k.de>")));
    EXPECT_EQ(fetch(box).added, 2);
    const QList<MailRow> rows = store.mails();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].subject, QStringLiteral("Erstes Mal"));
    EXPECT_EQ(rows[1].subject, QStringLiteral("Ohne Kennung"));
    // The cursor also moves past the mail that was left out. If it stopped at 2, the next fetch
    // would load the same duplicate again.
    EXPECT_EQ(cursor()["lastUid"], 3);
}

// Passes the real connection through, with one step changed.
class ConnectionWith : public MailConnection {
public:
    explicit ConnectionWith(std::shared_ptr<MailConnection> inner) : inner(std::move(inner)) {}
    QFuture<quint32> openInbox() override { return inner->openInbox(); }
    QFuture<QList<quint32>> uidsAfter(quint32 lastUid) override {
        return inner->uidsAfter(lastUid);
    }
    QFuture<QList<quint32>> uidsSince(const QDate& day) override {
        // The hook runs after the server's answer and before the caller sees the UIDs, which are
        // handed on unchanged. A mail removed in the hook is therefore still asked for. The
        // continuation captures this, so the object has to live until the search is done.
        if (afterSearch)
            return onUi(inner->uidsSince(day)).then([this](QList<quint32> uids) {
                afterSearch();
                return uids;
            });
        return inner->uidsSince(day);
    }
    QFuture<std::optional<MimeMessage>> fetch(quint32 uid) override {
        // This check comes first, so a UID named by both fetchOf and unreadable breaks off. The
        // error sits in the returned future, as it would for a connection lost while waiting, and
        // is not thrown by the call itself.
        if (fetchOf && fetchOf(uid))
            return QtFuture::makeExceptionalFuture<std::optional<MimeMessage>>(
                std::make_exception_ptr(MailboxException(
                    QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (Test)."))));
        // An empty byte array stands for a message that cannot be read. The server is not asked,
        // and the size the inbox reports for such a mail is 0 B.
        if (unreadable.contains(uid))
            return QtFuture::makeReadyFuture(
                std::optional<MimeMessage>(MimeMessage::parse(QByteArray())));
        return inner->fetch(uid);
    }
    QFuture<void> close() override { return inner->close(); }

    std::shared_ptr<MailConnection> inner;
    // Left empty, the search is passed straight through.
    std::function<void()> afterSearch;
    // Returns true for a UID whose fetch is to fail; left empty, no fetch fails.
    std::function<bool(quint32)> fetchOf;
    // UIDs that are answered with an unreadable message in place of the real one.
    QList<quint32> unreadable;
};

// Four UIDs with four outcomes: 1 is stored, 2 is gone and leaves no row, 3 gets a row saying that
// it could not be read, 4 ends the fetch with an error. Only the last one may hold the cursor
// back, because only there can a later fetch still bring the mail.
TEST_F(MailInboxTest, ExpungedAndUnreadableMessagesAndABrokenFetch) {
    TERVIX_REQUIRE_DOVECOT(box);
    for (const char* subject : {"Eins", "Zwei", "Drei", "Vier"})
        ASSERT_TRUE(box.save(testing::simpleMail(subject, "x")));
    auto real = await(ImapMailConnector(box.options()).connect(box.account(), box.password));
    auto connection = std::make_shared<ConnectionWith>(real);
    // Mail 2 is expunged between the search and its fetch; mail 3 cannot be read; the fetch of
    // mail 4 breaks off.
    connection->afterSearch = [&] { EXPECT_TRUE(box.expunge(2)); };
    connection->unreadable = {3};
    connection->fetchOf = [](quint32 uid) { return uid == 4; };
    // The fetch fails as a whole, yet the work done before the error stays: the checks below find
    // the rows and the cursor of the mails up to UID 3.
    EXPECT_THROW(fetch(box, connection), MailboxException);
    EXPECT_EQ(cursor()["lastUid"], 3) << "the cursor stays before the mail whose fetch broke off";
    const QList<MailRow> rows = store.mails();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].subject, QStringLiteral("Eins"));
    // The second row is UID 3, so the expunged mail 2 was passed over and did not end the fetch.
    EXPECT_EQ(rows[1].uid, 3);
    EXPECT_EQ(rows[1].body, QStringLiteral("Diese Mail ließ sich nicht lesen. Sie ist 0 B groß und "
                                           "liegt unverändert im Postfach."));

    // The next fetch goes on after the cursor and takes mail 4.
    EXPECT_EQ(fetch(box).added, 1);
    EXPECT_EQ(store.mails().size(), 3);
}

// Every third of the twelve mails has a file, so UIDs 3, 6, 9 and 12 have one attachment each. The
// fetch of UID 5 fails, and nothing of the later mails may show in the database, even where their
// messages have already arrived.
TEST_F(MailInboxTest, AFetchBrokenOffInTheMiddleKeepsOnlyTheMailsBeforeIt) {
    TERVIX_REQUIRE_DOVECOT(box);
    const QByteArray drawing = QByteArray("%PDF-1.7 ") + QByteArray(20000, 'd');
    for (int i = 1; i <= 12; ++i)
        ASSERT_TRUE(box.save(
            i % 3 == 0 ? mailWithFiles("<m" + QByteArray::number(i) + "@k.de>",
                                       {{"z" + QByteArray::number(i) + ".pdf", drawing}}, {})
                       : testing::simpleMail("Mail " + QByteArray::number(i), "x")));
    auto real = await(ImapMailConnector(box.options()).connect(box.account(), box.password));
    auto connection = std::make_shared<ConnectionWith>(real);
    // The messages after the broken one are already on their way when it breaks off.
    connection->fetchOf = [](quint32 uid) { return uid == 5; };
    EXPECT_THROW(fetch(box, connection), MailboxException);
    // The cursor ends at the last mail before the gap. Were it to follow the highest UID received,
    // mail 5 would never be asked for again.
    EXPECT_EQ(cursor()["lastUid"], 4);
    QList<MailRow> rows = store.mails();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.last().uid, 4);
    EXPECT_EQ(store.attachments().size(), 1) << "only the attachment of mail 3 has a row";

    // Mails 5 to 12 are still to come: 12 - 4 = 8. The attachments of 6, 9 and 12 join the one of
    // mail 3, which gives the 4 below.
    EXPECT_EQ(fetch(box).added, 8);
    rows = store.mails();
    ASSERT_EQ(rows.size(), 12);
    EXPECT_EQ(store.attachments().size(), 4);
    // Mails of the same time are listed by id: the ids of one fetch follow the UIDs.
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].id, rows[i].id) << "uid " << rows[i].uid;
}

// Attachments are sealed before the rows are written, so a mail whose file cannot be sealed must
// leave neither a mail row nor an attachment row, and the cursor must not pass it.
TEST_F(MailInboxTest, AnAttachmentThatCannotBeSealedStopsTheCursorBeforeItsMail) {
    TERVIX_REQUIRE_DOVECOT(box);
    ASSERT_TRUE(box.save(testing::simpleMail("Eins", "x")));
    ASSERT_TRUE(box.save(mailWithFiles("<z@k.de>", {{"z.pdf", "%PDF z"}})));
    ASSERT_TRUE(box.save(testing::simpleMail("Drei", "x")));
    // A file where the vault's folder belongs: no attachment can be sealed.
    const QString folder = store.dir.filePath(QStringLiteral("dateien"));
    // Opening for writing creates the file. While it has the folder's name, the folder of the
    // vault cannot be created there.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_ANY_THROW(fetch(box));
    // Mail 1 has no file and is kept. Mail 2 fails at its attachment, and mail 3 has to wait
    // although it has no file, because the cursor can only stand for an unbroken run of mails.
    EXPECT_EQ(cursor()["lastUid"], 1);
    ASSERT_EQ(store.mails().size(), 1);
    EXPECT_TRUE(store.attachments().isEmpty());

    ASSERT_TRUE(QFile::remove(folder));
    // With the folder's name free again the same mails 2 and 3 go through, so the failed attempt
    // left nothing behind that would make mail 2 look known.
    EXPECT_EQ(fetch(box).added, 2);
    EXPECT_EQ(store.attachments().size(), 1);
    EXPECT_EQ(cursor()["lastUid"], 3);
}

// Both fetches are started before either is awaited and each has its own connection, so both can
// see the same six mails as new.
TEST_F(MailInboxTest, TwoOverlappingFetchesStoreEachMailOnce) {
    TERVIX_REQUIRE_DOVECOT(box);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(box.save(testing::simpleMail("Mail " + QByteArray::number(i), "x")));
    auto first = await(ImapMailConnector(box.options()).connect(box.account(), box.password));
    auto second = await(ImapMailConnector(box.options()).connect(box.account(), box.password));
    QFuture<FetchResult> a = store.inbox->fetchNew(first, box.account());
    QFuture<FetchResult> b = store.inbox->fetchNew(second, box.account());
    // How the six are shared between the two fetches is not fixed, so only the sum is checked.
    // Adding up to more than 6 would mean that a mail was counted twice.
    EXPECT_EQ(await(a).added + await(b).added, 6);
    EXPECT_EQ(store.mails().size(), 6);
    await(first->close());
    await(second->close());
}

// The FETCH answer of one mail, whole.
QByteArray fetchAnswer(const QByteArray& tag, quint32 uid, const QByteArray& mail) {
    const QByteArray n = QByteArray::number(uid);
    // The number in braces counts the bytes of the mail alone; the closing parenthesis and the
    // tagged line come after it. The UID doubles as the message number, which fits a mailbox that
    // is numbered from 1 without gaps.
    return "* " + n + " FETCH (UID " + n + " BODY[] {" + QByteArray::number(mail.size()) + "}\r\n" +
           mail + ")\r\n" + tag + " OK geholt\r\n";
}

// The FETCH answer of a mail with a text, a small PDF and a large one of base64Size bytes of
// Base64, made as it goes out.
ScriptedReply largeFetchAnswer(const QByteArray& tag, quint32 uid, qint64 base64Size) {
    const QByteArray n = QByteArray::number(uid);
    const QByteArray head =
        "From: Kunde <kunde@beispiel.de>\r\nSubject: Gross " + n + "\r\nMessage-ID: <gross" + n +
        "@k.de>\r\nDate: Mon, 3 Mar 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"g\"\r\n\r\n--g\r\nContent-Type: text/plain\r\n"
        "\r\nAnbei die Zeichnung.\r\n--g\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=\"klein.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        QByteArray("%PDF klein").toBase64() +
        "\r\n--g\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=\"gross.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    // Only the closing line follows the generated Base64, so gross.pdf is the last part and a
    // reader that stops early has already seen the text and klein.pdf.
    const QByteArray tail = "--g--\r\n";
    // The server announces this size before the content exists. It has to be the exact sum of
    // start, generated middle and end: a wrong sum would shift where the client looks for the rest
    // of the answer.
    const qint64 size = head.size() + base64Size + tail.size();
    return ScriptedReply::generated("* " + n + " FETCH (UID " + n + " BODY[] {" +
                                        QByteArray::number(size) + "}\r\n" + head,
                                    base64Size, tail + ")\r\n" + tag + " OK geholt\r\n");
}

// A mailbox of the UIDs 1 to count on a scripted server; fetch answers each UID.
testing::ScriptedImapServer::Answer
scriptedMailbox(int count, std::function<ScriptedReply(const QByteArray&, quint32)> fetch) {
    // The lambda holds copies of count and fetch, so it can outlive this call. What the fetch
    // function itself captures by reference must live as long as the server.
    return [count, fetch](const QByteArray& tag, const QByteArray& command) -> ScriptedReply {
        // The UIDVALIDITY is the same for every connection, so a cursor from one fetch still holds
        // for the next one on the same server.
        if (command.startsWith("SELECT"))
            return "* OK [UIDVALIDITY 7] gültig\r\n" + tag + " OK ausgewählt\r\n";
        // The criteria of the search are ignored and all UIDs are listed each time. A second fetch
        // is thus also told of mails at or before its cursor and must not count them as new.
        if (command.startsWith("UID SEARCH")) {
            QByteArray found = "* SEARCH";
            for (int uid = 1; uid <= count; ++uid)
                found += ' ' + QByteArray::number(uid);
            return found + "\r\n" + tag + " OK gesucht\r\n";
        }
        // The third word is the UID: "UID FETCH 2 (...)" gives 2. A range such as "2:3" would not
        // parse and give 0, so this mailbox only serves clients that ask for one UID per command.
        if (command.startsWith("UID FETCH "))
            return fetch(tag, command.split(' ').value(2).toUInt());
        return tag + " OK fertig\r\n";
    };
}

class ScriptedInboxTest : public MailInboxTest {
protected:
    // One fetchNew over a fresh connection to the server; its time and the peak of the memory.
    FetchResult fetchFrom(const TestMailbox& box, const testing::ScriptedImapServer& server,
                          const ImapOptions& options) {
        // Only the port is changed to lead to the scripted server; address, user name and password
        // stay those of the box.
        MailAccount account = box.account();
        account.port = server.port();
        auto connection = await(ImapMailConnector(options).connect(account, box.password));
        // Made after the connection stands, so that the figure covers the fetch and not the login.
        // The clock starts after it for the same reason.
        const testing::PeakMemory memory;
        QElapsedTimer time;
        time.start();
        FetchResult result;
        try {
            // The longer limit is for the large generated mails, which can take far more time than
            // the small ones.
            result = await(store.inbox->fetchNew(connection, account), std::chrono::seconds(120));
        } catch (...) {
            // The connection is closed on the way out of a failed fetch too, so a test can catch
            // the error and fetch again from the same server. The measured values are not updated
            // in that case.
            await(connection->close());
            throw;
        }
        elapsedMs = time.elapsed();
        // -1 says that the peak could not be measured here, which a test must tell apart from a
        // real growth of 0.
        peakGrowth = memory.valid() ? memory.peakGrowth() : -1;
        await(connection->close());
        return result;
    }

    qint64 elapsedMs = 0;
    qint64 peakGrowth = 0;
};

// A mail larger than the client takes whole (a 225 MiB drawing is about 310 MiB in Base64) is
// read past without being held: it is stored with what its start holds, the cursor moves past
// it, and the mails after it arrive.
TEST_F(ScriptedInboxTest, AMailTooLargeToTakeWholeDoesNotStopTheIntake) {
    TERVIX_REQUIRE_DOVECOT(box);
    // Being constexpr, the size can be used in the lambda below without a capture. If it becomes a
    // value known only at run time, it has to be captured.
    constexpr qint64 base64Size = 310LL * 1024 * 1024;
    testing::ScriptedImapServer server(
        box, QByteArray("* OK bereit\r\n"),
        scriptedMailbox(3, [](const QByteArray& tag, quint32 uid) -> ScriptedReply {
            if (uid == 2)
                return largeFetchAnswer(tag, uid, base64Size);
            return fetchAnswer(tag, uid,
                               testing::simpleMail("Klein " + QByteArray::number(uid), "Text",
                                                   "<k" + QByteArray::number(uid) + "@k.de>"));
        }));
    EXPECT_EQ(fetchFrom(box, server, box.options()).added, 3);
    std::cout << "[ measure  ] a mail of 310 MiB: peak +" << testing::PeakMemory::mib(peakGrowth)
              << " MiB, " << elapsedMs << " ms\n";
    // The bound is about a fifth of the mail, so even a single copy of its Base64 would break it.
    EXPECT_TRUE(testing::memoryWithin(peakGrowth, 64LL * 1024 * 1024))
        << "the large mail is never held";
    EXPECT_EQ(cursor()["lastUid"], 3);
    const QList<MailRow> rows = store.mails();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].subject, QStringLiteral("Gross 2"));
    EXPECT_EQ(rows[1].messageId, QStringLiteral("<gross2@k.de>"));
    // The body is the mail's own text, an empty line and then the notice. The size between the two
    // checked pieces is left open, since it depends on the exact length of the generated mail.
    EXPECT_TRUE(rows[1].body.startsWith(QStringLiteral("Anbei die Zeichnung.\n\nDiese Mail ist ")))
        << rows[1].body.toStdString();
    EXPECT_TRUE(rows[1].body.endsWith(
        QStringLiteral(" groß, zu groß, um sie ganz zu übernehmen. Sie liegt unverändert im "
                       "Postfach.")));
    const QList<MailAttachmentRow> files = store.attachments();
    // klein.pdf ended before the reading stopped and is a complete file. gross.pdf was cut off and
    // gets no row, so no half drawing is offered as a whole one.
    ASSERT_EQ(files.size(), 1) << "the small drawing before the large one is kept";
    EXPECT_EQ(files[0].fileName, QStringLiteral("klein.pdf"));
    EXPECT_EQ(files[0].mailId, rows[1].id);
    EXPECT_EQ(rows[2].subject, QStringLiteral("Klein 3"));
}

// Small mails come while the one before is handled; a message above the in-flight budget is
// handled alone, so two large ones are never in memory together.
TEST_F(ScriptedInboxTest, LargeMessagesAreHandledOneAtATime) {
    TERVIX_REQUIRE_DOVECOT(box);
    // 72 MiB of Base64 decode to about 53 MiB, so one mail in work needs about 125 MiB. With the
    // bytes of the second one beside it, it would be about 197 MiB, which is over the bound of 190
    // below.
    constexpr qint64 base64Size = 72LL * 1024 * 1024;
    testing::ScriptedImapServer server(box, QByteArray("* OK bereit\r\n"),
                                       scriptedMailbox(2, [](const QByteArray& tag, quint32 uid) {
                                           return largeFetchAnswer(tag, uid, base64Size);
                                       }));
    EXPECT_EQ(fetchFrom(box, server, box.options()).added, 2);
    std::cout << "[ measure  ] two mails of 72 MiB: peak +" << testing::PeakMemory::mib(peakGrowth)
              << " MiB, " << elapsedMs << " ms\n";
    // Two mails with two files each: unlike the 310 MiB mail, these are taken whole, and their
    // large drawings are kept too.
    EXPECT_EQ(store.attachments().size(), 4);
    // One such mail takes its bytes and its drawing's (about 72 + 53 MiB) while it is handled;
    // a second one coming meanwhile adds its 72 MiB (205 to 229 MiB measured so).
    EXPECT_TRUE(testing::memoryWithin(peakGrowth, 190LL * 1024 * 1024));
}

// The FETCH answer of a mail whose one text/plain part is textSize bytes of lines, made as it
// goes out.
ScriptedReply largeTextAnswer(const QByteArray& tag, quint32 uid, qint64 textSize) {
    const QByteArray n = QByteArray::number(uid);
    const QByteArray head = "From: Kunde <kunde@beispiel.de>\r\nSubject: Lang " + n +
                            "\r\nMessage-ID: <lang" + n +
                            "@k.de>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                            "charset=utf-8\r\n\r\n";
    // There is no closing boundary here, so the mail ends with the last generated byte and the
    // size is just the start plus the text.
    const qint64 size = head.size() + textSize;
    return ScriptedReply::generated("* " + n + " FETCH (UID " + n + " BODY[] {" +
                                        QByteArray::number(size) + "}\r\n" + head,
                                    textSize, ")\r\n" + tag + " OK geholt\r\n");
}

// A mail of one large text costs about its size on its way from the line to the database: its
// bytes, its text and the text's UTF-8 for the row, never several whole copies of the text at
// once.
TEST_F(ScriptedInboxTest, ALargeTextIsStoredAtAFewTimesItsSize) {
    TERVIX_REQUIRE_DOVECOT(box);
    constexpr qint64 textSize = 64LL * 1024 * 1024;
    testing::ScriptedImapServer server(box, QByteArray("* OK bereit\r\n"),
                                       scriptedMailbox(1, [](const QByteArray& tag, quint32 uid) {
                                           return largeTextAnswer(tag, uid, textSize);
                                       }));
    EXPECT_EQ(fetchFrom(box, server, box.options()).added, 1);
    std::cout << "[ measure  ] a text of 64 MiB: peak +" << testing::PeakMemory::mib(peakGrowth)
              << " MiB, " << elapsedMs << " ms\n";
    const QList<MailRow> rows = store.mails();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].subject, QStringLiteral("Lang 1"));
    // The size of a QString counts UTF-16 units, and the generated text is ASCII, so it has about
    // one unit per byte sent. The tenth left open allows for a body somewhat shorter than the
    // bytes, while a cut text would fall below it.
    EXPECT_GT(rows[0].body.size(), textSize * 9 / 10);
    // The part names no transfer encoding, so the generated characters must arrive as they are and
    // not be decoded as Base64.
    EXPECT_TRUE(rows[0].body.startsWith(QStringLiteral("WlpaWlpa")));
    // The bound comes to 3 * 64 + 64 = 256 MiB. The text as a QString alone takes about 128 MiB,
    // two bytes for each character, so a second such copy beside the mail's bytes and the UTF-8
    // would go over it.
    EXPECT_TRUE(testing::memoryWithin(peakGrowth, 3 * textSize + 64LL * 1024 * 1024));
}

// A mail beyond a bound of its shape (here: parts) is kept as unreadable, with the bound it
// broke, and the mails after it are read.
TEST_F(ScriptedInboxTest, AMailOfTooManyPartsIsKeptUnreadAndTheIntakeGoesOn) {
    TERVIX_REQUIRE_DOVECOT(box);
    QByteArray parts = "From: Kunde <kunde@beispiel.de>\r\nSubject: Teile\r\n"
                       "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    // The loop includes its upper end and so writes one part more than kMaxMimeParts. Each part is
    // only a boundary and an empty line, which keeps the mail small: it is the number of parts
    // that breaks the bound, not the size.
    for (int i = 0; i <= kMaxMimeParts; ++i)
        parts += "--b\r\n\r\n";
    parts += "--b--\r\n";
    testing::ScriptedImapServer server(
        box, QByteArray("* OK bereit\r\n"),
        scriptedMailbox(2, [parts](const QByteArray& tag, quint32 uid) -> ScriptedReply {
            return fetchAnswer(
                tag, uid, uid == 1 ? parts : testing::simpleMail("Danach", "Text", "<d@k.de>"));
        }));
    // The mail that could not be read counts as added too: it has a row, and the cursor goes past
    // it, so it is not tried again at each fetch.
    EXPECT_EQ(fetchFrom(box, server, box.options()).added, 2);
    EXPECT_EQ(cursor()["lastUid"], 2);
    const QList<MailRow> rows = store.mails();
    ASSERT_EQ(rows.size(), 2);
    // The notice names the size of the whole mail and the bound as the written number 25.000,
    // whereas the loop above takes it from kMaxMimeParts. If the constant changes, this text has
    // to be looked at as well.
    EXPECT_EQ(rows[0].body, QStringLiteral("Diese Mail ließ sich nicht lesen. Sie ist %1 groß und "
                                           "liegt unverändert im Postfach.\n\nSie hat mehr als "
                                           "25.000 Teile.")
                                .arg(formatFileSize(parts.size())));
    EXPECT_EQ(rows[1].subject, QStringLiteral("Danach"));
}

// The mails waiting to be written count with all they hold: sixty mails with a subject of
// 2 MiB each are written a few at a time instead of all held together.
TEST_F(ScriptedInboxTest, MailsWaitingToBeWrittenCountWithTheirWholeSize) {
    TERVIX_REQUIRE_DOVECOT(box);
    // The memory figure is the plain build's; sanitized, sixteen mails (64 MiB of subjects in
    // UTF-16, still more than one batch may hold) show the writes in turns in a fraction of the
    // time the instrumented duplicate checks take for sixty.
#if defined(TERVIX_ADDRESS_SANITIZED)
    constexpr int count = 16;
#else
    constexpr int count = 60;
#endif
    // The subject is ASCII and doubles to 4 MiB as UTF-16. The UID is added to the subject and to
    // the Message-ID of each mail, so none of them is taken for a duplicate.
    const QByteArray subject(2 * 1024 * 1024, 's');
    testing::ScriptedImapServer server(
        box, QByteArray("* OK bereit\r\n"),
        scriptedMailbox(count, [subject](const QByteArray& tag, quint32 uid) -> ScriptedReply {
            return fetchAnswer(tag, uid,
                               testing::simpleMail(subject + QByteArray::number(uid), "Text",
                                                   "<s" + QByteArray::number(uid) + "@k.de>"));
        }));
    EXPECT_EQ(fetchFrom(box, server, box.options()).added, count);
    std::cout << "[ measure  ] " << count << " mails with a subject of 2 MiB: peak +"
              << testing::PeakMemory::mib(peakGrowth) << " MiB, " << elapsedMs << " ms\n";
    EXPECT_EQ(store.mails().size(), count);
    // The count of the rows is checked before this, so where memory cannot be measured only the
    // bound is skipped. A peak of -1 would otherwise pass the comparison below without having
    // shown anything.
    if (peakGrowth < 0)
        GTEST_SKIP() << "the peak of the memory cannot be measured here";
    // All held at once their subjects alone take 240 MiB in UTF-16 (378 MiB measured so); a
    // few at a time 211 MiB (the messages on their way, the commits, SQLite's cache).
    EXPECT_LT(peakGrowth, 300LL * 1024 * 1024);
}

// An answer that brings another UID than the one asked for leaves the asked mail for the next
// fetch instead of counting it as gone.
TEST_F(ScriptedInboxTest, AFetchAnswerForAnotherUidDoesNotMoveTheCursorPastTheMail) {
    TERVIX_REQUIRE_DOVECOT(box);
    // The server's lambda refers to this variable, so setting it to false later changes the
    // answers of the running server. It is declared before the server and therefore outlives it.
    bool confused = true;
    testing::ScriptedImapServer server(
        box, QByteArray("* OK bereit\r\n"),
        scriptedMailbox(3, [&confused](const QByteArray& tag, quint32 uid) -> ScriptedReply {
            // Only the question for UID 2 gets a wrong answer: it names 3 and carries the content
            // of mail 3. The questions for 1 and 3 are answered correctly.
            const quint32 named = confused && uid == 2 ? 3 : uid;
            QByteArray answer =
                fetchAnswer(tag, named,
                            testing::simpleMail("Mail " + QByteArray::number(named), "Text",
                                                "<m" + QByteArray::number(named) + "@k.de>"));
            return answer;
        }));
    try {
        fetchFrom(box, server, box.options());
        // Reached only if the fetch returns. The try block is used in place of EXPECT_THROW
        // because the text of the error is checked as well.
        ADD_FAILURE() << "the fetch should fail";
    } catch (const MailboxException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (Das "
                                              "Postfach hat eine ungültige Antwort geschickt.)."));
    }
    // Mail 1 is all that came before the wrong answer. Neither the mail sent in place of 2 nor the
    // correct answer for 3 may leave a row.
    EXPECT_EQ(cursor()["lastUid"], 1);
    EXPECT_EQ(store.mails().size(), 1);

    confused = false;
    // Mails 2 and 3 are both new now. Had the content of mail 3 been stored from the wrong answer,
    // only one would be added here.
    EXPECT_EQ(fetchFrom(box, server, box.options()).added, 2);
    EXPECT_EQ(cursor()["lastUid"], 3);
}

// The limit is inclusive and goes by the decoded size: 1000 bytes are kept although they travel as
// 1336 characters of Base64, 1001 bytes are left out. Leaving out a file does not keep the mail
// from being stored.
TEST(MailInboxLimits, AttachmentsAboveTheLimitAreLeftOutAndAMailWithoutDateGetsNow) {
    TERVIX_REQUIRE_DOVECOT(box);
    MailStore store(1000);
    ASSERT_TRUE(box.save(mailWithFiles(
        "<gross@k.de>",
        {{"genau.pdf", QByteArray(1000, 'a')}, {"zu-gross.pdf", QByteArray(1001, 'b')}},
        QByteArray())));
    auto connection = await(ImapMailConnector(box.options()).connect(box.account(), box.password));
    EXPECT_EQ(await(store.inbox->fetchNew(connection, box.account())).added, 1);
    await(connection->close());
    const QList<MailAttachmentRow> files = store.attachments();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].fileName, QStringLiteral("genau.pdf"));
    EXPECT_EQ(store.mails().first().receivedAt, store.now);
}

// A cursor is only worth something in the mailbox it came from. The host and the user name say
// which mailbox that is, so a change of either drops it, while the port, the day, the address and
// the provider can change without a new search.
TEST(MailAccountStore, AnotherMailboxDropsTheCursor) {
    MailStore store;
    MailAccount account;
    account.address = QStringLiteral("werkstatt@beispiel.de");
    account.host = QStringLiteral("imap.beispiel.de");
    account.username = QStringLiteral("werkstatt");
    account.since = QDateTime(QDate(2025, 3, 1), QTime(0, 0));
    account.provider = QStringLiteral("other");
    const struct {
        const char* what;
        std::function<void(MailAccount&)> change;
        bool keepsCursor;
    } cases[] = {
        {"port", [](MailAccount& a) { a.port = 143; }, true},
        {"since", [](MailAccount& a) { a.since = a.since.addDays(-7); }, true},
        {"address and provider",
         [](MailAccount& a) {
             a.address = QStringLiteral("x@y.de");
             a.provider = QStringLiteral("gmx");
         },
         true},
        {"user name", [](MailAccount& a) { a.username = QStringLiteral("büro"); }, false},
        {"host", [](MailAccount& a) { a.host = QStringLiteral("imap.anders.de"); }, false},
    };
    for (const auto& c : cases) {
        // Each case starts again from the unchanged account. The cursor has to be written after
        // this call, because going back from another host or user name is itself a change of
        // mailbox and would drop it.
        await(store.inbox->setAccount(account));
        await(store.database->setMeta(MailInbox::cursorKey,
                                      QStringLiteral(R"({"uidValidity":1,"lastUid":5})")));
        MailAccount changed = account;
        c.change(changed);
        await(store.inbox->setAccount(changed));
        EXPECT_EQ(store.meta(MailInbox::cursorKey).has_value(), c.keepsCursor) << c.what;
        EXPECT_EQ(await(store.inbox->account()), changed) << c.what;
    }
    // What is stored is the account of the last case, hence the changed host; a new case at the
    // end of the table changes this text. The port 993 is never set here and is the default of
    // MailAccount. The day is written without a zone.
    EXPECT_EQ(
        store.meta(MailInbox::accountKey),
        QStringLiteral(
            R"({"address":"werkstatt@beispiel.de","host":"imap.anders.de","port":993,)"
            R"("username":"werkstatt","since":"2025-03-01T00:00:00.000","provider":"other"})"));

    // The loop never writes the time of the last fetch, so it is put there first; otherwise its
    // absence after removeAccount would show nothing.
    await(store.database->setMeta(MailInbox::lastFetchKey, mailTimeText(store.now)));
    await(store.inbox->removeAccount());
    for (const QString& key :
         {MailInbox::accountKey, MailInbox::cursorKey, MailInbox::lastFetchKey})
        EXPECT_FALSE(store.meta(key)) << key.toStdString();
    EXPECT_FALSE(await(store.inbox->account()));
}

TEST(MailAccountStore, ADamagedAccountIsAnErrorAndIsReplacedByTheNextOne) {
    MailStore store;
    // The port is text where a number belongs, and the other fields are missing. Reading it must
    // give a MailboxException and not an account filled up with defaults.
    await(store.database->setMeta(MailInbox::accountKey,
                                  QStringLiteral(R"({"host":"x","port":"993"})")));
    EXPECT_THROW(await(store.inbox->account()), MailboxException);
    MailAccount account;
    account.host = QStringLiteral("imap.beispiel.de");
    account.since = QDateTime(QDate(2025, 3, 1), QTime(0, 0));
    // Saving has to get past the damaged value it replaces, so the user can enter the account
    // again without removing the old one first.
    await(store.inbox->setAccount(account));
    EXPECT_EQ(await(store.inbox->account()), account);
}

TEST(MailStoreRows, DamagedJsonOfOneMailReadsAsEmptyInsteadOfBreakingTheList) {
    MailStore store;
    const QDateTime t = store.now;
    // Each JSON column is damaged in its own way: sent_request is valid JSON with a number where
    // the subject's text belongs, analysis is no JSON at all, and accepted_order_ids has a number
    // among its strings. The uid_validity is written in the statement, so the 1 in the arguments
    // is the uid.
    await(store.database->execute(
        QStringLiteral("INSERT INTO mails (id, created_at, updated_at, from_address, subject, "
                       "received_at, body, state, uid_validity, uid, sent_request, analysis, "
                       "accepted_order_ids, analysis_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, "
                       "?, ?, ?, ?)"),
        {QStringLiteral("m1"), t, t, QStringLiteral("a@b.de"), QStringLiteral("Kaputt"), t,
         QStringLiteral("x"), QStringLiteral("done"), 1, QStringLiteral("{\"subject\":1}"),
         QStringLiteral("kein JSON"), QStringLiteral("[\"o1\", 2, \"o2\"]"),
         QStringLiteral("failed")}));
    await(store.database->execute(
        QStringLiteral(
            "INSERT INTO mail_attachments (id, created_at, updated_at, mail_id, file_name, "
            "media_type, size, content_hash, drawing_pages) VALUES (?, ?, ?, 'm1', ?, "
            "'application/pdf', 1, 'h', ?)"),
        {QStringLiteral("a1"), t, t, QStringLiteral("leer.pdf"), QStringLiteral("[]")}));
    // The column drawing_pages is left out and so is NULL, unlike the "[]" of the file before it.
    await(store.database->execute(
        QStringLiteral(
            "INSERT INTO mail_attachments (id, created_at, updated_at, mail_id, file_name, "
            "media_type, size, content_hash) VALUES (?, ?, ?, 'm1', ?, 'application/pdf', 1, 'h')"),
        {QStringLiteral("a2"), t, t, QStringLiteral("neu.pdf")}));
    auto watch = store.inbox->watchMails();
    ASSERT_TRUE(testing::waitUntil([&] { return watch->value().has_value(); }));
    ASSERT_EQ(watch->value()->size(), 1);
    const InboxMail mail = watch->value()->first();
    EXPECT_EQ(mail.state, MailState::done);
    EXPECT_EQ(mail.analysisState, AnalysisState::failed);
    EXPECT_FALSE(mail.sentRequest);
    EXPECT_FALSE(mail.recognition);
    // Only the entry that is not a string is dropped; the two others stay, in their order. One bad
    // entry does not cost the whole list.
    EXPECT_EQ(mail.acceptedOrderIds, (QStringList{QStringLiteral("o1"), QStringLiteral("o2")}));
    ASSERT_EQ(mail.attachments.size(), 2);
    EXPECT_EQ(mail.attachments[0].drawingPages, QList<Json>()) << "[] was read, nothing found";
    EXPECT_FALSE(mail.attachments[1].drawingPages) << "NULL is not read yet";

    // A change of state re-runs the list.
    await(store.inbox->setState(QStringLiteral("m1"), MailState::open));
    EXPECT_TRUE(
        testing::waitUntil([&] { return watch->value()->first().state == MailState::open; }));
}

// The watched list re-reads only the mails a commit named (their rows or their attachments' rows)
// and patches them in; after every kind of commit it equals a fresh read of the whole list.
TEST(MailStoreRows, WatchedListPatchedByChangedRowsEqualsAFullRead) {
    // The steps below share one store and one watched list, and each builds on what the ones
    // before it left. Moving or removing a step changes the state the later ones start from and
    // the text expected at the end.
    MailStore store;
    const QDateTime t(QDate(2025, 3, 3), QTime(10, 0), Qt::UTC);
    // The id is used as the subject too.
    const auto addMail = [&](Batch& b, const QString& id, const QDateTime& received) {
        b.insert(mailsTable,
                 MailsCompanion::insert(id, t, t, QStringLiteral("a@b.de"), id, received,
                                        QStringLiteral("Text"), QStringLiteral("open"), 1, 0));
    };
    const auto addFile = [&](Batch& b, const QString& id, const QString& mail,
                             const QString& name) {
        b.insert(mailAttachmentsTable, MailAttachmentsCompanion::insert(
                                           id, t, t, mail, name, QStringLiteral("application/pdf"),
                                           1, QStringLiteral("h")));
    };
    const auto sql = [&](const QString& statement, const SqlArgs& args = {}) {
        await(store.database->execute(statement, args));
    };
    // m1 and m2 arrived at the same time (the id decides), a1 and a4 share a file name.
    await(store.database->batch([&](Batch& b) {
        // The list is newest first, and the higher id comes first at the same time, so it starts
        // as m2, m1, m3. The files of m1 start as a2, a1, a4: a.pdf comes before the two named
        // b.pdf.
        addMail(b, QStringLiteral("m1"), t);
        addMail(b, QStringLiteral("m2"), t);
        addMail(b, QStringLiteral("m3"), t.addSecs(-3600));
        addFile(b, QStringLiteral("a1"), QStringLiteral("m1"), QStringLiteral("b.pdf"));
        addFile(b, QStringLiteral("a2"), QStringLiteral("m1"), QStringLiteral("a.pdf"));
        addFile(b, QStringLiteral("a3"), QStringLiteral("m3"), QStringLiteral("a.pdf"));
        addFile(b, QStringLiteral("a4"), QStringLiteral("m1"), QStringLiteral("b.pdf"));
    }));
    auto watch = store.inbox->watchMails();
    // Counts each changed signal of the watched list, so a step can be seen to have caused one
    // even if the list looks the same afterwards.
    int emissions = 0;
    QObject::connect(watch.get(), &WatchedQueryBase::changed, [&] { ++emissions; });
    ASSERT_TRUE(testing::waitUntil([&] { return watch->value().has_value(); }));

    // A new watch has nothing to patch, so its first value is a read of the whole list and serves
    // as the measure. If it does not come in time, an empty list is returned and the comparison
    // shows the difference.
    const auto full = [&] {
        auto fresh = store.inbox->watchMails();
        testing::waitUntil([&] { return fresh->value().has_value(); });
        return fresh->value().value_or(QList<InboxMail>());
    };
    const auto listed = [](const QList<InboxMail>& mails) {
        return testing::nestedListText(mails, &InboxMail::attachments);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const QList<Step> steps{
        {"new mail with a file",
         [&] {
             // Mail and file are written in one commit that touches both tables, so the list must
             // bring in a mail it does not know together with its file.
             await(store.database->batch([&](Batch& b) {
                 addMail(b, QStringLiteral("m4"), t.addSecs(60));
                 addFile(b, QStringLiteral("a5"), QStringLiteral("m4"), QStringLiteral("z.pdf"));
             }));
         }},
        {"state", [&] { await(store.inbox->setState(QStringLiteral("m2"), MailState::done)); }},
        {"received later moves the mail up",
         [&] {
             // 10:00 plus 7200 seconds is 12:00, which takes m3 from the last place past m4 at
             // 10:01 to the first.
             sql(QStringLiteral("UPDATE mails SET received_at = ? WHERE id = 'm3'"),
                 {t.addSecs(7200)});
         }},
        // 10:30 +02:00 is 08:30 UTC: its text sorts above m1's, its time below.
        {"the time decides, not its text",
         [&] {
             sql(QStringLiteral("UPDATE mails SET received_at = '2025-03-03T10:30:00.000 +02:00' "
                                "WHERE id = 'm4'"));
         }},
        {"soft-deleted mail",
         [&] { sql(QStringLiteral("UPDATE mails SET deleted_at = received_at WHERE id = 'm2'")); }},
        {"restored mail",
         [&] { sql(QStringLiteral("UPDATE mails SET deleted_at = NULL WHERE id = 'm2'")); }},
        {"new file",
         [&] {
             await(store.database->batch([&](Batch& b) {
                 addFile(b, QStringLiteral("a6"), QStringLiteral("m2"), QStringLiteral("c.pdf"));
             }));
         }},
        {"renamed file",
         [&] {
             // a1 goes from b.pdf to c.pdf and so moves behind a4 within m1: the files must be
             // sorted again, not just replaced in their place.
             sql(QStringLiteral("UPDATE mail_attachments SET file_name = 'c.pdf' WHERE id = 'a1'"));
         }},
        {"soft-deleted file",
         [&] {
             sql(QStringLiteral(
                 "UPDATE mail_attachments SET deleted_at = created_at WHERE id = 'a2'"));
         }},
        {"deleted file",
         [&] { sql(QStringLiteral("DELETE FROM mail_attachments WHERE id = 'a3'")); }},
        {"file moved to another mail",
         [&] {
             // After the commit the row names only m2. The list must still take the file out of
             // m1, where it was before, so looking at the new mail_id alone is not enough.
             sql(QStringLiteral("UPDATE mail_attachments SET mail_id = 'm2' WHERE id = 'a4'"));
         }},
        {"mail and its files deleted",
         [&] {
             await(store.database->batch([](Batch& b) {
                 b.customStatement(
                     QStringLiteral("DELETE FROM mail_attachments WHERE mail_id = 'm4'"));
                 b.customStatement(QStringLiteral("DELETE FROM mails WHERE id = 'm4'"));
             }));
         }},
        {"two commits back to back",
         [&] {
             // The first change is started but not awaited before the second is issued, so the
             // second can come while the list is still busy with the first. Neither may get lost.
             auto first = store.inbox->setState(QStringLiteral("m1"), MailState::done);
             sql(QStringLiteral("UPDATE mail_attachments SET mail_id = 'm1' WHERE id = 'a6'"));
             await(first);
         }},
        {"relayed from the phone",
         [&] { store.database->notifyUpdates({QStringLiteral("mail_attachments")}); }},
    };
    for (const Step& step : steps) {
        // The count is taken before the change, since the signal may come before the change
        // returns. Each step must cause at least one signal, also the last one, which only reports
        // a table and changes no row.
        const int before = emissions;
        step.change();
        ASSERT_TRUE(testing::waitUntil([&] { return emissions > before; })) << step.name;
        const QList<InboxMail> expected = full();
        // The first signal after a step need not be the last: with two commits the list may show
        // one of them first. So this waits until the list equals the full read.
        EXPECT_TRUE(testing::waitUntil([&] { return *watch->value() == expected; }))
            << step.name << "\n"
            << listed(*watch->value()) << "\n"
            << listed(expected);
    }
    // The steps end here: m4 and a3 are deleted, a2 is soft-deleted, a4 went to m2 and a6 to m1.
    // m3 leads with 12:00, m2 comes before m1 at the same time, and a1 and a6 are both c.pdf and
    // go by id.
    EXPECT_EQ(listed(*watch->value()), "m3() m2(a4) m1(a1,a6)") << "the steps did what they say";
}

TEST(InboxMailValues, PreviewAndSender) {
    InboxMail mail;
    mail.fromAddress = QStringLiteral("kunde@beispiel.de");
    // A name of blanks only counts as no name, so the list shows the address instead of an empty
    // sender.
    mail.fromName = QStringLiteral("  ");
    EXPECT_EQ(mail.sender(), QStringLiteral("kunde@beispiel.de"));
    mail.fromName = QStringLiteral("Kunde");
    EXPECT_EQ(mail.sender(), QStringLiteral("Kunde"));

    // A text of exactly 160 characters stays as it is. With one more it is cut to 160 and gets the
    // ellipsis, which is not counted in the 160.
    const QString exact(160, QLatin1Char('a'));
    EXPECT_EQ(mailPreview(exact), exact);
    EXPECT_EQ(mailPreview(exact + QLatin1Char('b')), exact + QStringLiteral(" …"));
    // Each run of blanks, tabs and line breaks becomes one space, and those at the ends go away.
    EXPECT_EQ(mailPreview(QStringLiteral("  Zeile 1\n\n\tZeile   2 ")),
              QStringLiteral("Zeile 1 Zeile 2"));
    // The emoji takes two UTF-16 units, at positions 159 and 160 counted from 0. A cut after 160
    // units would keep only its first half, which is no valid character, so the preview ends
    // before it at 159.
    const QString emoji =
        QString(159, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QStringLiteral("b");
    EXPECT_EQ(mailPreview(emoji), QString(159, QLatin1Char('a')) + QStringLiteral(" …"));
}

} // namespace
} // namespace tervix
