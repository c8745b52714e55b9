#pragma once

// Failures of the phone link. LinkException is what the user sees: a short code and a German
// message. The other three are the kinds of failure a phone's request can meet; the phone gets
// their text (describeFailure) and the link stays up.

#include <QString>
#include <exception>
#include <stdexcept>

namespace tervix {

class LinkException : public std::runtime_error {
public:
    LinkException(QString code, QString message);
    const QString& code() const { return _code; }
    const QString& message() const { return _message; }

    // "too_large": a frame above the size limit, received or about to be sent.
    static LinkException tooLarge();
    // "timeout": no frame or message within the receive limit.
    static LinkException timeout();
    // "closed": the connection has ended.
    static LinkException closed();
    // "protocol": a plain frame that is not a map with text keys.
    static LinkException protocol();
    // "tampered": a sealed frame that does not open, or any other receive failure.
    static LinkException tampered();
    // "remote": the peer answered a call with failure; the message is the peer's text.
    static LinkException remote(QString text);

private:
    QString _code;
    QString _message;
};

// An argument that a link operation refuses ("Ungültiger Ausschnitt", "Nicht übertragbar: …").
// With a name, it names the refused argument ("tag").
class LinkArgumentError : public std::invalid_argument {
public:
    explicit LinkArgumentError(const QString& message, QString name = QString());
    QString message() const { return QString::fromUtf8(what()); }
    const QString& name() const { return _name; }

private:
    QString _name;
};

// Bytes that are not a well-formed value ("Daten zu kurz", "Unbekannter Typ 9", …).
class LinkFormatError : public std::runtime_error {
public:
    explicit LinkFormatError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// A request that does not fit the current state ("Unbekannt: <Methode>", "Owner closed").
class LinkStateError : public std::logic_error {
public:
    explicit LinkStateError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The text with which a failed request is answered: a LinkException's message as it is, the
// other three kinds with the prefixes "Bad state: ", "Invalid argument(s): " (for a named
// argument "Invalid argument(s) (<name>): ") and "FormatException: " that the phone app knows,
// anything else by its own text. Never a stack trace.
QString describeFailure(std::exception_ptr failure);

} // namespace tervix
