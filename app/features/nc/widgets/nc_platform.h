#pragma once

// The desktop's folder picker for the NC folder, behind an interface so the screens can be
// tested with a stand-in.

#include "core/scope.h"

#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace tervix {

class NcPlatform {
public:
    virtual ~NcPlatform() = default;
    // The system's folder picker with the confirm button "Diesen Ordner verwenden"; the chosen
    // folder, or nothing when cancelled.
    virtual QFuture<std::optional<QString>> pickFolder(QWidget* parent);
};

extern const Provider<std::shared_ptr<NcPlatform>> ncPlatformProvider;

} // namespace tervix
