/*
 * Starts a run on the controller and, once it ends, reports the outcome in a snack bar over the
 * given widget.
 */
#include "features/backup/widgets/backup_now.h"

#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/widgets/snack_bar.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_providers.h"
#include "features/backup/domain/backup_errors.h"

#include <QPointer>

namespace tervix {

void backupNow(QWidget* context, Scope& scope) {
    // The widget may be gone by the time the run ends.
    QPointer<QWidget> guard(context);
    onUi(scope.read(backupControllerProvider)->runNow()).then(context, [guard](QFuture<void> done) {
        try {
            // Rethrows the exception of a failed run, which leads to the catch below.
            done.waitForFinished();
            if (guard)
                SnackBar::show(guard, QStringLiteral("Sicherung erstellt."));
        } catch (const BackupException& e) {
            if (guard)
                SnackBar::show(guard, e.message());
        }
    });
}

} // namespace tervix
