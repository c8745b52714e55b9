#pragma once

// Where the update flow stands: the phase, the manifest found, the download's progress, the last
// failure, the time of the last completed check and whether the countdown to the installation
// runs.

#include "features/updates/domain/update_manifest.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tervix {

enum class UpdatePhase {
    idle,
    checking,
    upToDate,
    available,
    downloading,
    ready,
    installing,
    failed
};

// Stored by name in "updates.mode"; absent or unknown names mean automatic.
enum class UpdateMode { automatic, ask };

struct UpdateStatus {
    UpdatePhase phase = UpdatePhase::idle;
    std::optional<UpdateManifest> manifest;
    double progress = 0.0;
    std::optional<QString> error;
    std::optional<QDateTime> checkedAt;
    bool autoInstall = false;

    // Phase, progress and autoInstall stay unless given; the error is always replaced (a copy
    // without one has none); manifest and check time are kept.
    UpdateStatus copyWith(std::optional<UpdatePhase> newPhase, std::optional<double> newProgress,
                          std::optional<QString> newError,
                          std::optional<bool> newAutoInstall = std::nullopt) const {
        UpdateStatus copy = *this;
        if (newPhase)
            copy.phase = *newPhase;
        if (newProgress)
            copy.progress = *newProgress;
        copy.error = std::move(newError);
        if (newAutoInstall)
            copy.autoInstall = *newAutoInstall;
        return copy;
    }

    bool operator==(const UpdateStatus&) const = default;
};

} // namespace tervix
