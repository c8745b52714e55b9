#pragma once

#include "core/platform/host_context.h"

#include <optional>

namespace tervix {

// The application's entry point, called once by the host on the UI thread. It returns an exit
// code when the process must end right away (after --delete-all-data, or when the start-up
// failed), and nothing when the window holds the application and the event loop should run.
std::optional<int> appMain(HostContext& host);

} // namespace tervix
