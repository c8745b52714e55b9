/*
 * Runs one IMAP connection over TLS, with one command at a time. Bytes from the socket go into the
 * reader, and each complete response is judged by the current phase and the pending command;
 * results and errors reach the caller through promises. The phase moves from idle through
 * connecting and greeting to ready and ends at closed, never back to idle, so a client object
 * serves a single connection. Whatever breaks the connection while a caller waits ends in fail(),
 * which closes the socket and settles the open promise.
 */
#include "features/mail/data/imap_client.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace tervix {

namespace {

// Quoting carries printable ASCII except the quote and the backslash; anything else goes as a
// literal, which carries any byte.
bool quotable(QByteArrayView text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '"' || c == '\\')
            return false;
    }
    // Empty text gets here as well and is sent as a pair of quotes. Line ends never do, so a
    // quoted text cannot break the command line.
    return true;
}

// The fill has to come first, because clear() merely lets go of the buffer and leaves its bytes as
// they were.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        bytes.fill('\0');
    bytes.clear();
}

// What the server said, fit to be shown: one line of at most 200 characters.
QString serverText(const QString& text) {
    QString line = text;
    // Control characters become spaces and simplified() then merges the runs: "a\r\n\tb" ends up
    // as "a b".
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    line = line.simplified();
    if (line.size() > 200) {
        qsizetype cut = 200;
        // A character outside the basic plane takes two units. If the 200th unit is the first half
        // of one, the cut moves to 199 so that no half character remains.
        if (line[cut - 1].isHighSurrogate())
            --cut;
        line = line.left(cut) + QStringLiteral(" …");
    }
    return line;
}

// Ends a promise that has been started: whoever waits on its future gets the ImapError thrown. The
// finish is needed too, since an exception alone does not complete the future.
template <typename T>
void failPromise(const std::shared_ptr<QPromise<T>>& promise, const ImapError& error) {
    promise->setException(std::make_exception_ptr(error));
    promise->finish();
}

} // namespace

ImapCommand::~ImapCommand() {
    for (Part& part : _parts) {
        if (part.secret)
            wipe(part.text);
    }
}

// The text goes out as it stands, neither quoted nor checked, so it must already be valid command
// syntax. Free values belong in string().
ImapCommand& ImapCommand::atom(QByteArrayView text) {
    _parts.append(Part{text.toByteArray(), false, false});
    return *this;
}

// Chooses the form by content: bob goes as "bob" in quotes, while a value containing a quote or a
// non-ASCII byte becomes a literal, which execute() announces by its length.
ImapCommand& ImapCommand::string(QByteArrayView text) {
    if (quotable(text))
        _parts.append(Part{QByteArray("\"") + text.toByteArray() + '"', false, false});
    else
        _parts.append(Part{text.toByteArray(), true, false});
    return *this;
}

ImapCommand& ImapCommand::secret(QByteArrayView text) {
    string(text);
    // Marks the part that string() has just appended, so that execute() carries the mark over to
    // the chunk holding it.
    _parts.last().secret = true;
    return *this;
}

// The reader is built from _options, not from the moved parameter, so _options must be declared
// before _reader. Two timers run side by side: _timer may be restarted by incoming data, _deadline
// is not.
ImapClient::ImapClient(ImapOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _reader(_options.reader) {
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &ImapClient::onTimeout);
    _deadline = new QTimer(this);
    _deadline->setSingleShot(true);
    connect(_deadline, &QTimer::timeout, this, &ImapClient::onDeadline);
}

ImapClient::~ImapClient() {
    if (_socket) {
        // Signals are cut off first, so that abort() cannot call slots of an object being
        // destroyed. The promises still open are failed afterwards, so no caller is left waiting.
        _socket->disconnect(this);
        _socket->abort();
    }
    const ImapError closed(ImapError::Kind::socket,
                           QStringLiteral("Die Verbindung wurde geschlossen."));
    if (auto connecting = std::move(_connecting))
        failPromise(connecting, closed);
    if (auto pending = std::move(_pending))
        failPromise(pending->promise, closed);
}

// An open socket is not enough: the phase becomes ready only after the server's greeting has been
// accepted.
bool ImapClient::isConnected() const {
    return _phase == Phase::ready && _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

// The future completes with the greeting, not with the TLS handshake. A call in any phase but idle
// fails its own future and leaves the existing connection alone.
QFuture<void> ImapClient::connectToServer(const QString& host, quint16 port) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (_phase != Phase::idle) {
        failPromise(promise, ImapError(ImapError::Kind::socket,
                                       QStringLiteral("Die Verbindung ist schon geöffnet.")));
        return future;
    }
    _connecting = promise;
    _phase = Phase::connecting;

    _socket = new QSslSocket(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Given CAs replace the system's (and stop its CAs from being loaded on demand).
    if (!_options.caCertificates.isEmpty())
        config.setCaCertificates(_options.caCertificates);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    _socket->setSslConfiguration(config);
    _socket->setPeerVerifyName(host);

    // The handshake has its own time limit; once it is done, the timer starts afresh for the
    // greeting.
    connect(_socket, &QSslSocket::encrypted, this, [this] {
        if (_phase != Phase::connecting)
            return;
        _phase = Phase::greeting;
        startTimer(_options.limits.greeting);
    });
    // The errors are only noted. As ignoreSslErrors() is not called, the handshake fails, and
    // socketError() uses the flag to report the failure as one of TLS.
    connect(_socket, &QSslSocket::sslErrors, this, [this] { _tlsFailed = true; });
    connect(_socket, &QSslSocket::readyRead, this, &ImapClient::onReadyRead);
    connect(_socket, &QSslSocket::errorOccurred, this, &ImapClient::onSocketError);
    connect(_socket, &QSslSocket::disconnected, this, &ImapClient::onDisconnected);

    // Handlers and timer are in place before the connection starts, so that an early failure finds
    // them.
    startTimer(_options.limits.connect);
    _socket->connectToHostEncrypted(host, port);
    return future;
}

// Sends a command and returns the future of its reply. With idleLimit, the limit counts from the
// last data received, otherwise from the start of the command; total, if given, bounds the whole
// command however steadily data arrives. A second call while a command is running fails only its
// own future.
QFuture<ImapReply> ImapClient::execute(const ImapCommand& command, std::chrono::milliseconds limit,
                                       bool idleLimit,
                                       std::optional<std::chrono::milliseconds> total) {
    auto promise = std::make_shared<QPromise<ImapReply>>();
    promise->start();
    QFuture<ImapReply> future = promise->future();
    if (!isConnected() || _pending) {
        failPromise(promise, ImapError(ImapError::Kind::socket,
                                       _pending ? QStringLiteral("Es läuft schon ein Befehl.")
                                                : QStringLiteral("Die Verbindung ist getrennt.")));
        return future;
    }

    auto pending = std::make_unique<Pending>();
    pending->tag = QByteArray("A") + QByteArray::number(_nextTag++);
    pending->limit = limit;
    pending->idleLimit = idleLimit;
    pending->promise = promise;
    QByteArray text = pending->tag;
    bool secretText = false;
    // Cuts the command at its literals, since the server must agree before each one is sent. With
    // the tag A1, the atom LOGIN, the string bob and a secret p"w, the chunks are: A1 LOGIN "bob"
    // {3} with a line end, then p"w, then the closing line end. Texts and literals thus alternate,
    // beginning and ending with a text.
    for (const ImapCommand::Part& part : command._parts) {
        text.append(' ');
        if (!part.literal) {
            text.append(part.text);
            // One quoted secret makes the whole text chunk around it secret.
            secretText = secretText || part.secret;
            continue;
        }
        text.append('{').append(QByteArray::number(part.text.size())).append("}\r\n");
        pending->chunks.append(text);
        pending->secretChunks.append(secretText);
        pending->chunks.append(part.text);
        pending->secretChunks.append(part.secret);
        text.clear();
        secretText = false;
    }
    text.append("\r\n");
    pending->chunks.append(text);
    pending->secretChunks.append(secretText);

    // Must be set before sending, because sendNextChunk() works on _pending.
    _pending = std::move(pending);
    startTimer(limit);
    if (total)
        _deadline->start(*total);
    sendNextChunk();
    return future;
}

// Needs a pending command with next at its first unsent chunk. With three chunks, the first call
// sends chunk 0 and the call after the continuation sends 1 and 2. A chunk is emptied as soon as
// it has been handed to the socket.
void ImapClient::sendNextChunk() {
    Pending& p = *_pending;
    // A text chunk; after a continuation request, a literal and the text that follows it.
    const qsizetype count = p.next == 0 ? 1 : 2;
    for (qsizetype i = 0; i < count && p.next < p.chunks.size(); ++i, ++p.next) {
        _socket->write(p.chunks[p.next]);
        if (p.secretChunks[p.next])
            wipe(p.chunks[p.next]);
        else
            p.chunks[p.next].clear();
    }
    _socket->flush();
}

// Closes the socket without sending any IMAP command. The phase is closed from here on, so
// responses that still arrive are no longer handled; a command still pending is failed by
// onDisconnected().
QFuture<void> ImapClient::disconnectFromServer(std::chrono::milliseconds limit) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (!_socket || _socket->state() == QAbstractSocket::UnconnectedState) {
        _phase = Phase::closed;
        promise->finish();
        return future;
    }
    _phase = Phase::closed;
    // The signal, the time limit and the check at the end can each get to finish, in any order;
    // the shared flag lets only the first complete the promise.
    auto done = std::make_shared<bool>(false);
    const auto finish = [promise, done] {
        if (*done)
            return;
        *done = true;
        promise->finish();
    };
    connect(_socket, &QSslSocket::disconnected, this, finish);
    QTimer::singleShot(limit, this, [this, finish] {
        if (_socket)
            _socket->abort();
        finish();
    });
    _socket->disconnectFromHost();
    if (_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
    return future;
}

void ImapClient::abort() {
    fail(ImapError(ImapError::Kind::socket, QStringLiteral("Die Verbindung wurde getrennt.")));
}

void ImapClient::startTimer(std::chrono::milliseconds limit) {
    _timer->start(limit);
}

void ImapClient::onReadyRead() {
    if (!_socket)
        return;
    const QByteArray data = _socket->readAll();
    // Any bytes count as a sign of life, even part of a response.
    if (_pending && _pending->idleLimit)
        _timer->start(_pending->limit);
    try {
        _reader.feed(data);
    } catch (const ImapProtocolError& e) {
        fail(ImapError(ImapError::Kind::protocol, e.message()));
        return;
    }
    // Settling a promise can run a caller's continuation, which may delete this client. The
    // pointer is therefore tested before members are touched again, and the phase is tested
    // because handle() may have closed the connection.
    QPointer<ImapClient> self(this);
    while (self && _phase != Phase::closed && _reader.hasResponse()) {
        try {
            handle(_reader.takeResponse());
        } catch (const ImapProtocolError& e) {
            if (self)
                fail(ImapError(ImapError::Kind::protocol, e.message()));
            return;
        }
    }
    // The response still coming counts as well: a command stops gathering the moment it passes
    // its bound, not once the response is complete.
    if (self && _pending &&
        _pending->gatheredBytes + _reader.partialBytes() > _options.command.maxBytes)
        fail(ImapError(ImapError::Kind::protocol,
                       QStringLiteral("Das Postfach hat eine ungültige Antwort geschickt.")));
}

// Takes one complete response. Protocol errors are thrown to onReadyRead(), which turns them into
// fail() and so ends the connection.
void ImapClient::handle(ImapResponse response) {
    if (_phase == Phase::greeting) {
        const std::optional<ImapStatus> status = parseImapStatus(response);
        if (response.kind != ImapResponse::Kind::untagged || !status)
            throw ImapProtocolError(
                QStringLiteral("Das Postfach hat eine ungültige Antwort geschickt."));
        // Any status other than BYE opens the connection.
        if (status->status == "BYE") {
            fail(ImapError(ImapError::Kind::socket,
                           QStringLiteral("Der Server lehnt die Verbindung ab: ") +
                               serverText(status->text)));
            return;
        }
        // Everything is up to date before the promise finishes, since its continuation may call
        // execute() at once; no member is used after that.
        _timer->stop();
        _phase = Phase::ready;
        auto connecting = std::move(_connecting);
        connecting->finish();
        return;
    }
    if (!_pending) {
        // Unasked news between commands; only a farewell matters.
        if (const auto status = parseImapStatus(response); status && status->status == "BYE")
            _byeText = serverText(status->text);
        return;
    }
    switch (response.kind) {
    case ImapResponse::Kind::continuation:
        // A continuation request with nothing left to send is ignored.
        if (_pending->next < _pending->chunks.size())
            sendNextChunk();
        return;
    case ImapResponse::Kind::untagged: {
        if (const auto status = parseImapStatus(response); status && status->status == "BYE")
            _byeText = serverText(status->text);
        // Checked before the response is kept: what one command gathers stays bounded.
        Pending& p = *_pending;
        // Counts first and compares afterwards: with maxResponses at 100, the 101st response ends
        // the connection.
        p.gatheredBytes += response.heldBytes();
        if (++p.gatheredResponses > _options.command.maxResponses ||
            p.gatheredBytes > _options.command.maxBytes)
            throw ImapProtocolError(
                QStringLiteral("Das Postfach hat eine ungültige Antwort geschickt."));
        p.reply.untagged.append(std::move(response));
        return;
    }
    case ImapResponse::Kind::tagged:
        break;
    }
    // Only one command runs at a time, so a tagged response can belong to no other.
    if (response.tag != _pending->tag)
        throw ImapProtocolError(
            QStringLiteral("Das Postfach hat eine ungültige Antwort geschickt."));
    const std::optional<ImapStatus> status = parseImapStatus(response);
    if (!status)
        throw ImapProtocolError(
            QStringLiteral("Das Postfach hat eine ungültige Antwort geschickt."));
    // The command is taken out before its promise is settled, so that a continuation can start the
    // next one straight away.
    _timer->stop();
    _deadline->stop();
    std::unique_ptr<Pending> pending = std::move(_pending);
    if (status->status == "OK") {
        pending->reply.status = *status;
        pending->promise->addResult(std::move(pending->reply));
        pending->promise->finish();
        return;
    }
    // A refusal concerns this command alone. Unlike fail(), it leaves the connection ready for the
    // next.
    failPromise(pending->promise, ImapError(ImapError::Kind::refused, serverText(status->text)));
}

// With no caller waiting there is nobody to tell; onDisconnected() then records the end of the
// connection. Otherwise the error is read before fail() aborts the socket.
void ImapClient::onSocketError() {
    if (!_connecting && !_pending)
        return;
    fail(socketError());
}

// A farewell kept by handle() explains the end to the waiting caller. An idle connection just
// becomes closed, and the next execute() reports it as disconnected.
void ImapClient::onDisconnected() {
    if (!_connecting && !_pending) {
        _phase = Phase::closed;
        return;
    }
    fail(ImapError(ImapError::Kind::socket,
                   _byeText.isEmpty()
                       ? QStringLiteral("Der Server hat die Verbindung beendet.")
                       : QStringLiteral("Der Server hat die Verbindung beendet: ") + _byeText));
}

void ImapClient::onTimeout() {
    if (!_connecting && !_pending)
        return;
    // Whole seconds, at least one: a limit of 500 ms is reported as 1 s.
    const qint64 seconds =
        std::chrono::duration_cast<std::chrono::seconds>(_timer->intervalAsDuration()).count();
    fail(ImapError(
        ImapError::Kind::timeout,
        QStringLiteral("keine Antwort innerhalb von %1 s").arg(std::max<qint64>(seconds, 1))));
}

// Fires even while data keeps flowing, because onReadyRead() restarts only the other timer.
void ImapClient::onDeadline() {
    if (!_pending)
        return;
    const qint64 seconds =
        std::chrono::duration_cast<std::chrono::seconds>(_deadline->intervalAsDuration()).count();
    // From 120 s on, the span is given in whole minutes, rounded down: 90 stays "90 s", 150
    // becomes "2 min".
    const QString span = seconds >= 120 ? QStringLiteral("%1 min").arg(seconds / 60)
                                        : QStringLiteral("%1 s").arg(std::max<qint64>(seconds, 1));
    fail(ImapError(ImapError::Kind::timeout,
                   QStringLiteral("das Postfach antwortet nicht, keine vollständige Antwort "
                                  "innerhalb von %1")
                       .arg(span)));
}

// Needs an existing socket. Certificate errors seen while connecting turn an otherwise general
// error into one of TLS; after the handshake the flag has no effect.
ImapError ImapClient::socketError() const {
    const QString text = _socket->errorString();
    switch (_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        return ImapError(ImapError::Kind::hostNotFound, text);
    case QAbstractSocket::SocketTimeoutError:
        return ImapError(ImapError::Kind::timeout, text);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return ImapError(ImapError::Kind::tls, text);
    default:
        break;
    }
    if (_tlsFailed && _phase == Phase::connecting)
        return ImapError(ImapError::Kind::tls, text);
    return ImapError(ImapError::Kind::socket, text);
}

// Both promises are taken out before abort(), which can emit disconnected at once;
// onDisconnected() then finds nobody waiting and does not fail a second time. The promises are
// settled last and from local variables, because a continuation may delete this client.
void ImapClient::fail(const ImapError& error) {
    _timer->stop();
    _deadline->stop();
    auto connecting = std::move(_connecting);
    auto pending = std::move(_pending);
    _phase = Phase::closed;
    if (_socket)
        _socket->abort();
    if (connecting)
        failPromise(connecting, error);
    if (pending)
        failPromise(pending->promise, error);
}

} // namespace tervix
