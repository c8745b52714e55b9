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

SecretStoreException::SecretStoreException(QString operation, QString name, int code)
    : std::runtime_error(secretStoreText(operation, name, code)), _operation(std::move(operation)),
      _name(std::move(name)), _code(code) {}

} // namespace tervix
