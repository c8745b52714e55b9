#pragma once

// The failures of backup and restore. Every message is German and meant for the user; none ever
// carries a password, a recovery code or key material.

#include <QString>
#include <stdexcept>

namespace tervix {

// A backup run or its set-up failed. The message is shown and stored as the last error.
class BackupException : public std::runtime_error {
public:
    explicit BackupException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

    static QString notConfigured();
    static QString folderUnreachable(const QString& folder);
    static QString copyDamaged(const QString& answer);
    static QString failed(const QString& reason);

private:
    QString _message;
};

// A file that is not a usable backup: not a backup at all, made by a newer program, or damaged.
class BackupFormatException : public std::runtime_error {
public:
    explicit BackupFormatException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

    static QString notABackup();
    static QString tooNew();
    static QString damaged(const QString& answer);
    // Entries missing, twice, or not files: "Die Sicherung ist unvollständig (<what>)."
    static QString incomplete(const QString& what);

private:
    QString _message;
};

// A manifest or key slot that cannot be read: malformed JSON, a value of the wrong type, an
// unknown name, malformed Base64, or a value outside the bounds this program accepts.
class ManifestException : public std::runtime_error {
public:
    explicit ManifestException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// A file could not be read or written while backing up or restoring (a full disk, a missing
// permission, a damaged drive), or there is not enough space to begin.
class BackupIoException : public std::runtime_error {
public:
    explicit BackupIoException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The backup state could not be loaded, so whether backups are set up is not known.
class BackupStateException : public std::runtime_error {
public:
    explicit BackupStateException(const QString& reason)
        : std::runtime_error(message(reason).toStdString()), _message(message(reason)) {}
    const QString& message() const { return _message; }

private:
    static QString message(const QString& reason) {
        return QStringLiteral("Der Stand der Datensicherung ließ sich nicht lesen: ") + reason;
    }
    QString _message;
};

// The text of any failure for the user: the German message of our own exceptions, what() of
// any other.
QString errorText(const std::exception& error);

} // namespace tervix
