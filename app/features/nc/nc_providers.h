#pragma once

// The NC feature in the root scope: the library of the open database, the live program list,
// the controller with the scan status, the folder watcher that the shell keeps alive, and the
// parts a program can be assigned to.

#include "core/scope.h"
#include "features/nc/data/nc_controller.h"
#include "features/nc/data/nc_library.h"
#include "features/nc/domain/nc_program.h"

#include <QList>
#include <QString>
#include <memory>
#include <variant>

namespace tervix {

extern const Provider<std::shared_ptr<NcLibrary>> ncLibraryProvider;
// The programs sorted by lower-cased path: loading until the first list.
extern const Provider<AsyncValue<QList<NcProgram>>> ncProgramsProvider;
extern const Provider<std::shared_ptr<NcController>> ncControllerProvider;
// The folder watcher: scans 5 s after it starts, 2 s after the last change and every 300 s.
extern const Provider<std::monostate> ncWatcherProvider;

// A part a program can be assigned to: "<part> · <customer>" and " · <drawing number>" when the
// part has one.
struct PartChoice {
    QString partId;
    QString label;
    bool operator==(const PartChoice&) const = default;
};
// One choice for every part of the archive, by lower-cased label; empty while it loads.
extern const Provider<QList<PartChoice>> partChoicesProvider;

} // namespace tervix
