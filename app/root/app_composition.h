#pragma once

// The one place where the program is plugged together: what each feature gives the shell (pages,
// banners, badges, watchers), the start-up pages' hooks, the linker of the schema upgrade and the
// clients of the host's channels. All of it reaches the features as overrides of providers of the
// root scope; nothing registers itself anywhere else. docs/building.md tells how a new feature
// adds its lines.

#include "core/platform/method_channel.h"
#include "core/scope.h"

#include <QMap>
#include <QString>
#include <vector>

namespace tervix {

// The wiring of every root scope; hostChannels are the host's channels by name (none in tools
// and tests without a host).
std::vector<Override> appComposition(const QMap<QString, MethodChannel*>& hostChannels = {});

} // namespace tervix
