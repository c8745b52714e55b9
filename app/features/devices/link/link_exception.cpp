/*
 * Gives each failure of the link a code and a German sentence, and turns a caught exception back
 * into the text that answers a request. The factories differ only in those two values; remote()
 * takes its sentence from the caller. describeFailure() finds the kind by rethrowing.
 */
#include "features/devices/link/link_exception.h"

#include "core/database/database_errors.h"

namespace tervix {

// The base class is initialised first, so it copies the text before the last initialiser moves it
// away.
LinkException::LinkException(QString code, QString message)
    : std::runtime_error(message.toStdString()), _code(std::move(code)),
      _message(std::move(message)) {}

LinkException LinkException::tooLarge() {
    return LinkException(QStringLiteral("too_large"), QStringLiteral("Die Nachricht ist zu groß."));
}

LinkException LinkException::timeout() {
    return LinkException(QStringLiteral("timeout"),
                         QStringLiteral("Die Gegenseite antwortet nicht."));
}

LinkException LinkException::closed() {
    return LinkException(QStringLiteral("closed"),
                         QStringLiteral("Die Verbindung wurde getrennt."));
}

LinkException LinkException::protocol() {
    return LinkException(QStringLiteral("protocol"), QStringLiteral("Unerwartete Antwort."));
}

LinkException LinkException::tampered() {
    return LinkException(
        QStringLiteral("tampered"),
        QStringLiteral("Die Verbindung ist nicht vertrauenswürdig und wurde getrennt."));
}

LinkException LinkException::remote(QString text) {
    return LinkException(QStringLiteral("remote"), std::move(text));
}

LinkArgumentError::LinkArgumentError(const QString& message, QString name)
    : std::invalid_argument(message.toStdString()), _name(std::move(name)) {}

LinkFormatError::LinkFormatError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

LinkStateError::LinkStateError(const QString& message) : std::logic_error(message.toStdString()) {}

// The link's four kinds are caught before std::exception, their common base, which would otherwise
// take them and lose the prefixes.
QString describeFailure(std::exception_ptr failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const LinkException& e) {
        return e.message();
    } catch (const LinkStateError& e) {
        return QStringLiteral("Bad state: ") + e.message();
    } catch (const LinkArgumentError& e) {
        // Name "tag" with message "leer" gives "Invalid argument(s) (tag): leer".
        if (!e.name().isEmpty())
            return QStringLiteral("Invalid argument(s) (%1): %2").arg(e.name(), e.message());
        return QStringLiteral("Invalid argument(s): ") + e.message();
    } catch (const LinkFormatError& e) {
        return QStringLiteral("FormatException: ") + e.message();
    } catch (const SqlException& e) {
        // The phone is answered in SQLite's own terms, not with our German sentence.
        return e.sqliteText();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    // Reached with a null failure, and with a thrown object that no typed clause above matches.
    return QStringLiteral("Unbekannter Fehler");
}

} // namespace tervix
