/*
 * Asks the user for a directory in a window-modal dialog and hands the answer back through a
 * future, so the caller is not blocked. The provider at the end creates the object that callers
 * read from their scope.
 */
#include "features/nc/widgets/nc_platform.h"

#include <QFileDialog>
#include <QPromise>
#include <QStandardPaths>

namespace tervix {

QFuture<std::optional<QString>> NcPlatform::pickFolder(QWidget* parent) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("NC-Ordner wählen"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Diesen Ordner verwenden"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    // Shared because the handler below has to keep it alive after this function has returned.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // A cancelled dialog or an empty selection still yields a result, nullopt, so a waiting
        // continuation runs either way.
        promise->addResult(result == QDialog::Accepted && !chosen.isEmpty()
                               ? std::optional<QString>(chosen.first())
                               : std::nullopt);
        promise->finish();
    });
    dialog->open();
    return promise->future();
}

const Provider<std::shared_ptr<NcPlatform>>
    ncPlatformProvider(QStringLiteral("ncPlatformProvider"),
                       [](Ref&) { return std::make_shared<NcPlatform>(); });

} // namespace tervix
