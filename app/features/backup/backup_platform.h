#pragma once

// The operating system's side of the backup screens: the folder and file dialogs, opening a
// folder in the file manager, and the recovery-code sheet, which is printed through the host's
// printer channel, or, without a printer, saved as a PDF where the user chooses. The sheet never
// lies in a temporary folder. The operations are virtual so screens can be tested with a
// stand-in.

#include "core/scope.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace tervix {

class Preferences;
class PrinterPlatform;

class BackupPlatform {
public:
    BackupPlatform(std::shared_ptr<const PrinterPlatform> printer,
                   std::shared_ptr<Preferences> preferences);
    virtual ~BackupPlatform() = default;

    // The system's folder picker ("Diesen Ordner verwenden"); none when cancelled.
    virtual std::optional<QString> pickFolder(QWidget* parent, const std::optional<QString>& start);
    // The open dialog for "*.sicherung" files ("Öffnen"); none when cancelled.
    virtual std::optional<QString> pickBackupFile(QWidget* parent);
    // Shows the folder in the desktop's file manager. Fails with a BackupException when the
    // folder cannot be reached or the desktop has no program for folders.
    virtual QFuture<void> openFolder(const QString& path);
    // Opens the print dialog for the sheet, in which the user chooses the printer (at first the
    // one last used for printing, else the default) and the copies, or, when there is no
    // printer, saves it as a PDF the user names. Gives a short German line of what happened, or
    // an empty text when the user cancelled; fails with a German error.
    virtual QFuture<QString> printRecoveryCode(QWidget* parent, const QString& code,
                                               const QDateTime& time, const QString& product);

    // True when both paths lie on the same drive (file system); a path that does not exist yet
    // counts by its nearest existing folder.
    static bool sameDrive(const QString& a, const QString& b);

private:
    static QFuture<QString> savePdf(QWidget* parent, const QByteArray& pdf);

    std::shared_ptr<const PrinterPlatform> _printer;
    std::shared_ptr<Preferences> _preferences;
};

extern const Provider<std::shared_ptr<BackupPlatform>> backupPlatformProvider;

} // namespace tervix
