#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tervix {

// Why the credential store could not do what was asked: what the user can do about it differs.
enum class SecretStoreFault {
    failed,      // any other failure of the service
    locked,      // the keyring (or the item) is locked and stayed so: it must be unlocked
    unavailable, // no Secret Service answers: the desktop's keyring service is missing
};

// A failed access to the credential store. A locked keyring, a missing service or a refused
// prompt is this, never "absent": treating it as absent would make a new database key.
class SecretStoreException : public std::runtime_error {
public:
    // operation: "Lesen", "Speichern" or "Löschen"; code: the service's error code; detail: the
    // service's own (technical) text, without any secret.
    SecretStoreException(QString operation, QString name, int code,
                         SecretStoreFault fault = SecretStoreFault::failed, QString detail = {});
    const QString& operation() const { return _operation; }
    const QString& name() const { return _name; }
    int code() const { return _code; }
    SecretStoreFault fault() const { return _fault; }
    const QString& detail() const { return _detail; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString _operation;
    QString _name;
    int _code;
    SecretStoreFault _fault;
    QString _detail;
};

// What the user can do about a fault, as one German sentence; empty for SecretStoreFault::failed,
// where there is nothing to advise beyond the message.
QString secretStoreAdvice(SecretStoreFault fault);

// Named byte values kept by the system's credential store. Names are short kebab-case texts.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored bytes, or nothing when the store answered that no value of that name exists.
    virtual std::optional<QByteArray> read(const QString& name) = 0;
    // Creates or replaces the value.
    virtual void write(const QString& name, const QByteArray& bytes) = 0;
    // Stores the value only when the store answers that no value of that name exists; false
    // (and nothing changed) when one exists. A value that was made anew, such as a new key,
    // goes through here so it can never replace one that is only out of reach for a moment.
    virtual bool create(const QString& name, const QByteArray& bytes) {
        if (read(name))
            return false;
        write(name, bytes);
        return true;
    }
    // Removes the value; removing an absent value is no error.
    virtual void remove(const QString& name) = 0;
};

} // namespace tervix
