#pragma once

#include <QString>
#include <stdexcept>

namespace tervix {

// A failure of the hand-over to accounting, with one German message for the user that names
// the service where one is involved. Screens show the message unchanged.
class AccountingException : public std::runtime_error {
public:
    explicit AccountingException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The request that creates the invoice draft was sent, but its answer was lost or unreadable:
// the service may hold the draft already. The message says what to look for in the service;
// a new attempt needs the user's explicit word, or the shop gets the invoice twice.
class AccountingUnclearException : public AccountingException {
public:
    using AccountingException::AccountingException;
};

// An answer of a service that does not have the form the exchange expects (a list where an
// object belongs, an id missing). Not an AccountingException: nothing the user can mend in the
// settings; its German message names the service and never quotes the answer.
class AccountingAnswerException : public std::runtime_error {
public:
    explicit AccountingAnswerException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

} // namespace tervix
