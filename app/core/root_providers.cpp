/*
 * Defines the global provider objects that the header declares. A scope finds a provider's value
 * by the object's address, so each needs exactly this one definition. Those made with root() have
 * no value until a scope overrides them.
 */
#include "core/root_providers.h"

namespace tervix {

const Provider<ProductInfo> productInfoProvider =
    Provider<ProductInfo>::root(QStringLiteral("productInfoProvider"));
const Provider<std::shared_ptr<Preferences>> preferencesProvider =
    Provider<std::shared_ptr<Preferences>>::root(QStringLiteral("preferencesProvider"));
const Provider<QString> databaseFileProvider =
    Provider<QString>::root(QStringLiteral("databaseFileProvider"));
const Provider<std::shared_ptr<SecretStore>> secretStoreProvider =
    Provider<std::shared_ptr<SecretStore>>::root(QStringLiteral("secretStoreProvider"));
const Provider<ReplaceData> replaceDataProvider =
    Provider<ReplaceData>::root(QStringLiteral("replaceDataProvider"));
// Not made with root(), so a scope without a notice can still read it; an override keeps this body
// from running.
const Provider<std::optional<QString>>
    startupNoticeProvider(QStringLiteral("startupNoticeProvider"),
                          [](Ref&) { return std::optional<QString>(); });
const Provider<std::shared_ptr<AppDatabase>> databaseProvider =
    Provider<std::shared_ptr<AppDatabase>>::root(QStringLiteral("databaseProvider"));

} // namespace tervix
