/*
 * Carries out the desktop side of the backup: file dialogs, opening a folder, and handing the
 * recovery code to paper or to a PDF. printRecoveryCode picks the way: without a printer channel,
 * or with an empty printer list, it goes to savePdf, otherwise to the print dialog. Its outcome is
 * a line of text, with an empty text for a cancelled dialog, and failures travel in the future.
 * The provider at the end decides whether there is a printer channel at all.
 */
#include "features/backup/backup_platform.h"

#include "core/object_continuation.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/worker.h"
#include "features/backup/data/backup_io.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/widgets/recovery_code_sheet.h"
#include "features/orders/print/print_dialog.h"
#include "features/orders/print/printer_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <sys/stat.h>

namespace tervix {

namespace {

// Walks up from the path until stat succeeds. For /mnt/disk/a/b, where only /mnt/disk exists, it
// tries b, then a, then gives the device of /mnt/disk. stat follows links, so a linked folder
// counts by the place it leads to.
std::optional<dev_t> deviceOf(const QString& path) {
    QString probe = QFileInfo(path).absoluteFilePath();
    while (true) {
        struct stat info {};
        if (::stat(QFile::encodeName(probe).constData(), &info) == 0)
            return info.st_dev;
        const QString parent = QFileInfo(probe).absolutePath();
        // The root is its own parent, which ends the loop when not even the root could be read.
        if (parent == probe)
            return std::nullopt;
        probe = parent;
    }
}

// Gives a future that is already finished, so that branches with nothing to wait for return the
// same type as those that wait.
QFuture<QString> readyText(const QString& text) {
    QPromise<QString> promise;
    QFuture<QString> future = promise.future();
    promise.start();
    promise.addResult(text);
    promise.finish();
    return future;
}

} // namespace

// The printer may be null; printRecoveryCode tests for it.
BackupPlatform::BackupPlatform(std::shared_ptr<const PrinterPlatform> printer,
                               std::shared_ptr<Preferences> preferences)
    : _printer(std::move(printer)), _preferences(std::move(preferences)) {}

std::optional<QString> BackupPlatform::pickFolder(QWidget* parent,
                                                  const std::optional<QString>& start) {
    QFileDialog dialog(parent, QStringLiteral("Sicherungsordner wählen"),
                       start.value_or(QDir::homePath()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Diesen Ordner verwenden"));
    // exec() blocks until the dialog closes. The second test keeps first() from being called on an
    // empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> BackupPlatform::pickBackupFile(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Sicherung wählen"), QDir::homePath(),
                       QStringLiteral("Sicherungen (*.sicherung)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Öffnen"));
    // As in pickFolder: cancelled or nothing selected gives none.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

QFuture<void> BackupPlatform::openFolder(const QString& path) {
    // Qt's own opening tells only whether xdg-open could be started: without a program for
    // folders nothing happened and nothing was said.
    if (!QFileInfo(path).isDir())
        return failedFuture<void>(
            std::make_exception_ptr(BackupException(BackupException::folderUnreachable(path))));
    // The path is captured by copy, because the caller's string may be gone when the answer comes.
    // An answer of false is turned into an exception, so callers have one way to learn of a
    // failure.
    return onUi(launchWithDesktop(QUrl::fromLocalFile(path))).then([path](bool started) {
        if (!started)
            throw BackupException(
                QStringLiteral("Der Ordner „%1“ konnte nicht geöffnet werden: Auf diesem Rechner "
                               "ist kein Programm für Ordner eingerichtet.")
                    .arg(path));
    });
}

QFuture<QString> BackupPlatform::printRecoveryCode(QWidget* parent, const QString& code,
                                                   const QDateTime& time, const QString& product) {
    // Built once and copied into the lambdas, so the PDF and the printed page show the same code,
    // product and day. Only the date of the time is used.
    const RecoveryCodeSheet sheet{code, product, time.date()};
    if (!_printer)
        return savePdf(parent, sheet.pdf());
    // The parent can be destroyed while the printer list is fetched; the dialogs then open without
    // a parent. The printer and the preferences are copied too, so the continuation does not touch
    // this object.
    QPointer<QWidget> guard(parent);
    const std::shared_ptr<const PrinterPlatform> printer = _printer;
    const std::shared_ptr<Preferences> preferences = _preferences;
    return onUi(printer->printers())
        .then([guard, printer, preferences, sheet](const QList<PrinterInfo>& printers) {
            // A channel that lists no printers ends the same way as no channel.
            if (printers.isEmpty())
                return savePdf(guard, sheet.pdf());
            // The print dialog of the order sheet: the user picks the printer (the one
            // last used, else the default, is chosen at first) and the copies, and sees
            // the page before it goes out.
            PrintDocument document;
            document.title = sheet.title();
            document.heading = QStringLiteral("Wiederherstellungscode");
            document.subtitle = sheet.subLine();
            // The page number is ignored: whichever page is asked for, the one sheet is rendered
            // at the dpi given.
            document.draw = [sheet](int, double dpi) {
                return PrinterPage{sheet.render(dpi), Paper::a4, false, false};
            };
            PrintDialog dialog(printer, preferences, document, guard);
            dialog.exec();
            // Without both a message and a chosen printer the dialog counts as cancelled, which
            // the empty text tells the caller.
            if (!dialog.resultMessage() || !dialog.chosenPrinter())
                return readyText(QString());
            return readyText(QStringLiteral("Der Code wurde an „") + *dialog.chosenPrinter() +
                             QStringLiteral("“ geschickt."));
        })
        .unwrap();
}

QFuture<QString> BackupPlatform::savePdf(QWidget* parent, const QByteArray& pdf) {
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Wiederherstellungscode speichern"),
        QDir::home().filePath(QStringLiteral("Wiederherstellungscode.pdf")),
        QStringLiteral("PDF (*.pdf)"));
    // An empty path means that the user cancelled the dialog.
    if (path.isEmpty())
        return readyText(QString());
    try {
        // Mode 0600 lets only the file's owner read or write the code.
        durable::writeFile(
            path, [&](int fd) { durable::writeAll(fd, pdf, path); }, 0600);
    } catch (...) {
        // The error is put into the future instead of being thrown, so the direct call and the
        // call inside the continuation fail alike. Its text is made readable first and carried as
        // a runtime_error.
        QPromise<QString> promise;
        QFuture<QString> future = promise.future();
        promise.start();
        promise.setException(std::make_exception_ptr(
            std::runtime_error(backup_io::failureText(std::current_exception()).toStdString())));
        promise.finish();
        return future;
    }
    return readyText(QStringLiteral("Der Code wurde als PDF gespeichert: ") + path);
}

// If no device can be found for one of the paths, the answer is false.
bool BackupPlatform::sameDrive(const QString& a, const QString& b) {
    const auto first = deviceOf(a);
    const auto second = deviceOf(b);
    return first && second && *first == *second;
}

const Provider<std::shared_ptr<BackupPlatform>>
    backupPlatformProvider(QStringLiteral("backupPlatformProvider"), [](Ref& ref) {
        std::shared_ptr<const PrinterPlatform> printer;
        // Only the missing override is caught; another error of the printer provider passes on to
        // the reader.
        try {
            printer = ref.read(printerPlatformProvider);
        } catch (const NotOverriddenError&) {
            // Without the host's channel the sheet is saved as a PDF.
        }
        return std::make_shared<BackupPlatform>(printer, ref.read(preferencesProvider));
    });

} // namespace tervix
