#pragma once

#include "core/platform/method_channel.h"

#include <QString>

namespace tervix {

// The host's channels for the life of the process, registered once by the entry point.
// Services that talk to the host find their channel here; nothing when none was registered.
void registerHostChannels(const QMap<QString, MethodChannel*>& channels);
MethodChannel* hostChannel(const QString& name);

} // namespace tervix
