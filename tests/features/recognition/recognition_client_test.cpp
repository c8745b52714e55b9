/*
 * Checks the client that sends one mail over HTTP to the recognition service and turns the reply
 * into a recognition or a failure with a message. A test scripts the local server, calls recognize
 * with the same mail and date, and then looks at the result and at the requests the server
 * recorded. failureOf turns the exception of the future into a value, so message and retry flag
 * can be compared. The retry flag tells a passing trouble, worth another attempt, from a mail or
 * answer that would fail again.
 */
#include "features/recognition/data/recognition_client.h"
#include "features/recognition/recognition_test_server.h"
#include "support/event_loop_wait.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::RecognitionTestServer;

// A distinctive value, so that it can be searched for: it belongs in the authorization header and
// must not turn up in any message.
const QString kToken = QStringLiteral("geheim-7f3a");
// The time of day is set on purpose although only the date is sent, as "2025-03-07".
const QDateTime kToday(QDate(2025, 3, 7), QTime(9, 15));
const OutgoingMail kMail{QStringLiteral("Bestellung Flansche"),
                         QStringLiteral("Bitte 5 Stück „Flansch“ liefern.")};

struct Failure {
    QString message;
    bool retry = false;
};

// The failure of a recognition, or none when it succeeded.
std::optional<Failure> failureOf(QFuture<Recognition> future) {
    // Awaiting rethrows what the future holds. Only a RecognitionException becomes a failure; any
    // other exception passes through and fails the test.
    try {
        await(future);
        return std::nullopt;
    } catch (const RecognitionException& e) {
        return Failure{e.message(), e.retry()};
    }
}

class RecognitionClientTest : public ::testing::Test {
protected:
    // The two blanks before the address stand for careless input in the configuration, which
    // serverUri has to trim. Tests of the time limit pass a shorter one.
    ServerRecognizer recognizer(std::chrono::milliseconds limit = ServerRecognizer::kTimeLimit) {
        return ServerRecognizer(http, serverUri(QStringLiteral("  ") + server.address()), kToken,
                                limit);
    }

    std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
    RecognitionTestServer server;
};

TEST_F(RecognitionClientTest, SendsSubjectTextAndTodayWithTheTokenToTheConfiguredPath) {
    server.setScript([](const RecognitionTestServer::Request&) {
        // The reply has a kind and no items; missing items must be read as an empty list and not
        // as a broken answer.
        return RecognitionTestServer::Answer{200, R"({"kind": "order"})"};
    });
    const Recognition recognition = await(recognizer().recognize(kMail, kToday));
    EXPECT_EQ(recognition.kind, MailKind::order);
    EXPECT_TRUE(recognition.items.isEmpty());

    ASSERT_EQ(server.received.size(), 1);
    const RecognitionTestServer::Request& request = server.received[0];
    EXPECT_EQ(request.method, "POST");
    // The "/dienst" of the server's own address stays in front of the endpoint.
    EXPECT_EQ(request.path, "/dienst/v1/recognize");
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer ") + kToken.toUtf8());
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    // The whole body is compared as UTF-8 bytes, which fixes the order of the keys and shows that
    // nothing besides subject, text and today is sent.
    EXPECT_EQ(request.body, QStringLiteral(R"({"subject":"Bestellung Flansche","text":"Bitte 5 )"
                                           R"(Stück „Flansch“ liefern.","today":"2025-03-07"})")
                                .toUtf8());
}

TEST_F(RecognitionClientTest, TheEndpointExtendsTheConfiguredPath) {
    // QUrl::resolved replaces the last path segment unless the base ends in a slash, so "/api"
    // alone would lead to "/v1/recognize". serverUri therefore has to yield the same base for both
    // spellings.
    for (const char* configured :
         {" https://erkennung.example/api ", "https://erkennung.example/api/"})
        EXPECT_EQ(serverUri(QString::fromLatin1(configured)).resolved(QUrl("v1/recognize")),
                  QUrl("https://erkennung.example/api/v1/recognize"));
}

TEST_F(RecognitionClientTest, EachAnswerOfTheServiceHasItsMessage) {
    const QString mailFailed = QStringLiteral("Diese Mail konnte nicht ausgewertet werden.");
    const QString busy = QStringLiteral(
        "Gerade sind zu viele Mails auf einmal – es geht in ein paar Minuten weiter.");
    const QString problem = QStringLiteral(
        "Der Erkennungsdienst hat gerade ein Problem. Es wird später erneut versucht.");
    const QString unintelligible =
        QStringLiteral("Die Antwort des Erkennungsdienstes war unverständlich.");
    // Status 400 and 413 concern this mail and are not retried; 429, 5xx and the redirect are. A
    // 200 is still refused if its body is no object, is cut short, holds the byte 0xff, which is
    // invalid in UTF-8, or exceeds the accepted size, as the one with 1100000 letters does.
    const struct Case {
        int status;
        QByteArray body;
        QString message;
        bool retry;
    } cases[] = {
        {400, "{}", mailFailed, false},
        {413, "", mailFailed, false},
        {429, "", busy, true},
        {500, "{}", problem, true},
        {503, "", problem, true},
        // A redirect is not followed: the token would go along.
        {302, "", problem, true},
        {200, "null", unintelligible, false},
        {200, "[1, 2]", unintelligible, false},
        {200, R"({"kind": "order", )", unintelligible, false},
        {200, "{\"kind\": \"order\", \"summary\": \"Fla\xffnsch\"}", unintelligible, false},
        {200, "{\"kind\": \"order\", \"summary\": \"" + QByteArray(1100000, 'x') + "\"}",
         unintelligible, false},
    };
    for (const Case& c : cases) {
        // Emptied for each case so that the count of 1 below holds per case: the client neither
        // repeats a request by itself nor follows the redirect.
        server.received.clear();
        // Holds the case by reference, so the script is valid only within this round and is set
        // anew in the next.
        server.setScript([&c](const RecognitionTestServer::Request&) {
            return RecognitionTestServer::Answer{c.status, c.body};
        });
        const std::optional<Failure> failure = failureOf(recognizer().recognize(kMail, kToday));
        ASSERT_TRUE(failure.has_value()) << c.status;
        // Only the first 40 bytes are printed, or the oversized body would flood the output.
        EXPECT_EQ(failure->message, c.message) << c.status << " " << c.body.left(40).data();
        EXPECT_EQ(failure->retry, c.retry) << c.status;
        EXPECT_EQ(server.received.size(), 1);
        EXPECT_FALSE(failure->message.contains(kToken));
    }
}

TEST_F(RecognitionClientTest, AServiceThatTakesTooLongIsGivenUp) {
    server.setScript([](const RecognitionTestServer::Request&) {
        // The 2000 holds the answer back far beyond the 150 ms allowed below, so the limit strikes
        // first although the answer itself would be good.
        return RecognitionTestServer::Answer{200, R"({"kind": "order"})", 2000};
    });
    const std::optional<Failure> failure =
        failureOf(recognizer(std::chrono::milliseconds(150)).recognize(kMail, kToday));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(
        failure->message,
        QStringLiteral("Der Erkennungsdienst antwortet nicht. Es wird später erneut versucht."));
    EXPECT_TRUE(failure->retry);
}

TEST_F(RecognitionClientTest, AnUnreachableServiceIsNamedByItsHost) {
    // Listening on port 0 lets the system pick a free port. The port is read before closing, as a
    // closed server reports 0, and afterwards nobody listens there.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    const ServerRecognizer unreachable(
        http, serverUri(QStringLiteral("http://127.0.0.1:%1/dienst").arg(port)), kToken);
    const std::optional<Failure> failure = failureOf(unreachable.recognize(kMail, kToday));
    ASSERT_TRUE(failure.has_value());
    // The message names the host alone, without port and path.
    EXPECT_EQ(failure->message, QStringLiteral("Der Erkennungsdienst (127.0.0.1) ist nicht "
                                               "erreichbar. Es wird später erneut versucht."));
    EXPECT_TRUE(failure->retry);
}

TEST_F(RecognitionClientTest, NothingGoesOutOverPlainHttpToAnotherComputer) {
    // Three ways to fail before sending: plain http to another host, a scheme other than http even
    // on this computer, and text that is no address.
    for (const char* address : {"http://erkennung.example/api", "ftp://127.0.0.1/", "kein Ort"}) {
        const ServerRecognizer insecure(http, serverUri(QString::fromLatin1(address)), kToken);
        const std::optional<Failure> failure = failureOf(insecure.recognize(kMail, kToday));
        ASSERT_TRUE(failure.has_value()) << address;
        // Also marked for another attempt, since the mail is not at fault and the address can be
        // corrected.
        EXPECT_TRUE(failure->retry);
        EXPECT_FALSE(failure->message.contains(kToken));
    }
    EXPECT_TRUE(server.received.isEmpty());
}

} // namespace
} // namespace tervix
