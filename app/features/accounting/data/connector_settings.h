#pragma once

// Where the two accounting services are reached and how long one exchange may take. The
// addresses are settings (preferences "accounting.lexwareOfficeUrl" and "accounting.sevdeskUrl")
// whose defaults are the services' public https addresses; tests point them at loopback.

#include "core/scope.h"
#include "features/accounting/data/api_connector.h"

#include <QString>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace tervix {

class SecretStore;

struct ConnectorSettings {
    QString lexwareOfficeUrl = QStringLiteral("https://api.lexware.io/v1/");
    QString sevdeskUrl = QStringLiteral("https://my.sevdesk.de/api/v1/");
    std::chrono::milliseconds exchangeLimit = ApiConnector::exchangeLimit;

    bool operator==(const ConnectorSettings&) const = default;
};

// The settings from the preferences, defaults where nothing is stored.
extern const Provider<ConnectorSettings> connectorSettingsProvider;

// The credential name of a target's API key: "accounting-" + target name + "-token".
QString accountingTokenName(AccountingTarget target);

// The connector for the target with its key from the credential store. Fails with
// AccountingException when no key is stored (checked first, for every target), for a target
// without web API, for an address that is not https, and for a key with control characters.
// Failures of the credential store pass unchanged.
std::shared_ptr<ApiConnector> makeConnector(AccountingTarget target, SecretStore& secrets,
                                            std::shared_ptr<QNetworkAccessManager> http,
                                            const ConnectorSettings& settings);

} // namespace tervix
