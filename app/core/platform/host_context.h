#pragma once

#include "core/platform/method_channel.h"

#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tervix {

// What the host's version resource says about the running program: the numeric version and
// the company and product names that name the data folder.
struct HostIdentity {
    QString companyName;
    QString productName;
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;
};

// Everything the application gets from the host: its identity, the arguments without the
// program path, the top-level window to fill and the four named channels.
struct HostContext {
    HostIdentity identity;
    QStringList arguments;
    QMainWindow* window = nullptr;
    QMap<QString, MethodChannel*> channels;

    MethodChannel* channel(const QString& name) const { return channels.value(name, nullptr); }
};

} // namespace tervix
