#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tervix {

// The failure of the mail intake: one German sentence for the user, shown unchanged. It never
// carries the password.
class MailboxException : public std::exception {
public:
    explicit MailboxException(QString message)
        : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

} // namespace tervix
