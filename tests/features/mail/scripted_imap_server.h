#pragma once

// An IMAP server on the loopback that answers from a script, for what Dovecot never does: a
// server that never greets, a SELECT without UIDVALIDITY, a search that names an old UID, a
// body of NIL, and hostile answers (endless responses, huge literals, a server that drips). It
// uses the session's test certificate, so the client's checks stay on. Long answers are made
// as the line takes them (a few MiB ahead at most), never held whole.

#include "test_mailbox.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tervix::testing {

// What the server sends for one command: bytes made piece by piece.
class ScriptedReply {
public:
    // The next piece; empty when the reply is complete.
    using Next = std::function<QByteArray()>;

    ScriptedReply(QByteArray bytes) { // NOLINT: a plain answer is its bytes
        auto sent = std::make_shared<bool>(false);
        next = [bytes = std::move(bytes), sent] {
            if (*sent)
                return QByteArray();
            *sent = true;
            return bytes;
        };
    }
    ScriptedReply(const char* bytes) : ScriptedReply(QByteArray(bytes)) {} // NOLINT
    explicit ScriptedReply(Next pieces, std::chrono::milliseconds pace = {})
        : next(std::move(pieces)), pace(pace) {}

    // head, then size bytes of Base64 lines (76 characters and CR LF, the last one shorter),
    // then tail. The Base64 decodes to a repeated pattern.
    static ScriptedReply generated(QByteArray head, qint64 size, QByteArray tail) {
        struct State {
            QByteArray head, tail;
            qint64 left = 0;
            int stage = 0;
        };
        auto state = std::make_shared<State>(State{std::move(head), std::move(tail), size, 0});
        return ScriptedReply(Next([state] {
            static const QByteArray line =
                QByteArray(57 * 4, 'Z').toBase64().left(76) + QByteArrayLiteral("\r\n");
            static const QByteArray block = line.repeated(256 * 1024 / line.size());
            if (state->stage == 0) {
                state->stage = 1;
                return state->head;
            }
            if (state->stage == 1 && state->left > 0) {
                const qint64 take = std::min<qint64>(state->left, block.size());
                state->left -= take;
                QByteArray piece = block.left(take);
                // A piece that ends inside a line ends that line early: still Base64, still lines.
                if (take < block.size() && take >= 2) {
                    piece[take - 2] = '\r';
                    piece[take - 1] = '\n';
                }
                return piece;
            }
            if (state->stage == 1) {
                state->stage = 2;
                return state->tail;
            }
            return QByteArray();
        }));
    }
    // first, the same piece count times, then last.
    static ScriptedReply repeated(QByteArray piece, qint64 count, QByteArray last,
                                  QByteArray first = {}) {
        auto left = std::make_shared<qint64>(count);
        auto done = std::make_shared<bool>(false);
        auto start = std::make_shared<QByteArray>(std::move(first));
        // Many small pieces go out together.
        const qint64 perPiece = std::max<qint64>(1, 64 * 1024 / std::max<qint64>(1, piece.size()));
        return ScriptedReply(Next([=] {
            if (!start->isEmpty())
                return std::exchange(*start, QByteArray());
            if (*left > 0) {
                const qint64 n = std::min(*left, perPiece);
                *left -= n;
                return piece.repeated(n);
            }
            if (*done)
                return QByteArray();
            *done = true;
            return last;
        }));
    }

    Next next;
    // With a pace, one piece per pace (a server that drips); else as fast as the line takes them.
    std::chrono::milliseconds pace{0};
};

class ScriptedImapServer : public QObject {
public:
    // Given the tag and the command line (without tag and line end), what to send.
    using Answer = std::function<ScriptedReply(const QByteArray& tag, const QByteArray& command)>;

    // With no greeting the server completes the TLS handshake and then stays silent.
    ScriptedImapServer(const TestMailbox& box, std::optional<QByteArray> greeting, Answer answer)
        : _greeting(std::move(greeting)), _answer(std::move(answer)) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(
            QSslCertificate::fromPath(box.base + QStringLiteral("/tls/server.pem")).value(0));
        QFile key(box.base + QStringLiteral("/tls/server.key"));
        key.open(QIODevice::ReadOnly);
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server.setSslConfiguration(config);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            for (;;) {
                auto* socket = static_cast<QSslSocket*>(_server.nextPendingConnection());
                if (!socket)
                    break;
                socket->setParent(this);
                if (_greeting)
                    socket->write(*_greeting);
                auto session = std::make_shared<Session>();
                session->socket = socket;
                session->pacer = new QTimer(socket);
                session->pacer->setSingleShot(true);
                const auto pump = [this, session] { pumpReply(*session); };
                QObject::connect(session->pacer, &QTimer::timeout, socket, pump);
                QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
                QObject::connect(socket, &QSslSocket::readyRead, socket,
                                 [this, session] { readCommands(*session); });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return _server.serverPort(); }

private:
    struct Session {
        QSslSocket* socket = nullptr;
        QTimer* pacer = nullptr;
        std::optional<ScriptedReply> sending;
    };

    // One command at a time: the next is read once the reply to the one before is out.
    void readCommands(Session& session) {
        while (!session.sending && session.socket->canReadLine()) {
            const QByteArray line = session.socket->readLine().trimmed();
            const qsizetype space = line.indexOf(' ');
            session.sending = _answer(line.left(space), line.mid(space + 1));
            pumpReply(session);
        }
    }

    // Keeps a few MiB on their way, no more.
    void pumpReply(Session& session) {
        QSslSocket* socket = session.socket;
        if (!session.sending || session.pacer->isActive() ||
            socket->state() != QAbstractSocket::ConnectedState)
            return;
        while (socket->encryptedBytesToWrite() + socket->bytesToWrite() < (4 << 20)) {
            const QByteArray piece = session.sending->next();
            if (piece.isEmpty()) {
                session.sending.reset();
                QTimer::singleShot(0, socket, [this, &session] { readCommands(session); });
                return;
            }
            socket->write(piece);
            if (session.sending->pace.count() > 0) {
                session.pacer->start(session.sending->pace);
                return;
            }
        }
    }

    QSslServer _server;
    std::optional<QByteArray> _greeting;
    Answer _answer;
};

// A TCP server on the loopback that accepts connections and never says a word (no TLS either).
class SilentServer {
public:
    SilentServer() { _server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
};

} // namespace tervix::testing
