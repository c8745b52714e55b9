/*
 * Turns a failed access to the credential store into texts: the exception carries one German
 * message with operation, name and code, while the service's own detail stays apart and the fault
 * selects the advice.
 */
#include "core/secrets/secret_store.h"

namespace tervix {

namespace {
std::string secretStoreText(const QString& operation, const QString& name, int code) {
    return QStringLiteral(
               "%1 von „%2“ im Schlüsselbund des Systems fehlgeschlagen (Fehlercode %3).")
        .arg(operation, name)
        .arg(code)
        .toStdString();
}
} // namespace

// The base class is initialised before the members, so the message is built from operation and
// name before they are moved from.
SecretStoreException::SecretStoreException(QString operation, QString name, int code,
                                           SecretStoreFault fault, QString detail)
    : std::runtime_error(secretStoreText(operation, name, code)), _operation(std::move(operation)),
      _name(std::move(name)), _code(code), _fault(fault), _detail(std::move(detail)) {}

QString secretStoreAdvice(SecretStoreFault fault) {
    switch (fault) {
    case SecretStoreFault::locked:
        return QStringLiteral("Der Schlüsselbund des Systems ist gesperrt: bitte entsperren und "
                              "noch einmal versuchen.");
    case SecretStoreFault::unavailable:
        return QStringLiteral("Der Schlüsselbund-Dienst des Desktops (Secret Service) fehlt: "
                              "bitte einrichten oder starten und noch einmal versuchen.");
    case SecretStoreFault::failed:
        break;
    }
    return {};
}

} // namespace tervix
