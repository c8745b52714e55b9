#include "features/orders/widgets/orders_page.h"
#include "features/shell/shell_registry.h"

namespace tervix {

namespace {
// The orders page is the shell's first destination.
const bool registered = [] {
    ShellRegistry::global().setPage(Destination::orders, [](const ShellContext& context) {
        return new OrdersPage(context.scope);
    });
    return true;
}();
} // namespace

} // namespace tervix
