#pragma once

// Symbols of the backup screens that the design system's set does not carry (glyphs of the same
// Material Icons font).

#include "design/icons.h"

namespace tervix::backup_icons {

inline constexpr AppIcon shield{0xe9e0};
inline constexpr AppIcon key{0xe73c};
inline constexpr AppIcon password{0xf042};
inline constexpr AppIcon print{0xe8ad};
inline constexpr AppIcon copy{0xe14d};
inline constexpr AppIcon lockOpen{0xe898};
inline constexpr AppIcon visibility{0xe8f4};
inline constexpr AppIcon visibilityOff{0xe8f5};
inline constexpr AppIcon file{0xe24d};
inline constexpr AppIcon folderOpen{0xe2c8};

} // namespace tervix::backup_icons
