/*
 * Shows the file dialogs and hands files and links to the desktop, with each operation answering
 * through a future instead of blocking the interface. The dialogs finish a shared promise from
 * their finished signal, and saving first writes the bytes on a worker. Opening checks the file or
 * link, then goes through the virtual launch to launchWithDesktop, which watches an xdg-open
 * process. A refusal or a missing program reaches the caller as an AttachmentException in the
 * future, with a text to show the user.
 */
#include "features/attachments/data/attachment_platform.h"

#include "core/object_continuation.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/worker.h"
#include "features/attachments/domain/attachment.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QPromise>
#include <QTimer>

namespace tervix {

namespace {

// How long an opener may run before the address counts as opened (see launch).
constexpr std::chrono::milliseconds kOpenerGrace(5000);

// Extensions of files that start a program, a script or an installer when opened.
const QStringList& codeExtensions() {
    // Entries are lower case and without the dot, as runsCode compares them with the lowered
    // suffix.
    static const QStringList list = {
        QStringLiteral("desktop"),     QStringLiteral("sh"),  QStringLiteral("bash"),
        QStringLiteral("zsh"),         QStringLiteral("csh"), QStringLiteral("ksh"),
        QStringLiteral("run"),         QStringLiteral("bin"), QStringLiteral("appimage"),
        QStringLiteral("exe"),         QStringLiteral("msi"), QStringLiteral("bat"),
        QStringLiteral("cmd"),         QStringLiteral("com"), QStringLiteral("scr"),
        QStringLiteral("ps1"),         QStringLiteral("vbs"), QStringLiteral("vbe"),
        QStringLiteral("js"),          QStringLiteral("jse"), QStringLiteral("wsf"),
        QStringLiteral("wsh"),         QStringLiteral("hta"), QStringLiteral("jar"),
        QStringLiteral("py"),          QStringLiteral("pyw"), QStringLiteral("pl"),
        QStringLiteral("rb"),          QStringLiteral("php"), QStringLiteral("lnk"),
        QStringLiteral("reg"),         QStringLiteral("cpl"), QStringLiteral("pif"),
        QStringLiteral("application"), QStringLiteral("deb"), QStringLiteral("rpm"),
        QStringLiteral("flatpakref"),  QStringLiteral("so"),  QStringLiteral("elf")};
    return list;
}

// Types (and their subtypes) whose opening runs code.
const QStringList& codeMimeTypes() {
    static const QStringList list = {QStringLiteral("application/x-executable"),
                                     QStringLiteral("application/x-sharedlib"),
                                     QStringLiteral("application/x-pie-executable"),
                                     QStringLiteral("application/x-shellscript"),
                                     QStringLiteral("application/x-desktop"),
                                     QStringLiteral("application/x-ms-dos-executable"),
                                     QStringLiteral("application/x-msdownload"),
                                     QStringLiteral("application/x-msi"),
                                     QStringLiteral("application/java-archive"),
                                     QStringLiteral("application/x-python"),
                                     QStringLiteral("text/x-python"),
                                     QStringLiteral("application/x-perl"),
                                     QStringLiteral("application/x-ruby"),
                                     QStringLiteral("application/x-php")};
    return list;
}

} // namespace

// Either test is enough to refuse the file. The name is checked first, as that needs no look into
// the file.
bool AttachmentPlatform::runsCode(const QString& path) {
    const QFileInfo info(path);
    // The suffix is what follows the last dot: "Rechnung.pdf.EXE" gives "exe" and is refused,
    // whatever its content.
    if (codeExtensions().contains(info.suffix().toLower()))
        return true;
    // By content too: a program or script under a harmless-looking name.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent);
    for (const QString& name : codeMimeTypes()) {
        // inherits is true for the type itself and for types derived from it, so a more specific
        // script type is caught without being listed.
        if (type.inherits(name))
            return true;
    }
    return false;
}

bool AttachmentPlatform::isOpenableLink(const QUrl& link) {
    const QString scheme = link.scheme().toLower();
    // A list of what is allowed: file: links, a program's own schemes and a relative link with no
    // scheme are refused.
    return link.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                              scheme == QLatin1String("mailto") || scheme == QLatin1String("tel"));
}

// Returns at once with a future that is fulfilled when the dialog closes. QPromise can only be
// moved, so a shared pointer lets the signal handler own it after this method has returned.
QFuture<QStringList> AttachmentPlatform::pickFiles(QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Hinzufügen"));
    auto promise = std::make_shared<QPromise<QStringList>>();
    promise->start();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise](int result) {
        // finished is emitted for accepting and for cancelling, so the future gets a result in
        // both cases.
        promise->addResult(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        promise->finish();
    });
    // open shows the dialog without a nested event loop, unlike exec; the handler must be
    // connected before.
    dialog->open();
    return promise->future();
}

// Runs in two stages under one promise: the dialog gives the path, then a worker writes the bytes.
// The future is finished only after the write, so a path in it means that the file is in place.
QFuture<std::optional<QString>> AttachmentPlatform::saveFile(const QString& suggestedName,
                                                             const QByteArray& bytes,
                                                             QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Speichern"));
    // Only the last part of the suggested name is used: "a/b.pdf" proposes "b.pdf", so the name
    // cannot choose the folder.
    dialog->selectFile(QFileInfo(suggestedName).fileName());
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    // The bytes are captured by value, as the caller's reference may be gone when the user
    // decides.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise, bytes](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) {
            promise->addResult(std::nullopt);
            promise->finish();
            return;
        }
        const QString path = files.first();
        // Writing and flushing can take long, so it runs on the worker. Path and bytes are copied
        // into the task; the inner lambda may use references because writeFile calls it before
        // returning.
        onUi(runOnWorker([path, bytes] {
            // A saved file is the user's own, readable as any file they make; never executable.
            durable::writeFile(
                path, [&](int fd) { durable::writeAll(fd, bytes, path); }, 0644);
        })).then([promise, path](QFuture<void> written) {
            // The continuation takes the future itself, so it also runs after a failed write.
            // waitForFinished does not block here, the future being finished, but rethrows the
            // worker's exception, which is then passed on to the caller.
            try {
                written.waitForFinished();
                promise->addResult(path);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    });
    dialog->open();
    return promise->future();
}

QFuture<void> AttachmentPlatform::openFile(const QString& path) {
    // The check comes before launch, so an override of launch cannot skip it. The refusal is given
    // as a failed future, so callers handle it like a failure that comes later.
    if (runsCode(path)) {
        return failedFuture<void>(std::make_exception_ptr(AttachmentException(
            QStringLiteral("„%1“ wird nicht geöffnet: Dateien dieser Art können Programme "
                           "starten. Speichern Sie die Datei und prüfen Sie sie zuerst.")
                .arg(QFileInfo(path).fileName()))));
    }
    // Copied out now, since the continuation runs later and must not rely on the path reference.
    const QString name = QFileInfo(path).fileName();
    return onUi(launch(QUrl::fromLocalFile(path))).then([name](bool started) {
        if (!started)
            throw AttachmentException(
                QStringLiteral("„%1“ konnte nicht geöffnet werden: Auf diesem Rechner ist kein "
                               "Programm für diese Art von Datei eingerichtet.")
                    .arg(name));
    });
}

QFuture<void> AttachmentPlatform::openLink(const QUrl& link) {
    if (!isOpenableLink(link)) {
        return failedFuture<void>(std::make_exception_ptr(AttachmentException(QStringLiteral(
            "Dieser Link wird nicht geöffnet: nur Web-, E-Mail- und Telefonadressen."))));
    }
    // The future of launch carries a plain false when no program was found; here it becomes an
    // exception with a text for the user.
    return onUi(launch(link)).then([](bool started) {
        if (!started)
            throw AttachmentException(
                QStringLiteral("Der Link konnte nicht geöffnet werden: Auf diesem Rechner ist kein "
                               "Programm dafür eingerichtet."));
    });
}

// The point to override for another way of opening: openFile and openLink both pass through it,
// after their checks.
QFuture<bool> AttachmentPlatform::launch(const QUrl& address) {
    return launchWithDesktop(address);
}

QFuture<bool> launchWithDesktop(const QUrl& address) {
    // xdg-open hands the address to the desktop's opener (gio, kde-open, …), which ends once the
    // program runs, and with a code other than 0 when there is none for it. Qt's own way to open
    // an address only tells whether xdg-open itself could be started, so a file without a
    // program seemed opened and nothing happened. Without a desktop xdg-open runs the program
    // itself and ends with it: still running after a while counts as opened. It is never ended
    // from here, so a program it runs stays open when this one closes.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // The end of the process, a failed start and the timer may each call this; the first one
    // decides. If xdg-open runs for 5000 ms, the timer reports true, and an exit with code 3 later
    // changes nothing. Without the check a second result would be added to a finished promise.
    const auto settle = [promise](bool started) {
        if (promise->future().isFinished())
            return;
        promise->addResult(started);
        promise->finish();
    };
    // Has no parent and outlives this function; the two handlers below delete it once it has ended
    // or failed to start.
    auto* opener = new QProcess;
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, settle](int code, QProcess::ExitStatus status) {
                         // A crash counts as not opened, as does a normal end with a code other
                         // than 0.
                         settle(status == QProcess::NormalExit && code == 0);
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, settle](QProcess::ProcessError error) {
                         // Other errors are left alone: after a crash finished is emitted as well
                         // and settles the result there.
                         if (error != QProcess::FailedToStart)
                             return;
                         settle(false);
                         opener->deleteLater();
                     });
    // With the opener as context the timer lapses when the process object is deleted first. It
    // does not stop the process.
    QTimer::singleShot(kOpenerGrace, opener, [settle] { settle(true); });
    // Started after the connections, so that an early failure is not missed. The address is a
    // single argument and passes through no shell; encoded, a file "a b.pdf" arrives as
    // "a%20b.pdf".
    opener->start(QStringLiteral("xdg-open"), {address.toString(QUrl::FullyEncoded)});
    return promise->future();
}

const Provider<std::shared_ptr<AttachmentPlatform>>
    attachmentPlatformProvider(QStringLiteral("attachmentPlatformProvider"),
                               [](Ref&) { return std::make_shared<AttachmentPlatform>(); });

} // namespace tervix
