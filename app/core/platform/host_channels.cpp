/*
 * Maps names to channels held by QPointer, so a lookup gives null both for an unknown name and for
 * a channel destroyed since. Registering a name again replaces its entry.
 */
#include "core/platform/host_channels.h"

#include <QMap>
#include <QPointer>

namespace tervix {

namespace {
QMap<QString, QPointer<MethodChannel>>& registry() {
    static QMap<QString, QPointer<MethodChannel>> channels;
    return channels;
}
} // namespace

void registerHostChannels(const QMap<QString, MethodChannel*>& channels) {
    for (auto it = channels.cbegin(); it != channels.cend(); ++it)
        registry().insert(it.key(), it.value());
}

MethodChannel* hostChannel(const QString& name) {
    return registry().value(name).data();
}

} // namespace tervix
