/*
 * Wires the NC feature into the scope. The library is built from the database, the vault and the
 * clock; the program list and the controller build on the library, and the watcher on the
 * controller. The program list starts with the feed's present value and is replaced on each change
 * signal, while the part choices are derived from the archive. The helper object and the watcher
 * created here are deleted in onDispose callbacks.
 */
#include "features/nc/nc_providers.h"

#include "core/root_providers.h"
#include "features/archive/archive_providers.h"
#include "features/attachments/data/file_vault.h"
#include "features/nc/data/database_nc_store.h"
#include "features/nc/data/nc_timers.h"
#include "features/nc/data/nc_watcher.h"

#include <QPointer>
#include <algorithm>

namespace tervix {

const Provider<std::shared_ptr<NcLibrary>>
    ncLibraryProvider(QStringLiteral("ncLibraryProvider"), [](Ref& ref) {
        return std::make_shared<NcLibrary>(
            std::make_shared<DatabaseNcStore>(ref.watch(databaseProvider)),
            ref.watch(fileVaultProvider), ref.watch(clockProvider));
    });

const Provider<AsyncValue<QList<NcProgram>>> ncProgramsProvider(
    QStringLiteral("ncProgramsProvider"), [](Ref& ref) -> AsyncValue<QList<NcProgram>> {
        std::shared_ptr<NcProgramFeed> feed = ref.watch(ncLibraryProvider)->watchPrograms();
        Scope* scope = &ref.scope();
        // Serves only as the connection's context: deleting it on dispose cuts the connection, so
        // that no later change writes into the scope.
        auto* context = new QObject();
        // The feed stores this lambda, so it captures a raw pointer; a shared_ptr here would make
        // the feed keep itself alive.
        QObject::connect(feed.get(), &NcProgramFeed::changed, context, [scope, raw = feed.get()] {
            scope->set(ncProgramsProvider, raw->value());
        });
        QPointer<QObject> guard(context);
        // Holding feed in the callback keeps it alive for as long as the raw pointer above may be
        // used.
        ref.onDispose([guard, feed] { delete guard.data(); });
        return feed->value();
    });

const Provider<std::shared_ptr<NcController>>
    ncControllerProvider(QStringLiteral("ncControllerProvider"), [](Ref& ref) {
        return std::make_shared<NcController>(ref.watch(ncLibraryProvider),
                                              ref.watch(clockProvider));
    });

const Provider<std::monostate> ncWatcherProvider(QStringLiteral("ncWatcherProvider"), [](Ref& ref) {
    std::shared_ptr<NcController> controller;
    try {
        controller = ref.watch(ncControllerProvider);
    } catch (const NotOverriddenError&) {
        // A scope without a database (a tool showing the shell) has no folder to watch.
        return std::monostate{};
    }
    // The provider's value is empty; what counts is that the watcher lives until the provider is
    // disposed.
    auto* watcher = new NcWatcher(controller, ref.watch(ncTimersProvider));
    QPointer<NcWatcher> guard(watcher);
    ref.onDispose([guard] { delete guard.data(); });
    return std::monostate{};
});

const Provider<QList<PartChoice>>
    partChoicesProvider(QStringLiteral("partChoicesProvider"), [](Ref& ref) {
        const AsyncValue<QList<CustomerOverview>>& archive = ref.watch(archiveProvider);
        QList<PartChoice> choices;
        // An archive without data, whether loading or failed, yields no choices.
        if (!archive.hasData())
            return choices;
        struct Keyed {
            QString key;
            PartChoice choice;
        };
        std::vector<Keyed> keyed;
        for (const CustomerOverview& customer : archive.value()) {
            for (const PartOverview& part : customer.parts) {
                QString label = part.part.name + QStringLiteral(" · ") + customer.customer.name;
                if (part.part.drawingNumber)
                    label += QStringLiteral(" · ") + *part.part.drawingNumber;
                keyed.push_back({label.toLower(), PartChoice{part.part.id, label}});
            }
        }
        // The lower-cased label serves only for sorting; the shown one keeps its case. Equal
        // labels stay in archive order.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        choices.reserve(qsizetype(keyed.size()));
        for (Keyed& k : keyed)
            choices.append(std::move(k.choice));
        return choices;
    });

} // namespace tervix
