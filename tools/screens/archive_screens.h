#pragma once

// The archive's and the NC programs' screens for the screen renderer, on sample data.

#include "core/scope.h"

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace tervix {

using SaveScreen = std::function<void(QWidget* window, const QString& name)>;

// Renders the archive page, a customer, the part panel, the dialogs, the NC page, a program's
// panel and the NC settings card at the width; base holds the scope's usual overrides.
void renderArchiveScreens(const std::vector<Override>& base, int width, int height,
                          const SaveScreen& save);

} // namespace tervix
