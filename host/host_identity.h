#pragma once

#include "core/platform/host_context.h"

#include <QString>

namespace tervix::host {

// The program's identity, fixed when the host is built (the Linux stand-in for the version
// resource of the executable).
HostIdentity buildIdentity();

// "Quenlor.tervix": the company name without blanks and the program name without ".exe".
QString appUserModelId();

// Window title and geometry of the top-level window, in logical pixels.
inline constexpr int kWindowX = 10;
inline constexpr int kWindowY = 10;
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

} // namespace tervix::host
