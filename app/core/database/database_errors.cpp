/*
 * Builds the German messages of the database exceptions and keeps the codes and texts that callers
 * query afterwards.
 */
#include "core/database/database_errors.h"

#include "core/error_texts.h"

#include <sqlite3.h>

namespace tervix {

// toStdString() gives UTF-8, which message() decodes again, so umlauts survive the trip through
// what().
DatabaseException::DatabaseException(const QString& message)
    : std::runtime_error(message.toStdString()) {}

SqlException::SqlException(int code, int extendedCode, const QString& sqliteMessage)
    : SqlException(code, extendedCode, sqliteFailureText(code),
                   QStringLiteral("SQLite %1: %2").arg(extendedCode).arg(sqliteMessage)) {
    // The delegated constructor has put the German sentence here, so SQLite's text must replace it
    // afterwards. A unique violation has code 19 and extended code 2067, and its detail starts
    // with "SQLite 2067: ".
    _sqliteText = sqliteMessage;
}

SqlException::SqlException(int code, int extendedCode, const QString& message,
                           const QString& detail)
    : DatabaseException(message), _code(code), _extendedCode(extendedCode), _detail(detail),
      _sqliteText(message) {}

bool SqlException::interrupted() const {
    // Compares the primary code, so throwers pass the result masked with 0xff.
    return _code == SQLITE_INTERRUPT;
}

bool SqlException::tooBig() const {
    return _code == SQLITE_TOOBIG;
}

// The base is initialised before _path, so the message reads path before it is moved from.
DatabaseKeyMissingException::DatabaseKeyMissingException(QString path)
    : DatabaseException(QStringLiteral("Die Datenbank ") + path +
                        QStringLiteral(" ist vorhanden, aber ihr Schlüssel fehlt im Schlüsselbund "
                                       "des Systems.")),
      _path(std::move(path)) {}

EncryptionUnavailableException::EncryptionUnavailableException()
    : DatabaseException(QStringLiteral(
          "Die Datenbank-Verschlüsselung ist nicht verfügbar. Aus Sicherheitsgründen werden keine "
          "Daten unverschlüsselt gespeichert.")) {}

InvalidDataException::InvalidDataException(const QString& table, const QString& field,
                                           const QString& problem)
    : DatabaseException(QStringLiteral("Ungültige Daten für %1.%2: %3").arg(table, field, problem)),
      _field(field) {}

} // namespace tervix
