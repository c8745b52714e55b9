#pragma once

// The welcome page's sample data: whether the welcome page is due, inserting the fourteen sample
// orders once, and counting and removing them again. Only orders that the seeding inserted are
// ever counted or removed, never an order of the user with the same names.

#include "core/clock.h"
#include "core/scope.h"

#include <QFuture>
#include <memory>

namespace tervix {

class AppDatabase;

class SampleData {
public:
    SampleData(std::shared_ptr<AppDatabase> database, Clock clock);

    // True on a fresh database only: no welcome_done, no sample_data_seeded, no order row.
    QFuture<bool> needsWelcome();
    // Inserts the sample orders when asked (once per database), then marks the welcome page
    // done. When the insertion fails the welcome page stays due and the future fails.
    QFuture<void> start(bool withSampleData);
    // The sample orders still present.
    QFuture<int> count();
    // Soft-deletes them with the customers and parts only they needed; returns how many.
    QFuture<int> remove();

private:
    std::shared_ptr<AppDatabase> _database;
    Clock _clock;
};

extern const Provider<std::shared_ptr<SampleData>> sampleDataProvider;
// The sample orders still present, counted again after every change of the orders.
extern const Provider<QFuture<int>> sampleOrderCountProvider;

} // namespace tervix
