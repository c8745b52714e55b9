#pragma once

// The program's own small IMAP client: one connection over implicit TLS (never plain, never
// STARTTLS), the server certificate checked by the usual rules against the system's CAs (or a
// given list), one command at a time, each with a time limit. It speaks only what the mail
// intake needs; the commands themselves are built by the caller.

#include "features/mail/data/imap_response.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QSslSocket;
class QTimer;

namespace tervix {

struct ImapTimeLimits {
    // TCP connection and TLS handshake together.
    std::chrono::milliseconds connect{20'000};
    // The server's greeting after the handshake.
    std::chrono::milliseconds greeting{20'000};
    // The whole answer to LOGIN, SELECT, LOGOUT and UID SEARCH.
    std::chrono::milliseconds command{90'000};
    // UID FETCH: at most this long without a byte from the server,
    std::chrono::milliseconds fetchIdle{90'000};
    // and at most this long as a whole: the largest message the program takes whole (300 MiB)
    // comes within it at 1 Mbit/s, so only a server that sends next to nothing runs into it.
    std::chrono::milliseconds fetchTotal{std::chrono::minutes(60)};
    // Each step of closing: LOGOUT, then the socket.
    std::chrono::milliseconds closeStep{5'000};
};

// What the untagged responses to one command may hold together. One response is bounded by
// the reader; these bound their number and their sum, so that a server cannot make a single
// command gather without end (the one whole message of a fetch, its text and some news fit).
struct ImapCommandLimits {
    qint64 maxResponses = 100'000;
    qint64 maxBytes = 324 * 1024 * 1024;
};

struct ImapOptions {
    // The CAs the server's certificate must lead to; empty means the system's.
    QList<QSslCertificate> caCertificates;
    ImapTimeLimits limits;
    ImapReaderLimits reader;
    ImapCommandLimits command;
    // A fetched message above this many bytes is handled alone: the fetch after it goes out only
    // once every copy of it is let go (smaller ones come while the one before is handled).
    qint64 aloneAbove = 32 * 1024 * 1024;
};

// A failure of the connection or of one command. The text is German (or the socket layer's own
// description) and never holds what was sent.
class ImapError : public std::exception {
public:
    enum class Kind {
        tls,          // handshake failed, certificate not trusted or for another name
        timeout,      // a time limit ran out
        hostNotFound, // the resolver does not know the name
        socket,       // any other failure of the connection, also when the server closed it
        refused,      // the server answered the command with NO or BAD
        protocol,     // the server's answer broke the protocol or a limit
    };
    ImapError(Kind kind, QString text)
        : _kind(kind), _text(std::move(text)), _utf8(_text.toUtf8()) {}
    Kind kind() const { return _kind; }
    const QString& text() const { return _text; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    Kind _kind;
    QString _text;
    QByteArray _utf8;
};

// One command line: atoms are sent as they are, strings quoted or, where quoting cannot carry
// them (quotes, backslash, 8-bit, control characters), as literals.
class ImapCommand {
public:
    explicit ImapCommand(QByteArrayView name) { atom(name); }
    ImapCommand(const ImapCommand&) = default;
    ImapCommand& operator=(const ImapCommand&) = default;
    // Wipes the secrets it still holds.
    ~ImapCommand();
    ImapCommand& atom(QByteArrayView text);
    ImapCommand& string(QByteArrayView text);
    // A string whose bytes are wiped once sent (user names and passwords).
    ImapCommand& secret(QByteArrayView text);

private:
    friend class ImapClient;
    struct Part {
        QByteArray text;
        bool literal = false;
        bool secret = false;
    };
    QList<Part> _parts;
};

// What a successful command brought: the untagged responses before its tagged OK, and the OK.
struct ImapReply {
    QList<ImapResponse> untagged;
    ImapStatus status;
};

class ImapClient : public QObject {
    Q_OBJECT
public:
    explicit ImapClient(ImapOptions options, QObject* parent = nullptr);
    ~ImapClient() override;

    // Connects with TLS, checks the certificate for host and waits for the greeting.
    QFuture<void> connectToServer(const QString& host, quint16 port);
    // Runs one command. A tagged NO or BAD fails with ImapError::Kind::refused; the connection
    // stays usable then. Any other failure closes the connection. With idleLimit the limit
    // counts from the last byte received instead of from the start; total, when given, bounds
    // the whole command besides.
    QFuture<ImapReply> execute(const ImapCommand& command, std::chrono::milliseconds limit,
                               bool idleLimit = false,
                               std::optional<std::chrono::milliseconds> total = std::nullopt);
    // Closes the socket, waiting at most the limit for the server to take it; never fails.
    QFuture<void> disconnectFromServer(std::chrono::milliseconds limit);
    // Drops the connection at once.
    void abort();

    bool isConnected() const;
    const ImapOptions& options() const { return _options; }

private:
    enum class Phase { idle, connecting, greeting, ready, closed };
    struct Pending {
        QByteArray tag;
        QList<QByteArray> chunks; // text ending in a literal announcement, the literal, ...
        QList<bool> secretChunks;
        qsizetype next = 0;
        ImapReply reply;
        std::chrono::milliseconds limit{0};
        bool idleLimit = false;
        // What the untagged responses gathered so far hold.
        qint64 gatheredResponses = 0;
        qint64 gatheredBytes = 0;
        std::shared_ptr<QPromise<ImapReply>> promise;
    };

    void onReadyRead();
    void onSocketError();
    void onDisconnected();
    void onTimeout();
    void onDeadline();
    void handle(ImapResponse response);
    void sendNextChunk();
    void startTimer(std::chrono::milliseconds limit);
    // Ends whatever waits (the connect or the command) with the error and drops the connection.
    void fail(const ImapError& error);
    ImapError socketError() const;

    ImapOptions _options;
    QSslSocket* _socket = nullptr;
    QTimer* _timer = nullptr;
    QTimer* _deadline = nullptr;
    ImapResponseReader _reader;
    Phase _phase = Phase::idle;
    std::shared_ptr<QPromise<void>> _connecting;
    std::unique_ptr<Pending> _pending;
    QString _byeText;
    bool _tlsFailed = false;
    int _nextTag = 1;
};

} // namespace tervix
