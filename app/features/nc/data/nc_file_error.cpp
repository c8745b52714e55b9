/*
 * Builds the German text of a file-system failure once, at construction, and keeps it as QString
 * and as UTF-8 bytes, because what() returns a pointer that must stay valid as long as the
 * exception. The constructor with a code delegates to the one with a finished text, which leaves
 * the code at 0.
 */
#include "features/nc/data/nc_file_error.h"

#include <cerrno>
#include <cstring>

namespace tervix {

// The three-argument arg() fills all places in one pass, so a "%2" inside the path is not
// replaced.
NcFileError::NcFileError(const QString& path, const QString& what, int errorCode)
    : NcFileError(QStringLiteral("„%1“ %2: %3").arg(path, what, germanErrorReason(errorCode))) {
    _errorCode = errorCode;
}

NcFileError::NcFileError(QString message)
    : _message(std::move(message)), _utf8(_message.toUtf8()) {}

QString germanErrorReason(int errorCode) {
    switch (errorCode) {
    case EACCES:
    case EPERM:
        return QStringLiteral("keine Berechtigung");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("kein Speicherplatz mehr frei");
    case EROFS:
        return QStringLiteral("das Laufwerk ist schreibgeschützt");
    case ENOENT:
        return QStringLiteral("nicht vorhanden");
    case ENOTDIR:
        return QStringLiteral("kein Ordner");
    case EISDIR:
        return QStringLiteral("ist ein Ordner");
    case ELOOP:
        return QStringLiteral("eine Verknüpfung wird nicht verfolgt");
    case EFBIG:
        return QStringLiteral("die Datei ist zu groß für das Laufwerk");
    case EIO:
        return QStringLiteral("Ein-/Ausgabefehler des Laufwerks");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("zu viele offene Dateien");
    case ENAMETOOLONG:
        return QStringLiteral("Name zu lang");
    default: {
        char buffer[256];
        // This strerror_r returns the text, which need not lie in buffer, so the returned pointer
        // is used and not the buffer.
        return QStringLiteral("%1 (Fehler %2)")
            .arg(QString::fromLocal8Bit(strerror_r(errorCode, buffer, sizeof buffer)))
            .arg(errorCode);
    }
    }
}

} // namespace tervix
