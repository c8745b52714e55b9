/*
 * Speaks just enough HTTP/1.1 over Qt sockets for tests to talk to two accounting services. Bytes
 * gather in one buffer per connection; whole requests are cut off its front, recorded, and
 * answered by a queued fault, a common header check or the subclass's handler. The handlers
 * validate posted JSON and keep what they accept in public lists, so a contact must be added or
 * posted before an invoice can refer to it. Connections and reads are driven by Qt signals, so the
 * server's thread needs a running event loop.
 */
#include "fake_accounting_servers.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace tervix::testing {

using Json = nlohmann::ordered_json;

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 406:
        return "Not Acceptable";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Any other code a test sets in a fault still gets a non-empty phrase, which keeps the
        // status line in its usual three-part form.
        return "Status";
    }
}

// A missing value and one of another type both give an empty text, so callers need a single
// isEmpty() test for either.
QString text(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Ids compare as text: the service writes them as texts, but takes numbers as well.
std::string idText(const Json& value) {
    // The number 77101 dumps to the same characters that the text "77101" holds, so both forms
    // compare equal.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Proves that "id" exists, which lets callers subscript it afterwards. The object test comes first
// because value() throws on anything else.
bool isReference(const Json& value, const char* objectName) {
    return value.is_object() && value.contains("id") && value.value("objectName", "") == objectName;
}

} // namespace

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& header : headers)
        names.append(header.first.toLower());
    return names;
}

FakeAccountingServer::FakeAccountingServer(QByteArray prefix, QByteArray authorization)
    : _prefix(std::move(prefix)), _authorization(std::move(authorization)) {
    // Port 0 lets the system pick a free port, so several servers can run side by side; port() and
    // baseUrl() report the choice.
    connect(&_server, &QTcpServer::newConnection, this, &FakeAccountingServer::accept);
    _server.listen(QHostAddress::LocalHost, 0);
}

// The sockets are children of _server, which is destroyed after _buffers because members go in
// reverse order. A socket closing that late would run the disconnected handler on a destroyed
// hash, so the connections to this object are cut first.
FakeAccountingServer::~FakeAccountingServer() {
    for (QTcpSocket* socket : _buffers.keys())
        socket->disconnect(this);
}

QString FakeAccountingServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(QString::fromLatin1(_prefix));
}

void FakeAccountingServer::accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is drained
    // until it returns null.
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        _buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // A missing entry is also how readFrom learns that the connection ended while it was
            // answering.
            _buffers.remove(socket);
            // The socket is still emitting its signal here, so deletion has to wait for the event
            // loop.
            socket->deleteLater();
        });
    }
}

// Called for each arriving chunk, which may hold part of a request or several. An incomplete
// request stays in the buffer untouched and is parsed again from its start when more bytes come.
void FakeAccountingServer::readFrom(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    // Every complete request in the buffer, one after another (the client keeps connections).
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        RecordedRequest request;
        // Expects method, target and version, as in "GET /v1/profile HTTP/1.1"; any other number
        // of parts closes the connection without an answer.
        const QList<QByteArray> start = lines.front().trimmed().split(' ');
        if (start.size() != 3)
            return socket->abort();
        request.method = start[0];
        request.target = start[1];
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Splitting at '\n' leaves a '\r' on each line but the last, whose '\r' belongs to the
            // blank-line marker cut off above.
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Rejects a line without a colon (-1) as well as one with an empty name (0).
            if (colon <= 0)
                return socket->abort();
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        // Without this header the length stays 0, so a GET is complete as soon as its headers are.
        if (const auto value = request.header("Content-Length"))
            length = value->toLongLong();
        // The 4 is the blank-line marker. With end at 100 and a body of 20 bytes, the request is
        // complete at 124 bytes.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        // Must happen before the answer, so that the next request, if already received, starts at
        // position 0.
        buffer.remove(0, end + 4 + length);
        // Recorded before any check, so requests that are refused or hit by a fault are listed
        // too. A delayed one is listed once, since the delay repeats only respond().
        requests.append(request);
        respond(socket, request);
        // The answer may have closed the connection and removed its entry, which leaves the buffer
        // reference dangling; the loop must not touch it again.
        if (!_buffers.contains(socket))
            return;
    }
}

// Content-Length tells the client where the body ends, so the connection can stay open for its
// next request. Extra headers are passed without a line end.
void FakeAccountingServer::write(QTcpSocket* socket, int status, const QByteArray& body,
                                 const QList<QByteArray>& extraHeaders) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n";
    for (const QByteArray& header : extraHeaders)
        head += header + "\r\n";
    socket->write(head + "\r\n" + body);
}

// Faults come before all checks, so they hit requests with a wrong key or path as well. At most
// one fault is used per pass, because each kind returns.
void FakeAccountingServer::respond(QTcpSocket* socket, const RecordedRequest& request) {
    const qsizetype mark = request.target.indexOf('?');
    const QByteArray fullPath = mark < 0 ? request.target : request.target.left(mark);
    const QByteArray query = mark < 0 ? QByteArray() : request.target.mid(mark + 1);

    for (qsizetype i = 0; i < _faults.size(); ++i) {
        // A copy, because the entry may be removed from the list before its fields are used.
        const Fault fault = _faults[i];
        if (!fullPath.endsWith(fault.pathSuffix))
            continue;
        // With times = 2 the first match leaves 1 and keeps the entry, the second reaches 0 and
        // removes it.
        if (--_faults[i].times <= 0)
            _faults.removeAt(i);
        switch (fault.kind) {
        case Fault::status:
            return write(socket, fault.statusCode, fault.body);
        case Fault::brokenBody:
            // The Content-Length fits the bytes sent, so the HTTP exchange succeeds and only the
            // JSON parser fails.
            return write(socket, 200, QByteArrayLiteral("{\"id\": \"3f1c2b7e-, \"objects\": ["));
        case Fault::drop:
            _buffers.remove(socket);
            socket->abort();
            socket->deleteLater();
            return;
        case Fault::hugeBody:
            // Only the start of the body follows and the connection stays open, so the client has
            // to give up by itself, by the announced size or a timeout.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          "50000000\r\n\r\n{\"content\": [");
            return;
        case Fault::redirect:
            // The target lies outside both API prefixes, so a client that follows it leaves a
            // second entry in requests.
            return write(
                socket, 302, {},
                {"Location: http://127.0.0.1:" + QByteArray::number(port()) + "/umgezogen"});
        case Fault::emptyOk:
            return write(socket, 200, {});
        case Fault::slow: {
            // The client may hang up during the delay and the socket be deleted; the guard is then
            // null and nothing is sent. The request is captured by copy because the caller's
            // object is gone by then.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(fault.delayMs, this, [this, guard, request] {
                // Runs through the fault list again, so a status fault queued behind this one can
                // turn the late answer into an error.
                if (guard)
                    respond(guard, request);
            });
            return;
        }
        }
    }

    Answer answer;
    // The first failed check decides: a wrong key on an unknown path gives 401, not 404. Values
    // must match exactly, so "application/json; charset=utf-8" is refused, and an absent header
    // counts as a mismatch.
    if (request.header("Authorization") != _authorization)
        answer = problem(401, "Unauthorized");
    else if (request.header("Accept") != QByteArrayLiteral("application/json"))
        answer = problem(406, "Not Acceptable");
    else if (request.method == "POST" &&
             request.header("Content-Type") != QByteArrayLiteral("application/json"))
        answer = problem(415, "Unsupported Media Type");
    else if (!fullPath.startsWith(_prefix))
        answer = problem(404, "Not Found");
    else
        answer = handle(request, fullPath.mid(_prefix.size()), query);
    write(socket, answer.status, answer.body);
}

FakeAccountingServer::Answer FakeAccountingServer::json(int status, const Json& value) {
    const std::string text = value.dump();
    return {status, QByteArray(text.data(), qsizetype(text.size()))};
}

FakeAccountingServer::Answer FakeAccountingServer::problem(int status, const QByteArray& message) {
    return json(status, Json{{"status", status}, {"message", message.toStdString()}});
}

// The first pair with that name wins, and a name without '=' is ignored. "name=M%C3%BCller" gives
// "Müller", while a plus sign stays a plus.
std::optional<QString> FakeAccountingServer::queryValue(const QByteArray& query,
                                                        const QByteArray& name) {
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0 && pair.left(equals) == name)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
    }
    return std::nullopt;
}

std::optional<Json> FakeAccountingServer::jsonObject(const QByteArray& body) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    Json value = Json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// Lexware Office

FakeLexwareOffice::FakeLexwareOffice(const QByteArray& key)
    : FakeAccountingServer(QByteArrayLiteral("/v1/"), QByteArrayLiteral("Bearer ") + key) {}

void FakeLexwareOffice::addCompany(const QString& id, const QString& name) {
    contacts.append(Json{{"id", id.toStdString()},
                         {"version", 1},
                         {"roles", {{"customer", {{"number", 10000 + contacts.size()}}}}},
                         {"company", {{"name", name.toStdString()}}}});
}

void FakeLexwareOffice::addPerson(const QString& id, const std::optional<QString>& firstName,
                                  const std::optional<QString>& lastName) {
    Json person = Json::object();
    person["salutation"] = "Herr";
    // An absent name leaves its key out altogether instead of storing null or an empty text.
    if (firstName)
        person["firstName"] = firstName->toStdString();
    if (lastName)
        person["lastName"] = lastName->toStdString();
    contacts.append(Json{{"id", id.toStdString()},
                         {"version", 1},
                         {"roles", {{"customer", Json::object()}}},
                         {"person", person}});
}

FakeAccountingServer::Answer FakeLexwareOffice::handle(const RecordedRequest& request,
                                                       const QByteArray& path,
                                                       const QByteArray& query) {
    if (request.method == "GET" && path == "profile" && query.isEmpty())
        return json(200, Json{{"organizationId", "9f1b0a52-0000-4000-8000-000000000001"},
                              {"companyName", "Fräserei Probe GmbH"},
                              {"taxType", "net"}});

    if (request.method == "GET" && path == "contacts") {
        const std::optional<QString> name = queryValue(query, "name");
        // The length is counted after decoding, so "M%C3%BCl" passes with 3 characters. The search
        // must also ask for customer=true.
        if (!name || queryValue(query, "customer") != QStringLiteral("true") || name->size() < 3)
            return problem(400, "name must have at least 3 characters");
        Json content = Json::array();
        for (const Json& contact : contacts) {
            QString names;
            if (contact.contains("company"))
                names = text(contact["company"].value("name", Json()));
            // Joins both names with a space, so a search for "Anna Muster" finds a person across
            // the two fields.
            if (contact.contains("person"))
                names += u' ' + text(contact["person"].value("firstName", Json())) + u' ' +
                         text(contact["person"].value("lastName", Json()));
            if (names.contains(*name, Qt::CaseInsensitive))
                content.push_back(contact);
        }
        // All matches go into a single page, however many there are; the page size of 25 limits
        // nothing.
        return json(200, Json{{"content", content},
                              {"first", true},
                              {"last", true},
                              {"totalPages", 1},
                              {"totalElements", content.size()},
                              {"numberOfElements", content.size()},
                              {"size", 25},
                              {"number", 0}});
    }

    if (request.method == "POST" && path == "contacts" && query.isEmpty()) {
        const std::optional<Json> body = jsonObject(request.body);
        // The version must be the number 0. Only companies can be created this way; persons come
        // in through addPerson. The contains() tests stand before the subscripts because a const
        // Json must not be subscripted with a missing key.
        if (!body || body->value("version", Json()) != Json(0) || !body->contains("roles") ||
            !(*body)["roles"].value("customer", Json()).is_object() || !body->contains("company") ||
            text((*body)["company"].value("name", Json())).isEmpty())
            return problem(400, "invalid contact");
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Keeps the posted body with the id added, so a test can inspect what was sent, and later
        // searches and invoices find the contact.
        Json stored = *body;
        stored["id"] = id.toStdString();
        contacts.append(stored);
        return json(200,
                    Json{{"id", id.toStdString()},
                         {"resourceUri", "https://api.example/v1/contacts/" + id.toStdString()},
                         {"createdDate", "2025-03-05T10:00:00.000+01:00"},
                         {"updatedDate", "2025-03-05T10:00:00.000+01:00"},
                         {"version", 1}});
    }

    if (request.method == "POST" && path == "invoices" && query.isEmpty()) {
        const std::optional<Json> body = jsonObject(request.body);
        bool valid = body && (*body)["voucherDate"].is_string() && (*body)["address"].is_object() &&
                     (*body)["lineItems"].is_array() && !(*body)["lineItems"].empty() &&
                     (*body)["totalPrice"].value("currency", "") == "EUR" &&
                     (*body)["taxConditions"].is_object() &&
                     (*body)["shippingConditions"].is_object();
        bool knownContact = false;
        if (valid) {
            // Compared as JSON values, so a number never matches an id stored as text.
            const Json contactId = (*body)["address"].value("contactId", Json());
            for (const Json& contact : contacts)
                knownContact |= contact["id"] == contactId;
            // One bad item spoils the whole invoice, since valid can only go from true to false
            // here.
            for (const Json& item : (*body)["lineItems"]) {
                valid &= item.value("type", "") == "custom" && item["name"].is_string() &&
                         item["quantity"].is_number() && item["unitName"].is_string() &&
                         item["unitPrice"].value("currency", "") == "EUR" &&
                         item["unitPrice"]["netAmount"].is_number() &&
                         item["unitPrice"]["taxRatePercentage"].is_number();
            }
        }
        if (!valid || !knownContact)
            return problem(400, "invalid invoice");
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Json stored = *body;
        stored["id"] = id.toStdString();
        invoices.append(stored);
        return json(200,
                    Json{{"id", id.toStdString()},
                         {"resourceUri", "https://api.example/v1/invoices/" + id.toStdString()},
                         {"version", 1}});
    }
    // A known path with the wrong method, or with a query where none is allowed, ends here too.
    return problem(404, "Not Found");
}

// sevdesk

FakeSevdesk::FakeSevdesk(const QByteArray& key)
    : FakeAccountingServer(QByteArrayLiteral("/api/v1/"), key) {
    users = Json::array({Json{{"id", "77101"}, {"objectName", "SevUser"}, {"username", "buero"}}});
}

void FakeSevdesk::addContact(const QString& id, const QString& name) {
    contacts.append(Json{{"id", id.toStdString()},
                         {"objectName", "Contact"},
                         {"name", name.toStdString()},
                         {"category", {{"id", "3"}, {"objectName", "Category"}}}});
}

FakeAccountingServer::Answer FakeSevdesk::handle(const RecordedRequest& request,
                                                 const QByteArray& path, const QByteArray& query) {
    if (request.method == "GET" && path == "SevUser" && query.isEmpty())
        return json(200, Json{{"objects", users}});

    if (request.method == "GET" && path == "Contact") {
        const std::optional<QString> name = queryValue(query, "name");
        // Both parameters are required, but an empty name is accepted and matches every contact,
        // as each text contains the empty one.
        if (!name || queryValue(query, "depth") != QStringLiteral("1"))
            return problem(400, "name and depth expected");
        if (searchWithoutObjects)
            return json(200, Json::object());
        Json found = Json::array();
        for (const Json& contact : contacts) {
            if (text(contact["name"]).contains(*name, Qt::CaseInsensitive))
                found.push_back(contact);
        }
        return json(200, Json{{"objects", found}});
    }

    if (request.method == "POST" && path == "Contact" && query.isEmpty()) {
        const std::optional<Json> body = jsonObject(request.body);
        // The category must carry the number 3, not the text "3", and no further keys. Ordered
        // JSON objects also compare by key order, so "id" has to come first.
        if (!body || text(body->value("name", Json())).isEmpty() ||
            body->value("category", Json()) != Json{{"id", 3}, {"objectName", "Category"}})
            return problem(400, "invalid contact");
        // Counts on from the list size: 5001 in an empty list, 5002 after one contact. Removing
        // entries in a test can make an id repeat.
        const std::string id = std::to_string(5001 + contacts.size());
        // Takes only the name from the body and appends the new contact last, which is why back()
        // below is the one just created.
        addContact(QString::fromStdString(id), text((*body)["name"]));
        return json(201, Json{{"objects", contacts.back()}});
    }

    if (request.method == "POST" && path == "Invoice/Factory/saveInvoice" && query.isEmpty()) {
        const std::optional<Json> body = jsonObject(request.body);
        bool valid = body && (*body)["invoice"].is_object() &&
                     (*body)["invoicePosSave"].is_array() && !(*body)["invoicePosSave"].empty();
        if (valid) {
            const Json& invoice = (*body)["invoice"];
            // The status must be the number 100; the text "100" does not equal it.
            valid = invoice.value("objectName", "") == "Invoice" &&
                    isReference(invoice["contact"], "Contact") &&
                    isReference(invoice["contactPerson"], "SevUser") &&
                    invoice.value("status", Json()) == Json(100) &&
                    invoice.value("invoiceType", "") == "RE";
            bool knownContact = false;
            for (const Json& contact : contacts)
                knownContact |= valid && idText(contact["id"]) == idText(invoice["contact"]["id"]);
            bool knownUser = false;
            for (const Json& user : users)
                knownUser |= valid && idText(user["id"]) == idText(invoice["contactPerson"]["id"]);
            valid &= knownContact && knownUser;
            for (const Json& position : (*body)["invoicePosSave"])
                valid &= isReference(position, "InvoicePos") && position["quantity"].is_number() &&
                         position["price"].is_number() && position["name"].is_string();
        }
        if (!valid)
            return problem(400, "invalid invoice");
        const std::string id = std::to_string(9001 + invoices.size());
        Json stored = *body;
        // The id goes inside "invoice", next to the posted fields; the positions are kept as sent.
        stored["invoice"]["id"] = id;
        invoices.append(stored);
        // Here "objects" is a single object, not a list as in the contact answers, and the
        // positions are not echoed.
        return json(201, Json{{"objects",
                               {{"invoice", {{"id", id}, {"objectName", "Invoice"}}},
                                {"invoicePos", Json::array()}}}});
    }
    return problem(404, "Not Found");
}

} // namespace tervix::testing
