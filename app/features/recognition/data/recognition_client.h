#pragma once

#include "features/recognition/domain/outgoing_mail.h"
#include "features/recognition/domain/recognition.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;

namespace tervix {

// A failed recognition: a German message for the user, and whether the failure passes (the
// mail stays waiting and is tried again later) or lies with the mail itself.
class RecognitionException : public std::runtime_error {
public:
    RecognitionException(const QString& message, bool retry)
        : std::runtime_error(message.toStdString()), _message(message), _retry(retry) {}

    const QString& message() const { return _message; }
    bool retry() const { return _retry; }

private:
    QString _message;
    bool _retry;
};

// The base address of the recognition service: the configured text trimmed, with a "/" at its
// end, so that the endpoint extends the configured path instead of replacing its last segment.
QUrl serverUri(const QString& text);

// Sends one mail's subject and text to the order-recognition service and gives its answer.
//
// POST <server>/v1/recognize with "Authorization: Bearer <token>" and the JSON object
// {"subject", "text", "today"}; the answer is a JSON object read leniently as a Recognition.
// The token travels only in that header: it is in no message, and a redirect is never followed
// (it would take the header along). Only https is spoken, and plain http to this computer
// (a local test service); any other address sends nothing. An answer may take at most
// timeLimit and be at most kMaxAnswerBytes long.
class ServerRecognizer {
public:
    ServerRecognizer(std::shared_ptr<QNetworkAccessManager> client, QUrl server, QString token,
                     std::chrono::milliseconds timeLimit = kTimeLimit);

    // Fails with RecognitionException for failures of the service and of the connection.
    QFuture<Recognition> recognize(const OutgoingMail& mail, const QDateTime& today) const;

    static constexpr std::chrono::milliseconds kTimeLimit{60'000};
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;

private:
    std::shared_ptr<QNetworkAccessManager> _client;
    QUrl _server;
    QString _token;
    std::chrono::milliseconds _timeLimit;
};

} // namespace tervix
