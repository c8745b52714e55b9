#pragma once

// The desktop's file services for the screens: choosing files to add, choosing where to save,
// and opening a file or a link with the program the desktop associates with it (xdg-open). The
// operations are virtual so screens can be tested with a stand-in.

#include "core/scope.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

class QWidget;

namespace tervix {

class AttachmentPlatform {
public:
    virtual ~AttachmentPlatform() = default;

    // The dialog for opening several files (confirm button "Hinzufügen"); the chosen files, or
    // an empty list when cancelled.
    virtual QFuture<QStringList> pickFiles(QWidget* parent);
    // The save dialog with the suggested name (confirm button "Speichern"); writes the bytes to
    // the chosen path (through a partial file, flushed, replacing a file there) and gives the
    // path, or nothing when cancelled.
    virtual QFuture<std::optional<QString>> saveFile(const QString& suggestedName,
                                                     const QByteArray& bytes, QWidget* parent);
    // Opens the file with its associated program. A file of a type that runs code when opened
    // (scripts, programs, launchers) is refused with an AttachmentException, and so is a file
    // that the desktop finds no program for.
    virtual QFuture<void> openFile(const QString& path);
    // Opens an http, https, mailto or tel link; any other link is refused with an
    // AttachmentException, as is one that the desktop finds no program for.
    virtual QFuture<void> openLink(const QUrl& link);

    // True for a file that would run code when opened: by its extension or by its content.
    static bool runsCode(const QString& path);
    static bool isOpenableLink(const QUrl& link);

protected:
    // Hands the address to the desktop; false when it has no program to start for it.
    virtual QFuture<bool> launch(const QUrl& address);
};

// Hands an address (a file, a folder, a link) to the desktop's opener; false when it has no
// program to start for it. AttachmentPlatform's launch, for other features' platforms.
QFuture<bool> launchWithDesktop(const QUrl& address);

extern const Provider<std::shared_ptr<AttachmentPlatform>> attachmentPlatformProvider;

} // namespace tervix
