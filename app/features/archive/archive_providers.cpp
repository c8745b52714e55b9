#include "features/archive/archive_providers.h"

#include "core/database/app_database.h"
#include "core/root_providers.h"
#include "features/orders/data/order_repository.h"

#include <QPointer>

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
        return AsyncValue<QList<CustomerOverview>>::data(
            buildArchive(contacts.value(), customers.value(), orders.value(), parts.value()));
    });

const Provider<PartProgramsSection> partProgramsSectionProvider(
    QStringLiteral("partProgramsSectionProvider"),
    [](Ref&) -> PartProgramsSection { return [](Scope&, const QString&) { return nullptr; }; });

} // namespace tervix
