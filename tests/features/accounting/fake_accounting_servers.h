#pragma once

// Two HTTP servers on loopback that play the Lexware Office public API and the sevdesk API as
// far as the hand-over uses them. They check method, path, the key where each service expects
// it, the JSON headers and the body; keep the contacts and invoices created; record every
// request as it came over the wire; and can be told to fail the next requests in the ways a
// real service or network fails.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

class QTcpSocket;

namespace tervix::testing {

struct RecordedRequest {
    QByteArray method;
    // Path and query exactly as sent.
    QByteArray target;
    // Header lines in the order sent (names as written).
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive); none when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The names of the headers, lower-cased, in the order sent.
    QList<QByteArray> headerNames() const;
};

// What the server does instead of its normal answer.
struct Fault {
    enum Kind {
        status,     // answers with the status and body below
        slow,       // answers normally after delayMs
        brokenBody, // 200 with JSON cut off in the middle
        drop,       // reads the request, then closes the connection without a word
        hugeBody,   // 200 announcing more than the client accepts
        redirect,   // 302 to "/umgezogen" on this server
        emptyOk,    // 200 without a body
    };
    Kind kind = status;
    int statusCode = 500;
    QByteArray body;
    int delayMs = 0;
    // Only requests whose path (without query) ends with this text; empty matches all.
    QByteArray pathSuffix;
    // How many matching requests in a row get it.
    int times = 1;
};

class FakeAccountingServer : public QObject {
    Q_OBJECT
public:
    // prefix: the API path ("/v1/" or "/api/v1/"); authorization: the exact header value the
    // service accepts.
    FakeAccountingServer(QByteArray prefix, QByteArray authorization);
    ~FakeAccountingServer() override;

    // "http://127.0.0.1:<port><prefix>"
    QString baseUrl() const;
    quint16 port() const { return _server.serverPort(); }

    // The next matching request (each fault once, in the order added) gets the fault.
    void failNext(Fault fault) { _faults.append(std::move(fault)); }
    void clearFaults() { _faults.clear(); }

    QList<RecordedRequest> requests;

protected:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    // The service's own handling of a well-formed, authorised request; path without prefix.
    virtual Answer handle(const RecordedRequest& request, const QByteArray& path,
                          const QByteArray& query) = 0;
    static Answer json(int status, const nlohmann::ordered_json& value);
    static Answer problem(int status, const QByteArray& message);
    // The query value of a name, percent-decoded; none when absent.
    static std::optional<QString> queryValue(const QByteArray& query, const QByteArray& name);
    // The body as a JSON object, or none when it is not one.
    static std::optional<nlohmann::ordered_json> jsonObject(const QByteArray& body);

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const RecordedRequest& request);
    static void write(QTcpSocket* socket, int status, const QByteArray& body,
                      const QList<QByteArray>& extraHeaders = {});

    QTcpServer _server;
    QByteArray _prefix;
    QByteArray _authorization;
    QList<Fault> _faults;
    QHash<QTcpSocket*, QByteArray> _buffers;
};

// The Lexware Office public API: GET profile, GET/POST contacts, POST invoices. The key is a
// bearer token.
class FakeLexwareOffice : public FakeAccountingServer {
public:
    explicit FakeLexwareOffice(const QByteArray& key = QByteArrayLiteral("lx-schluessel-4711"));

    // A known contact: a company name, or a person with first and last name (absent ones none).
    void addCompany(const QString& id, const QString& name);
    void addPerson(const QString& id, const std::optional<QString>& firstName,
                   const std::optional<QString>& lastName);

    QList<nlohmann::ordered_json> contacts;
    QList<nlohmann::ordered_json> invoices;

protected:
    Answer handle(const RecordedRequest& request, const QByteArray& path,
                  const QByteArray& query) override;
};

// The sevdesk API: GET SevUser, GET/POST Contact, POST Invoice/Factory/saveInvoice. The key is
// the whole Authorization value.
class FakeSevdesk : public FakeAccountingServer {
public:
    explicit FakeSevdesk(const QByteArray& key = QByteArrayLiteral("sd-token-0815"));

    void addContact(const QString& id, const QString& name);

    // The users of the account ("objects" of SevUser); one by default.
    nlohmann::ordered_json users;
    // Leave "objects" out of the Contact search answer.
    bool searchWithoutObjects = false;
    QList<nlohmann::ordered_json> contacts;
    QList<nlohmann::ordered_json> invoices;

protected:
    Answer handle(const RecordedRequest& request, const QByteArray& path,
                  const QByteArray& query) override;
};

} // namespace tervix::testing
