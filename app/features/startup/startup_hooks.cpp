/*
 * Turns an opening failure into a kind and a text for display. describeStartupFailure rethrows the
 * exception to read its message by type, passes that text through withoutKeyMaterial and then asks
 * the classify hook for the kind. Without the hook, or without an answer from it, the kind stays
 * other.
 */
#include "features/startup/startup_hooks.h"

#include "core/database/database_errors.h"
#include "core/secrets/secret_store.h"

#include <QRegularExpression>

namespace tervix {

const Provider<StartupHooks> startupHooksProvider(QStringLiteral("startupHooksProvider"),
                                                  [](Ref&) { return StartupHooks(); });

QString withoutKeyMaterial(const QString& text) {
    static const QRegularExpression literal(QStringLiteral("[xX]'[0-9A-Fa-f]*'"));
    // Starts at 32 hex digits, so short numbers such as error codes stay readable.
    static const QRegularExpression hex(QStringLiteral("\\b[0-9A-Fa-f]{32,}\\b"));
    static const QRegularExpression base64(QStringLiteral("[A-Za-z0-9+/]{40,}={0,2}"));
    static const QRegularExpression pragma(
        QStringLiteral("(?i)(pragma\\s+(hex)?(re)?key\\s*=?\\s*)\\S+"));
    QString out = text;
    out.replace(pragma, QStringLiteral("\\1…"));
    out.replace(literal, QStringLiteral("x'…'"));
    out.replace(hex, QStringLiteral("…"));
    out.replace(base64, QStringLiteral("…"));
    return out;
}

StartupFailure describeStartupFailure(std::exception_ptr error, const StartupHooks& hooks) {
    StartupFailure failure;
    // A null pointer must not reach rethrow_exception; it yields the kind other and no details.
    if (!error)
        return failure;
    try {
        std::rethrow_exception(error);
    } catch (const SqlException& e) {
        // SQLite's own text stays, as a line of its own below the German one.
        failure.details = e.message();
        if (!e.detail().isEmpty())
            failure.details += QLatin1Char('\n') + e.detail();
    } catch (const SecretStoreException& e) {
        // The keyring's own text, as the technical line below ours.
        failure.details = e.message();
        if (!e.detail().isEmpty())
            failure.details += QLatin1Char('\n') + e.detail();
    } catch (const std::exception& e) {
        failure.details = QString::fromUtf8(e.what());
    } catch (...) {
        failure.details = QStringLiteral("Unbekannter Fehler");
    }
    failure.details = withoutKeyMaterial(failure.details);
    // classify gets the original exception, not the filtered text.
    if (hooks.classify) {
        if (const std::optional<StartupFailureKind> kind = hooks.classify(error))
            failure.kind = *kind;
    }
    return failure;
}

} // namespace tervix
