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

// The same in two steps, for the start: the channels, which answer every call with "not
// implemented" until the host's handlers are installed, and then those handlers (they connect to
// the system's and the session's bus). Nothing calls a channel before the event loop runs, so the
// start installs them after the application's entry point has set the database opening off.
QMap<QString, MethodChannel*> createChannels(QObject* parent);
void installHostHandlers(const QMap<QString, MethodChannel*>& channels, QObject* parent);

// Connects to the system's and the session's bus on a worker: each connection is a round trip the
// UI thread would otherwise wait for when it installs the handlers. The start calls it right after
// making the application object; only the first call counts.
void startConnectingBuses();

} // namespace tervix::host
