#pragma once

#include "core/platform/method_channel.h"

#include <QMap>
#include <QObject>
#include <QString>

namespace tervix::host {

inline const QString kNetworkChannel = QStringLiteral("app/network");
inline const QString kNotifyChannel = QStringLiteral("app/notify");
inline const QString kOcrChannel = QStringLiteral("app/ocr");

// Creates the four channels (the printer's name is printerChannel::kName) with the host's handlers
// installed; they are children of parent.
QMap<QString, MethodChannel*> createHostChannels(QObject* parent);

} // namespace tervix::host
