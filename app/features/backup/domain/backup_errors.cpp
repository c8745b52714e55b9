/*
 * Holds the German texts shown for backup and restore errors and turns a caught exception into one
 * of them. The static functions only build strings; throwing is left to the caller. errorText goes
 * the other way and takes the finished message out of whichever exception arrives, so callers can
 * catch std::exception and still show a fitting text.
 */
#include "features/backup/domain/backup_errors.h"

#include "core/secrets/secret_store.h"

namespace tervix {

QString BackupException::notConfigured() {
    return QStringLiteral("Die Datensicherung ist nicht eingerichtet.");
}

QString BackupException::folderUnreachable(const QString& folder) {
    return QStringLiteral("Der Sicherungsordner „") + folder +
           QStringLiteral("“ ist nicht erreichbar. Ist das Laufwerk angeschlossen bzw. das NAS "
                          "eingeschaltet?");
}

QString BackupException::copyDamaged(const QString& answer) {
    return QStringLiteral("Die Sicherungskopie ist fehlerhaft (") + answer + QStringLiteral(").");
}

QString BackupException::failed(const QString& reason) {
    return QStringLiteral("Die Sicherung ist fehlgeschlagen: ") + reason;
}

QString BackupFormatException::notABackup() {
    return QStringLiteral("Die Datei ist keine Sicherung.");
}

QString BackupFormatException::tooNew() {
    return QStringLiteral("Diese Sicherung stammt aus einer neueren Programmversion. Bitte zuerst "
                          "das Programm aktualisieren.");
}

QString BackupFormatException::damaged(const QString& answer) {
    return QStringLiteral("Die Sicherung ist beschädigt (") + answer + QStringLiteral(").");
}

QString BackupFormatException::incomplete(const QString& what) {
    return QStringLiteral("Die Sicherung ist unvollständig (") + what + QStringLiteral(").");
}

// Tests the types one after another; a class derived from one of them matches too. An exception of
// another kind falls through to its what() text, read as UTF-8, which need not be German.
QString errorText(const std::exception& error) {
    if (const auto* backup = dynamic_cast<const BackupException*>(&error))
        return backup->message();
    if (const auto* format = dynamic_cast<const BackupFormatException*>(&error))
        return format->message();
    if (const auto* manifest = dynamic_cast<const ManifestException*>(&error))
        return manifest->message();
    if (const auto* io = dynamic_cast<const BackupIoException*>(&error))
        return io->message();
    // A locked keyring (or none) says what to do, beside what failed.
    if (const auto* secret = dynamic_cast<const SecretStoreException*>(&error)) {
        const QString advice = secretStoreAdvice(secret->fault());
        // Not every fault has advice. Without it the message stands alone, so no trailing space is
        // left.
        return advice.isEmpty() ? secret->message() : secret->message() + QLatin1Char(' ') + advice;
    }
    return QString::fromUtf8(error.what());
}

} // namespace tervix
