#include "root/app_main.h"

#include "core/data_folder.h"
#include "core/instance_lock.h"
#include "core/licenses.h"
#include "core/preferences.h"
#include "core/product_info.h"
#include "core/secrets/keyring_secret_store.h"
#include "core/view_folder.h"
#include "features/settings/data/data_reset.h"
#include "root/app_composition.h"
#include "root/app_root.h"

#include <cstdio>
#include <exception>

namespace tervix {

namespace {

// Held for the life of the process; released when it ends.
std::unique_ptr<InstanceLock>& instanceLock() {
    static std::unique_ptr<InstanceLock> lock;
    return lock;
}

void writeLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unbekannter Fehler");
    }
}

int startupFailed(const std::exception_ptr& error) {
    writeLine(QStringLiteral("Das Programm kann nicht starten: ") + describe(error));
    return kExitStartupFailed;
}

} // namespace

std::optional<int> appMain(HostContext& host) {
    // The product configuration, with the version of the running host.
    ProductInfo info;
    try {
        info = ProductInfo::load().withVersion(runningVersion(host.identity));
    } catch (...) {
        return startupFailed(std::current_exception());
    }
    return startApplication(host, info);
}

std::optional<int> startApplication(HostContext& host, const ProductInfo& info) {
    const HostIdentity& identity = host.identity;

    // One instance per user: a second start must not move or wipe data under the first one.
    try {
        if (!instanceLock()) {
            instanceLock() = InstanceLock::acquire(info.executableName);
            if (!instanceLock()) {
                writeLine(info.name +
                          QStringLiteral(" läuft bereits. Bitte das geöffnete Fenster verwenden."));
                return kExitAlreadyRunning;
            }
        }
    } catch (...) {
        return startupFailed(std::current_exception());
    }

    // Data of an earlier product name; a failure is reported and the start goes on.
    try {
        if (!info.previousNames.isEmpty())
            moveDataAfterRename(info, dataFolder(identity));
    } catch (const std::exception& e) {
        writeLine(QStringLiteral("Daten aus dem alten Ordner nicht übernommen: ") +
                  QString::fromUtf8(e.what()));
    }

    try {
        const std::shared_ptr<Preferences> preferences =
            Preferences::open(preferencesFileFor(databaseFile(identity)));

        if (host.arguments.contains(kDeleteAllDataOption)) {
            const std::shared_ptr<SecretStore> secrets = platformSecretStore(info);
            resetAllData(databaseFile(identity), *preferences, *secrets, viewFolderFor(info));
            return kExitWiped;
        }

        registerNativeLicenses();
        cleanViewFolder(viewFolderFor(info));

        const QString database = databaseFile(identity);
        const std::shared_ptr<SecretStore> secrets = platformSecretStore(info);
        auto* root = new AppRoot(info, preferences, database, secrets,
                                 appComposition(host.channels), host.window);
        host.window->setCentralWidget(root);
        return std::nullopt;
    } catch (...) {
        return startupFailed(std::current_exception());
    }
}

} // namespace tervix
