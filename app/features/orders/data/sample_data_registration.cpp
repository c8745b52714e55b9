// The welcome page's two buttons start through the sample data: with or without the sample
// orders, the welcome page is done afterwards.

#include "features/orders/data/sample_data.h"
#include "features/startup/startup_hooks.h"

namespace tervix {

namespace {

const bool registered = [] {
    StartupHooks::global().start = [](Scope& scope, bool withSampleData) {
        return scope.read(sampleDataProvider)->start(withSampleData);
    };
    return true;
}();

} // namespace

} // namespace tervix
