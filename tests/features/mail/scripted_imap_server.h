#pragma once

// An IMAP server on the loopback that answers from a script, for what Dovecot never does: a
// server that never greets, a SELECT without UIDVALIDITY, a search that names an old UID, a
// body of NIL. It uses the session's test certificate, so the client's checks stay on.

#include "test_mailbox.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <functional>
#include <optional>

namespace tervix::testing {

class ScriptedImapServer : public QObject {
public:
    // Given the tag and the command line (without tag and line end), the lines to send.
    using Answer = std::function<QByteArray(const QByteArray& tag, const QByteArray& command)>;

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
                QObject::connect(socket, &QSslSocket::readyRead, this,
                                 [this, socket] { onReadyRead(socket); });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return _server.serverPort(); }

private:
    void onReadyRead(QSslSocket* socket) {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine().trimmed();
            const qsizetype space = line.indexOf(' ');
            const QByteArray tag = line.left(space);
            socket->write(_answer(tag, line.mid(space + 1)));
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
