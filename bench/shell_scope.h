#pragma once

// The root values and the wiring a shell needs to start as in the program, on an empty encrypted
// database in the given folder (made there when missing): the shell's pages and banners read the
// order book from the first paint.

#include "core/database/app_database.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "in_memory_secret_store.h"
#include "root/app_composition.h"

#include <QFuture>
#include <memory>

namespace tervix::bench {

inline std::unique_ptr<Scope> emptyShellScope(const QString& folder) {
    ProductInfo info;
    info.name = QStringLiteral("Quenlor Tervix");
    info.executableName = QStringLiteral("tervix");
    const QString file = folder + QStringLiteral("/daten.db");
    std::vector<Override> overrides = appComposition();
    overrides.insert(
        overrides.end(),
        {Override::value(productInfoProvider, info),
         Override::value(startupNoticeProvider, std::optional<QString>()),
         Override::value(preferencesProvider,
                         Preferences::open(folder + QStringLiteral("/einstellungen.json"))),
         Override::value(databaseFileProvider, file),
         Override::value(
             secretStoreProvider,
             std::shared_ptr<SecretStore>(std::make_shared<testing::InMemorySecretStore>())),
         // A run never restarts the data: the hook only has to be there for the update banner.
         Override::value(replaceDataProvider, ReplaceData([](DataAction, std::optional<QString>,
                                                             std::optional<QString>) {
                             return QtFuture::makeReadyFuture();
                         })),
         Override::value(databaseProvider,
                         std::make_shared<AppDatabase>(file, QByteArray(64, 'a')))});
    return std::make_unique<Scope>(std::move(overrides));
}

// Makes the empty database once, so that every start measured opens an existing file.
inline void createEmptyDatabase(const QString& folder) {
    AppDatabase database(folder + QStringLiteral("/daten.db"), QByteArray(64, 'a'));
    database.select(QStringLiteral("SELECT 1")).waitForFinished();
}

} // namespace tervix::bench
