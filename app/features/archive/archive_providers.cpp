#include "features/archive/archive_providers.h"

#include "core/database/app_database.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "features/orders/data/order_repository.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tervix {

namespace {

// A provider's value that follows a watched query: loading until its first run, then every new
// result or failure is set into the scope, so the provider's dependents are rebuilt.
template <typename T>
AsyncValue<QList<T>> follow(Ref& ref, const Provider<AsyncValue<QList<T>>>& self,
                            std::shared_ptr<WatchedQuery<QList<T>>> query) {
    Scope* scope = &ref.scope();
    auto* context = new QObject();
    QObject::connect(query.get(), &WatchedQueryBase::changed, context,
                     [scope, &self, raw = query.get()] {
                         scope->set(self, AsyncValue<QList<T>>::data(*raw->value()));
                     });
    QObject::connect(query.get(), &WatchedQueryBase::failed, context,
                     [scope, &self](const QString& message) {
                         scope->set(self, AsyncValue<QList<T>>::error(message));
                     });
    QPointer<QObject> guard(context);
    ref.onDispose([guard, query] { delete guard.data(); });
    // The first run may have finished while the query was made, before the connections above.
    if (query->value())
        return AsyncValue<QList<T>>::data(*query->value());
    if (!query->errorMessage().isEmpty())
        return AsyncValue<QList<T>>::error(query->errorMessage());
    return AsyncValue<QList<T>>::loading();
}

} // namespace

const Provider<std::shared_ptr<ArchiveRepository>>
    archiveRepositoryProvider(QStringLiteral("archiveRepositoryProvider"), [](Ref& ref) {
        return std::make_shared<ArchiveRepository>(ref.watch(databaseProvider),
                                                   ref.watch(clockProvider));
    });

const Provider<AsyncValue<QList<Customer>>>
    customersProvider(QStringLiteral("customersProvider"), [](Ref& ref) {
        return follow(ref, customersProvider,
                      ref.watch(archiveRepositoryProvider)->watchCustomers());
    });

const Provider<AsyncValue<QList<Part>>>
    partsProvider(QStringLiteral("partsProvider"), [](Ref& ref) {
        return follow(ref, partsProvider, ref.watch(archiveRepositoryProvider)->watchParts());
    });

const Provider<AsyncValue<QList<CustomerContact>>>
    contactsProvider(QStringLiteral("contactsProvider"), [](Ref& ref) {
        return follow(ref, contactsProvider, ref.watch(archiveRepositoryProvider)->watchContacts());
    });

namespace {

// The archive last built in a scope, shown while the next one is built, and the number of the
// newest build: a build that finishes after a newer one started (or after its value was
// disposed) is dropped.
struct ArchiveBuild {
    std::optional<QList<CustomerOverview>> last;
    quint64 generation = 0;
};

const Provider<std::shared_ptr<ArchiveBuild>>
    archiveBuildProvider(QStringLiteral("archiveBuildProvider"),
                         [](Ref&) { return std::make_shared<ArchiveBuild>(); });

} // namespace

// buildArchive of a large shop takes longer than a frame: it runs on a worker (with the search
// keys made there too), and the archive in view stays until the new one is set.
const Provider<AsyncValue<QList<CustomerOverview>>> archiveProvider(
    QStringLiteral("archiveProvider"), [](Ref& ref) -> AsyncValue<QList<CustomerOverview>> {
        const auto& customers = ref.watch(customersProvider);
        const auto& parts = ref.watch(partsProvider);
        const auto& orders = ref.watch(ordersProvider);
        const auto& contacts = ref.watch(contactsProvider);
        for (const QString& error : {customers.errorMessage(), parts.errorMessage(),
                                     orders.errorMessage(), contacts.errorMessage()}) {
            if (!error.isEmpty())
                return AsyncValue<QList<CustomerOverview>>::error(error);
        }
        if (!customers.hasData() || !parts.hasData() || !orders.hasData() || !contacts.hasData())
            return AsyncValue<QList<CustomerOverview>>::loading();
        const std::shared_ptr<ArchiveBuild> build = ref.read(archiveBuildProvider);
        const quint64 generation = ++build->generation;
        Scope* scope = &ref.scope();
        auto* context = new QObject();
        QPointer<QObject> guard(context);
        ref.onDispose([guard, build] {
            ++build->generation;
            if (guard)
                guard->deleteLater();
        });
        onUi(QtConcurrent::run([contacts = contacts.value(), customers = customers.value(),
                                orders = orders.value(), parts = parts.value()] {
            QList<CustomerOverview> archive = buildArchive(contacts, customers, orders, parts);
            for (const CustomerOverview& customer : std::as_const(archive))
                customer.prepareSearch();
            return archive;
        })).then(context, [scope, build, generation](QList<CustomerOverview> archive) {
            if (generation != build->generation)
                return;
            build->last = archive;
            scope->set(archiveProvider, AsyncValue<QList<CustomerOverview>>::data(archive));
        });
        return build->last ? AsyncValue<QList<CustomerOverview>>::data(*build->last)
                           : AsyncValue<QList<CustomerOverview>>::loading();
    });

const Provider<PartProgramsSection> partProgramsSectionProvider(
    QStringLiteral("partProgramsSectionProvider"),
    [](Ref&) -> PartProgramsSection { return [](Scope&, const QString&) { return nullptr; }; });

} // namespace tervix
