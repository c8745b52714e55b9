/*
 * Turns SQLite result codes and errno values into text for the user. The functions work from the
 * number passed in and never read errno themselves, so a caller must save errno before another
 * call overwrites it. Related codes share one sentence, and a code without a case of its own still
 * gets a text that carries its number, so the two German mappings never return an empty string.
 */
#include "core/error_texts.h"

#include <cerrno>
#include <cstring>
#include <sqlite3.h>

namespace tervix {

QString sqliteFailureText(int code) {
    // Extended codes keep the primary code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff gives 10, which is SQLITE_IOERR. Without the mask such codes would all fall through to
    // the default text.
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        return QStringLiteral(
            "Die Datei ist keine Datenbank dieses Programms, oder ihr Schlüssel passt nicht.");
    case SQLITE_CORRUPT:
        return QStringLiteral("Die Datenbankdatei ist beschädigt.");
    case SQLITE_CANTOPEN:
        return QStringLiteral("Die Datenbankdatei lässt sich nicht öffnen.");
    case SQLITE_READONLY:
        return QStringLiteral(
            "In die Datenbank kann nicht geschrieben werden, sie ist nur lesbar.");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("Der Zugriff auf die Datenbank wurde verweigert.");
    case SQLITE_FULL:
        return QStringLiteral("Auf dem Datenträger ist kein Platz mehr frei.");
    case SQLITE_IOERR:
        return QStringLiteral(
            "Beim Lesen oder Schreiben der Datenbankdatei ist ein Fehler aufgetreten.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("Die Datenbank ist gerade belegt.");
    case SQLITE_NOMEM:
        return QStringLiteral("Der Arbeitsspeicher reicht nicht aus.");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("Die Daten verletzen eine Regel der Datenbank.");
    case SQLITE_TOOBIG:
        return QStringLiteral("Ein Wert ist zu groß für die Datenbank.");
    default:
        // SQLITE_OK has no case either and would be worded as an error with code 0, so call this
        // only after a failure.
        return QStringLiteral("Die Datenbank meldet einen Fehler (Code %1).").arg(code & 0xff);
    }
}

// The reasons are fragments without a full stop, so a caller can set them into a sentence of its
// own.
QString systemFailureReason(int errorCode) {
    switch (errorCode) {
    case EACCES:
    case EPERM:
        return QStringLiteral("Zugriff verweigert");
    case ENOENT:
        return QStringLiteral("nicht vorhanden");
    case EISDIR:
        return QStringLiteral("ist ein Ordner, keine Datei");
    case ENOTDIR:
        return QStringLiteral("ein Teil des Pfads ist kein Ordner");
    case EEXIST:
        return QStringLiteral("ist schon vorhanden");
    case ENOTEMPTY:
        return QStringLiteral("der Ordner ist nicht leer");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("kein Platz mehr auf dem Datenträger");
    case EROFS:
        return QStringLiteral("der Datenträger ist schreibgeschützt");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("wird gerade verwendet");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("zu viele offene Dateien");
    case ENAMETOOLONG:
        return QStringLiteral("der Name ist zu lang");
    case ELOOP:
        return QStringLiteral("zu viele Verknüpfungen hintereinander");
    case EIO:
        return QStringLiteral("Fehler beim Lesen oder Schreiben des Datenträgers");
    case EXDEV:
        return QStringLiteral("liegt auf einem anderen Datenträger");
    default:
        return QStringLiteral("Systemfehler %1").arg(errorCode);
    }
}

QString systemFailureDetail(int errorCode) {
    // fromLocal8Bit copies the text into the returned string, so nothing refers to this stack
    // buffer after the return.
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(errorCode, buffer, sizeof buffer));
}

} // namespace tervix
