// The mailbox connection against the session's real Dovecot (implicit TLS, test CA), and against
// scripted servers for what Dovecot never does.

#include "features/mail/data/mail_connection.h"
#include "features/mail/data/mail_parser.h"
#include "scripted_imap_server.h"
#include "support/event_loop_wait.h"
#include "support/peak_memory.h"
#include "test_mailbox.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

namespace tervix {
namespace {

using testing::await;
using testing::ScriptedReply;
using testing::TestMailbox;

// The full text a caller sees when an answer is rejected: the general break-off message with the
// cause in parentheses. The hostile-answer rows compare it whole, while tests whose cause may vary
// compare only the part up to the opening parenthesis.
const QString invalidAnswer = QStringLiteral(
    "Die Verbindung zum Postfach ist abgebrochen (Das Postfach hat eine ungültige Antwort "
    "geschickt.).");

// Turns the outcome of a future into text, so a test can compare it with the expected message in
// one line. A value is dropped, and a future that succeeds gives a placeholder equal to none of
// the expected messages. Only MailboxException is caught; another exception type leaves the
// function and fails the test.
template <typename T> QString failureOf(QFuture<T> future) {
    try {
        await(future);
    } catch (const MailboxException& e) {
        return e.message();
    }
    return QStringLiteral("(kein Fehler)");
}

// Takes the account apart from the box, so a test can change user or port and still use the box's
// options and test CA. A refused connect throws from here. The temporary connector lives until the
// end of the full expression, that is until the wait is over.
std::shared_ptr<MailConnection> connectTo(const TestMailbox& box, const MailAccount& account,
                                          const QString& password) {
    return await(ImapMailConnector(box.options()).connect(account, password));
}

// A mail with one attachment of the given bytes, Base64 in lines of 76 characters.
QByteArray mailWithAttachment(const QByteArray& bytes, const QByteArray& name) {
    QByteArray mail = "From: Kunde <kunde@beispiel.de>\r\nSubject: Zeichnung\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"grenze\"\r\n"
                      "\r\n--grenze\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAnbei.\r\n"
                      "--grenze\r\nContent-Type: application/pdf\r\n"
                      "Content-Disposition: attachment; filename=\"" +
                      name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray encoded = bytes.toBase64();
    // 76 is a multiple of 4, so each line holds whole Base64 groups, and mid() shortens the last
    // one by itself. For 20 MiB that makes 27,962,028 characters in 367,922 lines, the last with
    // 32 characters.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        mail += encoded.mid(i, 76) + "\r\n";
    // The two dashes after the boundary end the multipart; without them the attachment would have
    // no closing delimiter.
    mail += "--grenze--\r\n";
    return mail;
}

// Gives the same bytes in each run because the seed is fixed, so a failure can be repeated. The
// size has to be a multiple of 4: the generator fills size / 4 words of 32 bits, and bytes past
// the last whole word would stay uninitialised.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// December and March are written differently in German (Dez, Mär), so month names taken from a
// German locale would show up here. The rows cover days with one digit and with two.
TEST(ImapDate, WritesTheDayWithoutLeadingZeroAndTheEnglishMonth) {
    const struct {
        QDate day;
        const char* text;
    } cases[] = {{QDate(2024, 12, 9), "9-Dec-2024"},
                 {QDate(2025, 3, 3), "3-Mar-2025"},
                 {QDate(2025, 1, 31), "31-Jan-2025"}};
    for (const auto& c : cases)
        EXPECT_EQ(imapDate(c.day), QString::fromLatin1(c.text)) << c.text;
}

// Needs a mailbox that starts empty, because the two saved mails are expected to get UIDs 1 and 2.
// The connection is used in its required order: openInbox() selects the mailbox, then searches and
// fetches work on it, then close().
TEST(MailConnection, SearchesAndFetchesWithoutMarkingMailsRead) {
    TERVIX_REQUIRE_DOVECOT(box);
    ASSERT_TRUE(box.save(testing::simpleMail("Erste", "Eins", "<eins@beispiel.de>")));
    ASSERT_TRUE(box.save(testing::simpleMail("Zweite", "Zwei", "<zwei@beispiel.de>")));

    auto connection = connectTo(box, box.account(), box.password);
    EXPECT_GT(await(connection->openInbox()), 0u);
    // IMAP searches by whole days, without time or zone. Starting a day early keeps the new mails
    // in the result when midnight passes or the server counts in another time zone.
    EXPECT_EQ(await(connection->uidsSince(QDate::currentDate().addDays(-1))),
              (QList<quint32>{1, 2}));
    // The bound is exclusive: a caller passes the last UID it knows and gets only higher ones.
    EXPECT_EQ(await(connection->uidsAfter(1)), (QList<quint32>{2}));
    // Dovecot answers "UID 3:*" with UID 2, which is not new.
    EXPECT_EQ(await(connection->uidsAfter(2)), QList<quint32>());
    // A search that matches nothing gives an empty list, not an error.
    EXPECT_EQ(await(connection->uidsSince(QDate::currentDate().addDays(2))), QList<quint32>());

    const std::optional<MimeMessage> second = await(connection->fetch(2));
    ASSERT_TRUE(second);
    const ParsedMail parsed = parseMail(*second);
    EXPECT_EQ(parsed.subject, QStringLiteral("Zweite"));
    EXPECT_EQ(parsed.text, QStringLiteral("Zwei"));
    EXPECT_EQ(parsed.messageId, QStringLiteral("<zwei@beispiel.de>"));

    // Fetches asked for together go out one after the other, each bringing its own message.
    QFuture<std::optional<MimeMessage>> later = connection->fetch(2);
    // UID 2 was asked for first and UID 1 second, against their numeric order, so answers handed
    // to the wrong future show up as swapped subjects below.
    QFuture<std::optional<MimeMessage>> earlier = connection->fetch(1);
    const std::optional<MimeMessage> two = await(later);
    const std::optional<MimeMessage> one = await(earlier);
    ASSERT_TRUE(two && one);
    EXPECT_EQ(parseMail(*two).subject, QStringLiteral("Zweite"));
    EXPECT_EQ(parseMail(*one).subject, QStringLiteral("Erste"));

    // A UID that was expunged meanwhile, or never existed, is no message and no error.
    ASSERT_TRUE(box.expunge(1));
    // The mail is removed while this connection still has the inbox selected, so the client learns
    // of it only in the middle of its session.
    EXPECT_FALSE(await(connection->fetch(1)));
    EXPECT_FALSE(await(connection->fetch(99)));
    await(connection->close());

    // The flags are read from the server's own store after the connection is closed, not through
    // the client under test. Fetching BODY[] without PEEK would set \Seen on the remaining mail,
    // and it would appear in this output.
    QProcess flags;
    flags.start(QStringLiteral("doveadm"),
                {QStringLiteral("-c"), box.base + QStringLiteral("/dovecot.conf"),
                 QStringLiteral("fetch"), QStringLiteral("-u"), box.user, QStringLiteral("flags"),
                 QStringLiteral("mailbox"), QStringLiteral("INBOX")});
    ASSERT_TRUE(flags.waitForFinished(30000));
    EXPECT_FALSE(flags.readAllStandardOutput().contains("\\Seen"));
}

// A quote and a backslash have special meaning inside an IMAP quoted string, and umlauts lie
// outside ASCII, so a password sent as it stands would break the LOGIN command or arrive changed.
TEST(MailConnection, PasswordWithQuotesBackslashAndUmlautsLogsIn) {
    TERVIX_REQUIRE_DOVECOT(box);
    MailAccount account = box.account();
    account.username = box.specialUser;
    // These two checks guard the fixture: were the special characters ever dropped from the
    // password, the login would succeed without testing the quoting.
    ASSERT_TRUE(box.specialPassword.contains(QLatin1Char('"')));
    ASSERT_TRUE(box.specialPassword.contains(QLatin1Char('\\')));
    auto connection = connectTo(box, account, box.specialPassword);
    EXPECT_GT(await(connection->openInbox()), 0u);
    await(connection->close());
}

TEST(MailConnection, WrongPasswordIsRefusedAndLeavesNoSocket) {
    TERVIX_REQUIRE_DOVECOT(box);
    // Appending to the right password makes it wrong whatever the session's password is.
    const QString password = box.password + QStringLiteral("x");
    const QString message =
        failureOf(ImapMailConnector(box.options()).connect(box.account(), password));
    EXPECT_EQ(message, QStringLiteral("Das Postfach hat die Anmeldung abgelehnt. Bitte "
                                      "Benutzername und Passwort prüfen."));
    // The message is shown to the user, so the password that was typed in must not be repeated in
    // it.
    EXPECT_FALSE(message.contains(password));
    // The future can fail before the socket is fully closed, so the count is polled instead of
    // read once.
    EXPECT_TRUE(testing::waitUntil([&] { return testing::openSocketsTo(box.port) == 0; }));
}

// Each row fails at another point on the way to a login: name lookup, certificate check, TCP
// connect, TLS handshake or greeting. The message has to carry the host exactly as the account
// gives it.
TEST(MailConnection, ConnectFailuresNameTheHostAsEntered) {
    TERVIX_REQUIRE_DOVECOT(box);
    testing::SilentServer silent;
    // The empty optional stands where other tests pass the greeting line, so the client waits in
    // vain for the server's first words.
    testing::ScriptedImapServer mute(
        box, std::nullopt, [](const QByteArray&, const QByteArray&) { return QByteArray(); });
    quint16 closedPort = 0;
    {
        // Listening without a port number gets a free one from the system. Leaving the block
        // closes the probe, and the number then belongs to a port where nobody listens.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    // Three variants of the options. Without the test CA the server's certificate has no known
    // issuer, and the 300 ms limits keep the two rows that wait for a silent server short.
    ImapOptions trusting = box.options();
    ImapOptions systemCas = trusting;
    systemCas.caCertificates.clear();
    ImapOptions impatient = trusting;
    impatient.limits.connect = std::chrono::milliseconds(300);
    impatient.limits.greeting = std::chrono::milliseconds(300);

    const struct {
        const char* what;
        QString host;
        quint16 port;
        ImapOptions options;
        QString message;
    } cases[] = {
        {"unknown name", QStringLiteral("imap..beispiel.de"), box.port, trusting,
         QStringLiteral(
             "Den Server „imap..beispiel.de“ gibt es nicht. Bitte den Servernamen prüfen.")},
        {"certificate for another name", QStringLiteral("127.0.0.1"), box.port, trusting,
         QStringLiteral("Keine sichere Verbindung zu „127.0.0.1“ möglich (Zertifikat passt nicht). "
                        "Bitte den Servernamen prüfen.")},
        {"certificate of an unknown CA", QStringLiteral("localhost"), box.port, systemCas,
         QStringLiteral("Keine sichere Verbindung zu „localhost“ möglich (Zertifikat passt nicht). "
                        "Bitte den Servernamen prüfen.")},
        {"nobody listens", QStringLiteral("localhost"), closedPort, trusting,
         QStringLiteral("Keine Verbindung zu „localhost“. Bitte Servername und Internetverbindung "
                        "prüfen.")},
        {"no TLS handshake", QStringLiteral("localhost"), silent.port(), impatient,
         QStringLiteral("„localhost“ antwortet nicht. Bitte Servername und Internetverbindung "
                        "prüfen.")},
        {"no greeting", QStringLiteral("localhost"), mute.port(), impatient,
         QStringLiteral("„localhost“ antwortet nicht. Bitte Servername und Internetverbindung "
                        "prüfen.")},
    };
    for (const auto& c : cases) {
        // The host goes into the account through the box, then the port is replaced, since four
        // rows use the box's port and the others a closed or silent one.
        MailAccount account = box.account(c.host);
        account.port = c.port;
        EXPECT_EQ(failureOf(ImapMailConnector(c.options).connect(account, box.password)), c.message)
            << c.what;
    }
}

TEST(MailConnection, OddServerAnswersAreReadSafely) {
    TERVIX_REQUIRE_DOVECOT(box);
    // A server without lasting UIDs says UIDVALIDITY 0 (or nothing): both read as none.
    QByteArray uidValidity;
    // The handler holds uidValidity by reference, so changing the string between two connections
    // changes the next SELECT answer. For the same reason the string is declared before the server
    // and outlives it.
    testing::ScriptedImapServer server(
        box, QByteArray("* OK bereit\r\n"),
        [&uidValidity](const QByteArray& tag, const QByteArray& command) {
            if (command.startsWith("LOGIN") || command.startsWith("LOGOUT"))
                return tag + " OK fertig\r\n";
            if (command.startsWith("SELECT"))
                return "* 1 EXISTS\r\n" + uidValidity + tag + " OK [READ-WRITE] ausgewählt\r\n";
            // This is the command uidsAfter(100) leads to. In IMAP a range ending in * always
            // includes the highest UID, even when the range starts above it, so 100 comes back for
            // 101:* and the client has to drop it.
            if (command == "UID SEARCH UID 101:*")
                return "* SEARCH 100\r\n" + tag + " OK gesucht\r\n";
            if (command == "UID FETCH 100 BODY.PEEK[]")
                return "* 1 FETCH (UID 100 BODY[] NIL)\r\n" + tag + " OK geholt\r\n";
            // Any other command succeeds without data. The fetch of UID 7 ends here: a tagged OK
            // with no FETCH response before it.
            return tag + " OK nichts\r\n";
        });
    MailAccount account = box.account();
    account.port = server.port();
    uidValidity = "* OK [UIDVALIDITY 0] keine dauerhaften UIDs\r\n";
    auto zero = connectTo(box, account, box.password);
    EXPECT_EQ(await(zero->openInbox()), 0u) << "UIDVALIDITY 0 reads as none";
    await(zero->close());
    // With an empty string the next SELECT answer carries only the EXISTS line and no UIDVALIDITY
    // at all.
    uidValidity.clear();
    auto connection = connectTo(box, account, box.password);
    EXPECT_EQ(await(connection->openInbox()), 0u) << "no UIDVALIDITY reads as 0";
    EXPECT_EQ(await(connection->uidsAfter(100)), QList<quint32>());
    EXPECT_FALSE(await(connection->fetch(100))) << "a body of NIL is no message";
    EXPECT_FALSE(await(connection->fetch(7))) << "no FETCH response is no message";
    await(connection->close());
}

// A server that logs in, selects and searches like any other, and answers SELECT and UID FETCH
// from the test.
testing::ScriptedImapServer::Answer
hostile(std::function<ScriptedReply(const QByteArray& tag)> select,
        std::function<ScriptedReply(const QByteArray& tag, quint32 uid)> fetch) {
    // An empty select falls back to a normal answer with UIDVALIDITY 7. An empty fetch has no
    // fallback and calling it would throw, so a row that leaves it out must never send a UID
    // FETCH.
    return [select, fetch](const QByteArray& tag, const QByteArray& command) -> ScriptedReply {
        if (command.startsWith("SELECT") && select)
            return select(tag);
        if (command.startsWith("SELECT"))
            return "* OK [UIDVALIDITY 7] gültig\r\n" + tag + " OK ausgewählt\r\n";
        if (command.startsWith("UID FETCH ")) {
            // "UID FETCH 1 BODY.PEEK[]" splits at the spaces into UID, FETCH, 1 and the rest, so
            // index 2 is the UID.
            const quint32 uid = command.split(' ').value(2).toUInt();
            return fetch(tag, uid);
        }
        return tag + " OK fertig\r\n";
    };
}

// Logs in with the box's user and password, which the scripted server accepts unchecked. The
// options are passed separately so that a test can shorten single limits.
std::shared_ptr<MailConnection> connectToScripted(const TestMailbox& box, quint16 port,
                                                  const ImapOptions& options) {
    MailAccount account = box.account();
    account.port = port;
    return await(ImapMailConnector(options).connect(account, box.password));
}

// Each answer would make the command gather without end; it ends with the invalid-answer error
// while the memory stays bounded. The answers are finite (a few times the bound), so that a
// client without the bound completes instead of running the machine out of memory.
TEST(MailConnection, HostileAnswersEndTheCommandWithBoundedMemory) {
    TERVIX_REQUIRE_DOVECOT(box);
    const auto ok = [](const QByteArray& tag) { return tag + " OK fertig\r\n"; };
    constexpr qint64 mib = 1024 * 1024;
    // A row with a select attacks openInbox(); the others leave it empty, open the inbox normally
    // and attack fetch(1). The bound is the memory growth allowed while the command runs.
    const struct {
        const char* what;
        std::function<ScriptedReply(const QByteArray&)> select;
        std::function<ScriptedReply(const QByteArray&, quint32)> fetch;
        QString message;
        qint64 memoryBound;
    } cases[] = {
        {"untagged lines without end during SELECT",
         [&](const QByteArray& tag) {
             // 400,000 lines of 12 bytes are 4.8 MB, well below the 16 MiB of text named in
             // another row, so the sheer number of responses has to end the command.
             return ScriptedReply::repeated("* 1 EXISTS\r\n", 400'000, ok(tag));
         },
         {},
         invalidAnswer,
         96 * mib},
        {"untagged lines without end during UID FETCH",
         {},
         [&](const QByteArray& tag, quint32) {
             return ScriptedReply::repeated("* 1 FETCH (FLAGS (\\Seen))\r\n", 400'000, ok(tag));
         },
         invalidAnswer,
         96 * mib},
        {"empty literals without end, one response each",
         {},
         [&](const QByteArray& tag, quint32) {
             // Each response is complete and carries a body of no bytes, so adding up body sizes
             // would stay at zero for ever.
             return ScriptedReply::repeated("* 1 FETCH (UID 1 BODY[] {0}\r\n)\r\n", 400'000,
                                            ok(tag));
         },
         invalidAnswer,
         96 * mib},
        {"empty literals without end in one response",
         {},
         [&](const QByteArray& tag, quint32) {
             // The closing parenthesis comes only at the very end, which makes all 600,000
             // literals part of one response. At 8 bytes each they are 4.8 MB on the wire, so
             // counting wire bytes alone would not reach the 16 MiB limit the message names.
             return ScriptedReply::repeated(" X {0}\r\n", 600'000, ")\r\n" + ok(tag),
                                            "* 1 FETCH (UID 1 BODY[] {0}\r\n");
         },
         QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (Eine Antwort des Postfachs "
                        "ist länger als erlaubt (höchstens 16 MiB Text).)."),
         96 * mib},
        {"large literals one after the other",
         {},
         [&](const QByteArray& tag, quint32) {
             // The generator is called once per piece and keeps its place between calls, so the
             // counter and the current body live behind shared pointers. The lambda copies the tag
             // too, because the parameter is gone by the time the pieces go out.
             auto left = std::make_shared<int>(5);
             auto body = std::make_shared<std::optional<ScriptedReply>>();
             // Five FETCH responses of 100 MiB each, made as they go out.
             return ScriptedReply(ScriptedReply::Next([=]() -> QByteArray {
                 // Loops instead of returning when a body runs out, because an empty piece means
                 // the end of the whole reply. The counter goes from 5 down to 0, is set to -1
                 // when the tagged OK goes out, and the call after that ends the reply.
                 for (;;) {
                     if (*body) {
                         if (QByteArray piece = (*body)->next(); !piece.isEmpty())
                             return piece;
                         body->reset();
                     }
                     if (*left == 0) {
                         *left = -1;
                         return ok(tag);
                     }
                     if (*left < 0)
                         return QByteArray();
                     // Five bodies of 104,857,600 bytes add up to 500 MiB, more than the 400 MiB
                     // this row allows, so a client that kept them all would exceed the bound.
                     --*left;
                     *body = ScriptedReply::generated("* 1 FETCH (UID 1 BODY[] {" +
                                                          QByteArray::number(100 * mib) + "}\r\n",
                                                      100 * mib, ")\r\n");
                 }
             }));
         },
         invalidAnswer,
         400 * mib},
    };
    for (const auto& c : cases) {
        // Each row gets its own server and connection, since a command that was broken off leaves
        // its connection unusable for the next row.
        testing::ScriptedImapServer server(box, QByteArray("* OK bereit\r\n"),
                                           hostile(c.select, c.fetch));
        auto connection = connectToScripted(box, server.port(), box.options());
        // Created after the login, so that the growth it reports belongs to the command under
        // test.
        const testing::PeakMemory memory;
        QElapsedTimer time;
        time.start();
        QString message;
        if (c.select) {
            message = failureOf(connection->openInbox());
        } else {
            // The normal SELECT has to succeed first; a failure here would throw and not be
            // mistaken for the expected one.
            await(connection->openInbox());
            message = failureOf(connection->fetch(1));
        }
        const qint64 elapsed = time.elapsed();
        await(connection->close());
        EXPECT_EQ(message, c.message) << c.what;
        // Where the peak can't be measured, the message alone decides.
        if (memory.valid()) {
            EXPECT_TRUE(testing::memoryWithin(memory.peakGrowth(), c.memoryBound)) << c.what;
        }
        std::cout << "[ measure  ] " << c.what << ": peak +"
                  << testing::PeakMemory::mib(memory.peakGrowth()) << " MiB, " << elapsed
                  << " ms\n";
    }
}

// A server that drips one byte after another: the fetch ends at its deadline, and the fetch
// waiting behind it does not wait for ever.
TEST(MailConnection, AFetchThatDripsEndsAtItsDeadline) {
    TERVIX_REQUIRE_DOVECOT(box);
    testing::ScriptedImapServer server(
        box, QByteArray("* OK bereit\r\n"), hostile({}, [](const QByteArray& tag, quint32) {
            // The reply takes 62 pieces: the head announcing 60 bytes, 60 single bytes, then the
            // end with the tagged OK. At 100 ms apart that is about 6 s, three times the deadline
            // set below.
            auto step = std::make_shared<int>(0);
            // Every byte well within the gap the fetch allows, the whole far beyond its deadline.
            return ScriptedReply(ScriptedReply::Next([step, tag]() -> QByteArray {
                                     const int i = (*step)++;
                                     if (i == 0)
                                         return "* 1 FETCH (UID 1 BODY[] {60}\r\n";
                                     if (i <= 60)
                                         return "x";
                                     if (i == 61)
                                         return ")\r\n" + tag + " OK geholt\r\n";
                                     return QByteArray();
                                 }),
                                 std::chrono::milliseconds(100));
        }));
    ImapOptions options = box.options();
    // Only the limit for the whole fetch is shortened. A limit on the pause between bytes would
    // never strike here, as something arrives every 100 ms. The 2 s reappear in the expected
    // message.
    options.limits.fetchTotal = std::chrono::seconds(2);
    auto connection = connectToScripted(box, server.port(), options);
    await(connection->openInbox());
    QElapsedTimer time;
    time.start();
    QFuture<std::optional<MimeMessage>> dripping = connection->fetch(1);
    // Asked for while the first fetch is still running, so it has to wait its turn and is caught
    // up in the failure.
    QFuture<std::optional<MimeMessage>> waiting = connection->fetch(2);
    EXPECT_EQ(failureOf(dripping),
              QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (das Postfach antwortet "
                             "nicht, keine vollständige Antwort innerhalb von 2 s)."));
    EXPECT_TRUE(failureOf(waiting).startsWith(
        QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (")));
    // Lies between the deadline of 2 s and the roughly 6 s of the full drip, so a fetch that
    // simply ran to its end would miss it.
    EXPECT_LT(time.elapsed(), 5000);
    await(connection->close());
}

TEST(MailConnection, FetchesATwentyMegabyteAttachment) {
    TERVIX_REQUIRE_DOVECOT(box);
    const QByteArray pdf = randomBytes(20 * 1024 * 1024);
    ASSERT_TRUE(box.save(mailWithAttachment(pdf, "Zeichnung 4711.pdf")));
    auto connection = connectTo(box, box.account(), box.password);
    await(connection->openInbox());
    const std::optional<MimeMessage> message = await(connection->fetch(1));
    await(connection->close());
    ASSERT_TRUE(message);
    const ParsedMail parsed = parseMail(*message);
    // An ASSERT, because the lines below index the first attachment.
    ASSERT_EQ(parsed.attachments.size(), 1);
    EXPECT_EQ(parsed.attachments[0].fileName, QStringLiteral("Zeichnung 4711.pdf"));
    EXPECT_EQ(parsed.attachments[0].mediaType, QStringLiteral("application/pdf"));
    EXPECT_EQ(parsed.attachments[0].bytes.size(), pdf.size());
    // Comparing hashes keeps a failure readable: it prints 32 bytes instead of 20 MiB.
    EXPECT_EQ(QCryptographicHash::hash(parsed.attachments[0].bytes, QCryptographicHash::Sha256),
              QCryptographicHash::hash(pdf, QCryptographicHash::Sha256));
}

TEST(MailConnection, StoppingTheServerDuringAFetchBreaksTheFetchOff) {
    TERVIX_REQUIRE_DOVECOT(session);
    (void)session;
    // A server of its own: stopping the session's would break the other tests.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString scripts = QStringLiteral(TERVIX_TEST_DATA_DIR "/../../scripts/services/");
    ASSERT_EQ(QProcess::execute(QStringLiteral("bash"),
                                {scripts + QStringLiteral("dovecot.start"), work.path()}),
              0);
    // The start script has put its server into a folder named dovecot below the work folder; box,
    // port and passwords are read from there, not from the session.
    std::optional<TestMailbox> own =
        TestMailbox::fromFolder(work.filePath(QStringLiteral("dovecot")));
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->save(mailWithAttachment(randomBytes(20 * 1024 * 1024), "gross.pdf")));

    auto connection = connectTo(*own, own->account(), own->password);
    await(connection->openInbox());
    // Both fetches are asked for before the server stops. QProcess::execute then blocks this
    // thread without running its event loop, so their failure is only seen once failureOf() waits.
    QFuture<std::optional<MimeMessage>> fetching = connection->fetch(1);
    QFuture<std::optional<MimeMessage>> waiting = connection->fetch(1);
    ASSERT_EQ(QProcess::execute(QStringLiteral("bash"),
                                {scripts + QStringLiteral("dovecot.stop"), work.path()}),
              0);
    // Waiting on the same future again for the output is fine: a finished future throws its stored
    // exception each time.
    EXPECT_TRUE(failureOf(fetching).startsWith(
        QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (")))
        << failureOf(fetching).toStdString();
    // The fetch waiting behind it fails too instead of waiting for ever.
    EXPECT_TRUE(failureOf(waiting).startsWith(
        QStringLiteral("Die Verbindung zum Postfach ist abgebrochen (")))
        << failureOf(waiting).toStdString();
    // Closing a connection whose server is gone completes and fails nothing.
    await(connection->close());
}

} // namespace
} // namespace tervix
