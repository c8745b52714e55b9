/*
 * Lets a client speak real HTTP to a peer the test controls. The constructor listens and passes
 * each connection to serve(), which collects bytes until headers and body are complete, records
 * the request, gets an answer from the script or the default and writes it from a timer. All of
 * this happens in the event loop of the server's thread, so a test has to keep that loop running
 * while it waits. The script is looked up when a request is complete and can be changed between
 * requests.
 */
#pragma once

// A local stand-in for the order-recognition service: plain HTTP/1.1 on 127.0.0.1 with a free
// port. It records every request it receives and answers each with what the test scripts:
// a status and body (good JSON, bad JSON, bad UTF-8, any status), after a delay, or no answer
// at all. Without a script it answers every mail with an order of one part named after the
// subject.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

namespace tervix::testing {

class RecognitionTestServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray body;

        // Names are stored in lower case, so lowering the argument makes the lookup ignore case.
        // Of repeated headers the first one wins.
        std::optional<QByteArray> header(const QByteArray& name) const {
            for (const auto& [key, value] : headers) {
                if (key == name.toLower())
                    return value;
            }
            return std::nullopt;
        }
    };

    struct Answer {
        int status = 200;
        QByteArray body;
        // Counted from the moment the request has arrived in full.
        int delayMs = 0;
        bool silent = false; // never answers
    };

    using Script = std::function<Answer(const Request&)>;

    RecognitionTestServer() {
        // Port 0 lets the system pick a free port, which address() then reads back.
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection())
                serve(socket);
        });
    }

    // The address to configure, with a path of its own: "http://127.0.0.1:<port>/dienst".
    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1/dienst").arg(_server.serverPort());
    }

    void setScript(Script script) { _script = std::move(script); }

    // Filled before the script is called, so a script can already count the current request.
    QList<Request> received;

    // The name is pasted in as it stands and must already be valid inside a JSON string.
    static QByteArray orderFor(const QByteArray& partName) {
        return R"({"kind":"order","customer":null,"items":[{"partName":")" + partName +
               R"(","drawingNumber":null,"quantity":2,"material":null,"dueDate":null}],)"
               R"("attachmentQuantity":null,"attachmentDueDate":null,"summary":null})";
    }

private:
    void serve(QTcpSocket* socket) {
        // Shared with the handler below, so the bytes of one request survive from one readyRead to
        // the next.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
            // removes.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name == "content-length")
                    length = value.toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n". With end at 100 and a length of 20, the
            // request is complete at 124 bytes; until then the next readyRead parses it again from
            // the start.
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            received.append(request);
            const Answer answer = _script ? _script(request) : defaultAnswer(request);
            // The connection stays open without a reply, so the client has to give up by itself.
            if (answer.silent)
                return;
            // The client may hang up during the delay, and the socket is then deleted.
            const QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(answer.delayMs, socket, [guard, answer] {
                if (!guard)
                    return;
                guard->write("HTTP/1.1 " + QByteArray::number(answer.status) +
                             " Antwort\r\nContent-Type: application/json; charset=utf-8\r\n"
                             "Content-Length: " +
                             QByteArray::number(answer.body.size()) +
                             "\r\nConnection: close\r\n\r\n" + answer.body);
                // Closes after the bytes still waiting have been written.
                guard->disconnectFromHost();
            });
        });
    }

    static Answer defaultAnswer(const Request& request) {
        // The search text is 11 bytes long. In {"subject":"Welle"} it is found at 1, so the value
        // starts at 12 and ends before the next quote: Welle. An empty subject becomes "Teil".
        const qsizetype at = request.body.indexOf("\"subject\":\"");
        QByteArray subject = request.body.mid(at + 11);
        subject = subject.left(subject.indexOf('"'));
        return {200, orderFor(subject.isEmpty() ? QByteArray("Teil") : subject), 0, false};
    }

    QTcpServer _server;
    Script _script;
};

} // namespace tervix::testing
