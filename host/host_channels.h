#pragma once

#include "core/platform/method_channel.h"

#include <QMap>
#include <QObject>
#include <QString>

namespace tervix::host {

inline const QString kNetworkChannel = QStringLiteral("app/network");
inline const QString kNotifyChannel = QStringLiteral("app/notify");

// Creates the four channels (the names of text recognition and printer are ocrChannel::kName and
// printerChannel::kName) with the host's handlers installed; they are children of parent.
QMap<QString, MethodChannel*> createHostChannels(QObject* parent);

} // namespace tervix::host
