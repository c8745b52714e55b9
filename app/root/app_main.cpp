#include "root/app_main.h"

#include "core/application_workers.h"
#include "core/data_folder.h"
#include "core/instance_lock.h"
#include "core/licenses.h"
#include "core/preferences.h"
#include "core/product_info.h"
#include "core/secrets/keyring_secret_store.h"
#include "core/view_folder.h"
#include "design/widgets/product_logo.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/data/restore_swap.h"
#include "features/settings/data/data_reset.h"
#include "root/app_composition.h"
#include "root/app_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMainWindow>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <fontconfig/fontconfig.h>
#include <functional>
#include <future>
#include <utility>

namespace tervix {

namespace {

// Held for the life of the process; released when it ends.
std::unique_ptr<InstanceLock>& instanceLock() {
    static std::unique_ptr<InstanceLock> lock;
    return lock;
}

void writeLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SecretStoreException& e) {
        // What to do about a locked or missing keyring, beside what failed.
        const QString advice = secretStoreAdvice(e.fault());
        return advice.isEmpty() ? e.message() : e.message() + QLatin1Char(' ') + advice;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unbekannter Fehler");
    }
}

} // namespace

// The system's font configuration without the faces the program never asks for, which Qt would
// otherwise list one by one at every start: the narrow ones (condensed and the like: more than
// half of the faces installed with the Noto fonts) and the fixed faces of the very thin and the
// very heavy weights (thin to light, extra bold and black: a third of the rest; the text uses
// 400 to 700). Every script and style stays, with the weights in between.
// Web fonts (WOFF, WOFF2) are left out too: they are packed copies of fonts installed beside them
// (the icon font comes in all three forms), and a packed one is unpacked at every start when Qt
// happens to pick it (the icon font took longer than all the text faces together).
// Nothing changes when the configuration cannot be read: Qt then reads the system's own.
void configureFonts() {
    static const char unusedFaces[] = R"(<?xml version="1.0"?>
<fontconfig><selectfont><rejectfont>
  <pattern><patelt name="width"><const>ultracondensed</const></patelt></pattern>
  <pattern><patelt name="width"><const>extracondensed</const></patelt></pattern>
  <pattern><patelt name="width"><const>condensed</const></patelt></pattern>
  <pattern><patelt name="width"><const>semicondensed</const></patelt></pattern>
  <pattern><patelt name="variable"><bool>false</bool></patelt><patelt name="weight"><const>thin</const></patelt></pattern>
  <pattern><patelt name="variable"><bool>false</bool></patelt><patelt name="weight"><const>extralight</const></patelt></pattern>
  <pattern><patelt name="variable"><bool>false</bool></patelt><patelt name="weight"><const>light</const></patelt></pattern>
  <pattern><patelt name="variable"><bool>false</bool></patelt><patelt name="weight"><const>extrabold</const></patelt></pattern>
  <pattern><patelt name="variable"><bool>false</bool></patelt><patelt name="weight"><const>black</const></patelt></pattern>
  <glob>*.woff</glob>
  <glob>*.woff2</glob>
</rejectfont></selectfont></fontconfig>)";
    FcConfig* config = FcConfigCreate();
    if (config == nullptr)
        return;
    if (FcConfigParseAndLoad(config, nullptr, FcTrue) &&
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(unusedFaces),
                                       FcTrue) &&
        FcConfigBuildFonts(config))
        FcConfigSetCurrent(config);
    FcConfigDestroy(config); // the current configuration holds its own reference
}

namespace {

// Set once by startBeforeApplication, before any worker reads it.
std::shared_future<void>& fontConfiguration() {
    static std::shared_future<void> done;
    return done;
}

int startupFailed(const std::exception_ptr& error) {
    writeLine(QStringLiteral("Das Programm kann nicht starten: ") + describe(error));
    return kExitStartupFailed;
}

} // namespace

void startBeforeApplication() {
    static bool started = false;
    if (started)
        return;
    started = true;
    QThreadPool::globalInstance()->start([] { connectToKeyring(); });
    fontConfiguration() = std::async(std::launch::async, [] { configureFonts(); }).share();
}

void startReadingFonts() {
    // The first text the window lays out makes Qt read the list of installed fonts. Read on a
    // worker, that overlaps with building the window, the keyring and the derivation of the
    // database key. (The font database is shared and guarded by Qt; nothing here waits for the
    // worker.) Qt reads the configuration that is current then, so it waits for ours.
    static QFuture<void> reading;
    if (reading.isValid())
        return;
    // (A start that ends at once, as when another instance runs, waits for it before the
    // application object goes.)
    reading = runBesideApplication([configuration = fontConfiguration()] {
        if (configuration.valid())
            configuration.wait();
        QFontDatabase::families();
    });
}

void waitForFontConfiguration() {
    const std::shared_future<void>& configuration = fontConfiguration();
    if (configuration.valid())
        configuration.wait();
}

std::optional<int> appMain(HostContext& host) {
    startReadingFonts();
    // The product configuration, with the version of the running host.
    ProductInfo info;
    try {
        info = ProductInfo::load().withVersion(runningVersion(host.identity));
    } catch (...) {
        return startupFailed(std::current_exception());
    }
    return startApplication(host, info);
}

std::optional<int> startApplication(HostContext& host, const ProductInfo& info) {
    const HostIdentity& identity = host.identity;

    // One instance per data folder: a second start must not move or wipe data under the first
    // one. The lock lies in the folder it protects, so any environment finds the same lock.
    QString folder;
    try {
        folder = dataFolder(identity);
        if (!instanceLock()) {
            instanceLock() = InstanceLock::acquire(folder);
            if (!instanceLock()) {
                writeLine(info.name +
                          QStringLiteral(" läuft bereits. Bitte das geöffnete Fenster verwenden."));
                InstanceLock::wakeRunning(folder);
                return kExitAlreadyRunning;
            }
        }
    } catch (...) {
        return startupFailed(std::current_exception());
    }
    const QString database = QDir(folder).filePath(kDatabaseFileName);

    // A restore that a crash cut short is finished (or put back) before the database opens;
    // when neither works the start stops, so no empty database is made in place of the data.
    // It comes before a wipe that was cut short: a restore that got as far as its marker had
    // ended that wipe (the restored data replace what the wipe was removing).
    try {
        RestoreSwap::finishInterrupted(RestorePaths::beside(database));
    } catch (...) {
        return startupFailed(std::current_exception());
    }

    // A wipe that was cut short. With --delete-all-data (from a terminal) it is finished before
    // anything else looks at the data, and a failure ends the start with its code. A desktop
    // start always shows a window: AppRoot finishes the wipe before any database opens, and when
    // it still cannot (a locked keyring) shows the start-up error page that says so.
    const bool wipeRequested = host.arguments.contains(kDeleteAllDataOption);
    bool wipePending = wipeInterrupted(database);
    if (wipePending && wipeRequested) {
        try {
            const std::shared_ptr<Preferences> preferences =
                Preferences::open(preferencesFileFor(database));
            const std::shared_ptr<SecretStore> secrets = platformSecretStore(info);
            resetAllData(database, *preferences, *secrets, viewFolderFor(info));
            wipePending = false;
        } catch (...) {
            return startupFailed(std::current_exception());
        }
    }

    // Data of an earlier product name. A failed move stops the start: going on would make a new
    // empty database here, and the move would never be tried again. A folder whose wipe is not
    // finished takes nothing in.
    try {
        if (!info.previousNames.isEmpty() && !wipePending)
            moveDataAfterRename(info, folder);
    } catch (const std::exception& e) {
        writeLine(QStringLiteral("Daten aus dem alten Ordner nicht übernommen: ") +
                  QString::fromUtf8(e.what()));
        return kExitStartupFailed;
    }
    tidyDataFolder(folder);

    try {
        const std::shared_ptr<Preferences> preferences =
            Preferences::open(preferencesFileFor(database));

        if (wipeRequested) {
            const std::shared_ptr<SecretStore> secrets = platformSecretStore(info);
            resetAllData(database, *preferences, *secrets, viewFolderFor(info));
            return kExitWiped;
        }

        registerShippedLicenses();
        cleanViewFolder(viewFolderFor(info));

        // Copies that a killed backup or restore left beside the data; nothing uses them yet.
        removeDataFolderLeftovers(database);
        const std::shared_ptr<SecretStore> secrets = platformSecretStore(info);
        auto* root = new AppRoot(info, preferences, database, secrets,
                                 appComposition(host.channels), host.window);
        host.window->setCentralWidget(root);
        // A later start brings this window to the front.
        QPointer<QMainWindow> window(host.window);
        instanceLock()->listenForWake(host.window, [window] {
            if (!window)
                return;
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) |
                                   Qt::WindowActive);
            window->show();
            window->raise();
            window->activateWindow();
        });
        return std::nullopt;
    } catch (...) {
        return startupFailed(std::current_exception());
    }
}

namespace {

class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::function<void()> run)
        : QObject(widget), _run(std::move(run)) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this); // once
            // Posted: the frame this paint belongs to is finished first.
            QTimer::singleShot(0, watched, std::exchange(_run, nullptr));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> _run;
};

} // namespace

void runAfterFirstPaint(QWidget* widget, std::function<void()> run) {
    new AfterFirstPaint(widget, std::move(run));
}

QIcon applicationIcon() {
    // Painted once: the application and its window both show it. Kept to the end of the process
    // (a pixmap must not outlive the application object's platform, so it is never destroyed).
    static const QIcon* const icon = new QIcon(productIcon());
    return *icon;
}

} // namespace tervix
