#pragma once

#include "features/shell/shell_registry.h"

class QWidget;

namespace tervix {

// The page of a destination whose feature is not installed yet: its title and a quiet card.
QWidget* makePlaceholderPage(const DestinationInfo& destination);

} // namespace tervix
