/*
 * Builds the connector for an accounting service from stored addresses and a stored API key. The
 * provider fills ConnectorSettings from the preferences, and makeConnector combines these with the
 * key read under accountingTokenName. Problems with key, target or address are thrown directly
 * from makeConnector, before any request exists.
 */
#include "features/accounting/data/connector_settings.h"

#include "core/database/database_key.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/secrets/secret_store.h"
#include "features/accounting/data/lexware_office_connector.h"
#include "features/accounting/data/sevdesk_connector.h"

namespace tervix {

const Provider<ConnectorSettings>
    connectorSettingsProvider(QStringLiteral("connectorSettingsProvider"), [](Ref& ref) {
        const auto& preferences = ref.watch(preferencesProvider);
        // Starts from the defaults and replaces only addresses that are stored. The time limit is
        // not read from the preferences and keeps its default. Addresses are not checked here but
        // when a connector is made.
        ConnectorSettings settings;
        if (const auto url = preferences->getString(QStringLiteral("accounting.lexwareOfficeUrl")))
            settings.lexwareOfficeUrl = *url;
        if (const auto url = preferences->getString(QStringLiteral("accounting.sevdeskUrl")))
            settings.sevdeskUrl = *url;
        return settings;
    });

QString accountingTokenName(AccountingTarget target) {
    // Keys are looked up under this exact name, so changing its form would make keys already
    // stored under the old one unfindable.
    return QStringLiteral("accounting-") + accountingTargetName(target) + QStringLiteral("-token");
}

std::shared_ptr<ApiConnector> makeConnector(AccountingTarget target, SecretStore& secrets,
                                            std::shared_ptr<QNetworkAccessManager> http,
                                            const ConnectorSettings& settings) {
    const QString label = accountingTargetLabel(target);
    std::optional<QByteArray> stored = secrets.read(accountingTokenName(target));
    if (!stored)
        throw AccountingException(QStringLiteral("Für ") + label +
                                  QStringLiteral(" ist noch kein API-Schlüssel hinterlegt "
                                                 "(Einstellungen › Rechnungsprogramm)."));
    // A line break in the key would end the header and start another one.
    bool controlCharacters = false;
    // The cast matters where char is signed: the first UTF-8 byte of "ä", 0xC3, would be -61 and
    // wrongly count as below 0x20. The result is only noted here, so that the stored bytes are
    // wiped before any of the later exceptions leaves the function.
    for (const char c : *stored)
        controlCharacters |= (static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
    QString key = QString::fromUtf8(*stored);
    wipe(*stored);
    if (!accountingTargetHasApi(target))
        throw AccountingException(
            label + QStringLiteral(" wird über Datei oder Zwischenablage angebunden."));
    if (controlCharacters)
        throw AccountingException(QStringLiteral("Der API-Schlüssel für ") + label +
                                  QStringLiteral(" enthält unzulässige Zeichen. Bitte in den "
                                                 "Einstellungen neu eintragen."));
    // Every target with a web API other than lexwareOffice gets the sevDesk connector below, so a
    // further API target needs its own branch here.
    if (target == AccountingTarget::lexwareOffice)
        return std::make_shared<LexwareOfficeConnector>(
            std::move(http), std::move(key), checkedBaseUrl(settings.lexwareOfficeUrl, target),
            settings.exchangeLimit);
    return std::make_shared<SevdeskConnector>(std::move(http), std::move(key),
                                              checkedBaseUrl(settings.sevdeskUrl, target),
                                              settings.exchangeLimit);
}

} // namespace tervix
