#pragma once

// A real encrypted database, a credential store in memory that counts its reads, the two fake
// services, and a scope over all of them with a fixed clock, for the tests of the accounting
// service, its providers and its screens.

#include "core/clock.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "fake_accounting_servers.h"
#include "features/accounting/data/accounting_service.h"
#include "features/orders/data/order_repository.h"
#include "support/in_memory_secret_store.h"
#include "support/temporary_folder.h"
#include "support/test_database.h"

#include <QNetworkAccessManager>

namespace tervix::testing {

class CountingSecretStore : public InMemorySecretStore {
public:
    std::optional<QByteArray> read(const QString& name) override {
        ++reads;
        return InMemorySecretStore::read(name);
    }
    int reads = 0;
};

class AccountingFixture {
public:
    AccountingFixture() {
        preferences = Preferences::open(folder.filePath(QStringLiteral("einstellungen.json")));
        preferences->setString(QStringLiteral("accounting.lexwareOfficeUrl"), lexware.baseUrl());
        preferences->setString(QStringLiteral("accounting.sevdeskUrl"), sevdesk.baseUrl());
    }

    Clock clock() const {
        return [this] { return now; };
    }

    std::vector<Override> overrides() const {
        return {Override::value(preferencesProvider, preferences),
                Override::value(databaseProvider, db.db),
                Override::value(secretStoreProvider, store),
                Override::value(clockProvider, clock())};
    }

    std::shared_ptr<AccountingService> service() const {
        ConnectorSettings connectors;
        connectors.lexwareOfficeUrl = lexware.baseUrl();
        connectors.sevdeskUrl = sevdesk.baseUrl();
        return std::make_shared<AccountingService>(db.db, secrets, http, clock(), connectors);
    }

    // A stored order (hand-overs refer to stored orders).
    Order addOrder(const QString& customer, const QString& part, qint64 quantity = 2,
                   std::optional<qint64> price = 1500, OrderStatus status = OrderStatus::done) {
        OrderInput input;
        input.customer = customer;
        input.partName = part;
        input.quantity = quantity;
        input.unitPriceCents = price;
        input.status = status;
        return await(orders.create(input));
    }
    QStringList addOrders(int n) {
        QStringList ids;
        for (int i = 0; i < n; ++i)
            ids.append(addOrder(QStringLiteral("Weber GmbH"), QStringLiteral("Teil %1").arg(i)).id);
        return ids;
    }

    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(8, 15, 30));
    TemporaryFolder folder;
    std::shared_ptr<Preferences> preferences;
    TestDatabase db;
    SqlOrderRepository orders{db.db, clock()};
    std::shared_ptr<CountingSecretStore> secrets = std::make_shared<CountingSecretStore>();
    // The credential store of the scope: the one in memory unless a test sets another.
    std::shared_ptr<SecretStore> store = secrets;
    std::shared_ptr<QNetworkAccessManager> http = std::make_shared<QNetworkAccessManager>();
    FakeLexwareOffice lexware;
    FakeSevdesk sevdesk;
};

} // namespace tervix::testing
