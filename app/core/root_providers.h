#pragma once

// The providers that only the root scope fills (AppRoot overrides each of them). Reading one
// outside that scope throws "<name> must be overridden".

#include "core/product_info.h"
#include "core/scope.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tervix {

class AppDatabase;
class Preferences;
class SecretStore;

// The restart hook: closes the database, runs the action while nothing is open, reopens and
// rebuilds every provider. The future completes when the database is open again (or failed).
using DataAction = std::function<QFuture<void>()>;
using ReplaceData = std::function<QFuture<void>(DataAction action, std::optional<QString> busyText,
                                                std::optional<QString> notice)>;

extern const Provider<ProductInfo> productInfoProvider;
extern const Provider<std::shared_ptr<Preferences>> preferencesProvider;
extern const Provider<QString> databaseFileProvider;
extern const Provider<std::shared_ptr<SecretStore>> secretStoreProvider;
extern const Provider<ReplaceData> replaceDataProvider;
// Its own body gives none instead of throwing.
extern const Provider<std::optional<QString>> startupNoticeProvider;
// Overridden only while a database is open.
extern const Provider<std::shared_ptr<AppDatabase>> databaseProvider;

} // namespace tervix
