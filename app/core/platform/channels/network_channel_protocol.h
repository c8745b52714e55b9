#pragma once

// The channel "app/network": whether the current internet connection costs money per use.
//
//   isMetered   → bool; never an error: every failure answers false
//   any other   → not implemented

#include <QLatin1String>

namespace tervix::networkChannel {

inline constexpr QLatin1String kName("app/network");

inline constexpr QLatin1String kIsMetered("isMetered");

} // namespace tervix::networkChannel
