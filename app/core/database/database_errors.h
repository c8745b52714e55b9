#pragma once

// Failures of the database layer. Every text is German and never carries key material or the
// text of a statement that set a key.

#include <QString>
#include <stdexcept>

namespace tervix {

// Base of the database failures: the German message is also what().
class DatabaseException : public std::runtime_error {
public:
    explicit DatabaseException(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// A failure reported by SQLite. The message is a German sentence for its result code; SQLite's
// own (English) text is only the detail.
class SqlException : public DatabaseException {
public:
    // sqliteMessage: SQLite's own text (sqlite3_errmsg or sqlite3_errstr).
    SqlException(int code, int extendedCode, const QString& sqliteMessage);
    // With a German message of our own in place of the code's sentence.
    SqlException(int code, int extendedCode, const QString& message, const QString& detail);
    int code() const { return _code; }
    int extendedCode() const { return _extendedCode; }
    // The statement was interrupted (SQLITE_INTERRUPT): a stop check or sqlite3_interrupt ended
    // it.
    bool interrupted() const;
    // A string or blob beyond SQLite's length limit (SQLITE_TOOBIG).
    bool tooBig() const;
    // SQLite's own text and the extended code, for a details line; may be empty.
    const QString& detail() const { return _detail; }
    // SQLite's own text as it reported it; for peers that speak SQLite's terms (the phone link).
    // Our own German message where the failure is ours.
    const QString& sqliteText() const { return _sqliteText; }

private:
    int _code;
    int _extendedCode;
    QString _detail;
    QString _sqliteText;
};

// The database file exists but its key is not in the credential store.
class DatabaseKeyMissingException : public DatabaseException {
public:
    explicit DatabaseKeyMissingException(QString path);
    const QString& path() const { return _path; }

private:
    QString _path;
};

// The SQLite library offers no page encryption; nothing is stored unencrypted.
class EncryptionUnavailableException : public DatabaseException {
public:
    EncryptionUnavailableException();
};

// A state that must not happen: a key of the wrong length, a closed database, a schema newer
// than this program knows.
class DatabaseStateException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// A companion refused before any SQL ran: a required column is absent or a value does not fit.
// field() names the field.
class InvalidDataException : public DatabaseException {
public:
    InvalidDataException(const QString& table, const QString& field, const QString& problem);
    const QString& field() const { return _field; }

private:
    QString _field;
};

} // namespace tervix
