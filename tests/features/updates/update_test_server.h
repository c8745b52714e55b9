#pragma once

// A local update server for the tests: plain HTTP/1.1 on 127.0.0.1 with a free port, serving
// what the test puts at a path ("latest.json", the installer), and the keys and files of a
// published update: a manifest signed with a test key and a small installer that writes a
// marker file beside itself with the arguments it was started with.

#include "features/updates/domain/update_manifest.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <sodium.h>

namespace tervix::testing {

class UpdateTestServer : public QObject {
public:
    struct Route {
        int status = 200;
        QByteArray body;
        // Sends only this many bytes of the body, then keeps the connection open and silent.
        qint64 stallAfter = -1;
        // A "Location" header (for a redirect status), absolute or relative.
        QByteArray location = {};
    };

    UpdateTestServer() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection())
                serve(socket);
        });
    }

    // The update address: "http://127.0.0.1:<port>/tervix/".
    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1/tervix/").arg(_server.serverPort());
    }

    void put(const QByteArray& name, Route route) { _routes[name] = std::move(route); }
    QList<QByteArray> requested;

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QByteArray path = buffer->left(end).split(' ').value(1);
            buffer->clear();
            requested.append(path);
            const QByteArray prefix = "/tervix/";
            const Route route = path.startsWith(prefix)
                                    ? _routes.value(path.mid(prefix.size()), Route{404, "fehlt"})
                                    : Route{404, "fehlt"};
            socket->write(
                "HTTP/1.1 " + QByteArray::number(route.status) +
                " Antwort\r\nContent-Type: application/octet-stream\r\n" +
                (route.location.isEmpty() ? QByteArray() : "Location: " + route.location + "\r\n") +
                "Content-Length: " + QByteArray::number(route.body.size()) +
                (route.location.isEmpty() ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n"));
            if (route.stallAfter >= 0) {
                socket->write(route.body.left(route.stallAfter));
                return; // and nothing more
            }
            socket->write(route.body);
            // A redirect keeps the connection, as web servers do: the client asks the next
            // address on it.
            if (route.location.isEmpty())
                socket->disconnectFromHost();
        });
    }

    QTcpServer _server;
    QMap<QByteArray, Route> _routes;
};

// The update key pair of the tests, from a fixed seed.
struct TestUpdateKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    explicit TestUpdateKey(unsigned char seedByte = 7) {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium");
        unsigned char seed[crypto_sign_SEEDBYTES];
        std::fill(std::begin(seed), std::end(seed), seedByte);
        crypto_sign_seed_keypair(publicKey, secretKey, seed);
    }
    ~TestUpdateKey() { sodium_memzero(secretKey, sizeof secretKey); }

    QString publicText() const {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }
    // "latest.json" for the manifest, signed with this key.
    QByteArray sign(const UpdateManifest& manifest) const {
        const QByteArray payload = manifest.toJson();
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(payload.constData()),
                             std::size_t(payload.size()), secretKey);
        return "{\"payload\":\"" + payload.toBase64() + "\",\"signature\":\"" +
               QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64() +
               "\"}";
    }
};

// A small installer: writes "installed.marker" beside itself with its arguments.
inline QByteArray testInstaller() {
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/installed.marker\"\n";
}

// The manifest that describes the body exactly.
inline UpdateManifest manifestFor(const QByteArray& body, const QString& version = "1.5.0",
                                  const QString& file = "tervix-1.5.0.run") {
    UpdateManifest manifest;
    manifest.version = version;
    manifest.file = file;
    manifest.size = body.size();
    manifest.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    manifest.published = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    manifest.notes = QStringLiteral("Neu: Benachrichtigungen auf dem Telefon.");
    return manifest;
}

} // namespace tervix::testing
