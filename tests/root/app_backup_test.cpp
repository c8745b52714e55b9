#include "core/database/app_database.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/view_folder.h"
#include "design/widgets/app_button.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_platform.h"
#include "features/backup/backup_providers.h"
#include "features/backup/domain/key_slot.h"
#include "features/backup/widgets/restore_dialog.h"
#include "features/settings/data/data_reset.h"
#include "features/startup/startup_error_page.h"
#include "root/app.h"
#include "root/app_composition.h"
#include "root/app_root.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"
#include "support/temporary_folder.h"
#include "support/test_database.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPromise>
#include <QUuid>
#include <gtest/gtest.h>

namespace tervix {
namespace {

using namespace tervix::testing;
using namespace std::chrono_literals;

const QString kPassword = QStringLiteral("Unser Betrieb seit 1987 gut");
const QString kKeptFile = QStringLiteral("0190aaaa-0000-7000-8000-000000000001.enc");
const QString kLaterFile = QStringLiteral("0190aaaa-0000-7000-8000-000000000002.enc");

// The file dialogs of the system, answered by the test; everything else is the real platform.
class PickingPlatform : public BackupPlatform {
public:
    PickingPlatform() : BackupPlatform(nullptr, nullptr) {}
    std::optional<QString> pickFolder(QWidget*, const std::optional<QString>&) override {
        return folder;
    }
    std::optional<QString> pickBackupFile(QWidget*) override { return file; }

    std::optional<QString> folder;
    std::optional<QString> file;
};

// The whole program's root on a real encrypted database in a temporary data folder, with the
// composition root's wiring; only the system's file dialogs are answered by the test.
class AppBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        info.name = QStringLiteral("Quenlor Tervix");
        info.executableName = QStringLiteral("tervix");
        info.publisher = QStringLiteral("Quenlor");
        preferences = Preferences::open(dir.filePath(QStringLiteral("einstellungen.json")));
        hooks.needsWelcome = [this](std::shared_ptr<AppDatabase>) {
            return QtFuture::makeReadyFuture(needsWelcome);
        };
        QDir().mkpath(dir.filePath(QStringLiteral("sicherungen")));
        platform->folder = dir.filePath(QStringLiteral("sicherungen"));
        window.resize(1200, 800);
        window.show();
    }

    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                delete dialog;
        }
        root.reset();
    }

    void makeRoot() {
        std::vector<Override> wiring = appComposition();
        wiring.push_back(Override::value(backupPlatformProvider,
                                         std::static_pointer_cast<BackupPlatform>(platform)));
        root = std::make_unique<AppRoot>(info, preferences, data(QStringLiteral("daten.db")),
                                         secrets, wiring, hooks, &window);
        window.setCentralWidget(root.get());
        ASSERT_TRUE(waitUntil([&] { return root->opening().isFinished(); }, 20s));
    }

    QString data(const QString& name) const { return dir.filePath(QStringLiteral("pc/") + name); }

    void addOrder(const QString& id) {
        await(root->database()->execute(
            QStringLiteral("INSERT INTO orders (id, created_at, updated_at, customer, part_name, "
                           "quantity, status) VALUES (?, ?, ?, 'Kunde', 'Teil', 1, 'inquiry')"),
            {id, QStringLiteral("2026-01-01T00:00:00.000Z"),
             QStringLiteral("2026-01-01T00:00:00.000Z")}));
    }
    QStringList orderIds() {
        QStringList ids;
        for (const auto& row :
             await(root->database()->select(QStringLiteral("SELECT id FROM orders ORDER BY id"))))
            ids << row.value(0).toString();
        return ids;
    }

    template <typename T> static T* visible() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
                return found;
        }
        return nullptr;
    }
    static AppButton* button(const QWidget& widget, const QString& text) {
        for (AppButton* candidate : widget.findChildren<AppButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(&widget))
                return candidate;
        }
        return nullptr;
    }

    // Sets backups up through the program's controller and writes one; the backup files after it.
    QFileInfoList writeOneBackup() {
        const auto controller = root->scope().read(backupControllerProvider);
        await(controller->configure(kPassword, RecoveryCode::generate(), *platform->folder));
        await(controller->runNow());
        return QDir(*platform->folder).entryInfoList({QStringLiteral("*.sicherung")}, QDir::Files);
    }

    // Restores the backup file through the shown dialog: chosen, unlocked with the password
    // (it holds one order), restored; returns when the restored data are open in the shell.
    void restoreThroughDialog(RestoreDialog* dialog, const QString& file, quint64 scopeBefore) {
        ASSERT_NE(dialog, nullptr);
        platform->file = file;
        button(*dialog, QStringLiteral("Datei wählen …"))->click();
        ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
        dialog->secretField()->setText(kPassword);
        button(*dialog, QStringLiteral("Entsperren"))->click();
        ASSERT_TRUE(waitUntil([&] { return dialog->prepared().has_value(); }, 30s));
        EXPECT_EQ(dialog->prepared()->orderCount, 1);
        button(*dialog, QStringLiteral("Wiederherstellen"))->click();
        // The restart hook closes the data, swaps and opens the restored data under a new scope.
        ASSERT_TRUE(waitUntil(
            [&] { return root->scopeKey() > scopeBefore && root->page() == AppRoot::Page::Shell; },
            30s));
    }

    TemporaryFolder dir;
    QMainWindow window;
    ProductInfo info;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<PickingPlatform> platform = std::make_shared<PickingPlatform>();
    AppRootHooks hooks;
    bool needsWelcome = false;
    std::unique_ptr<AppRoot> root;
};

} // namespace

TEST_F(AppBackupTest, TheWelcomePagesRestoreButtonOpensTheRestoreDialog) {
    needsWelcome = true;
    makeRoot();
    ASSERT_EQ(root->page(), AppRoot::Page::Welcome);
    EXPECT_EQ(visible<RestoreDialog>(), nullptr);
    AppButton* restore =
        button(*root->app()->home(), QStringLiteral("Aus Sicherung wiederherstellen …"));
    ASSERT_NE(restore, nullptr);
    restore->click();
    EXPECT_TRUE(waitUntil([] { return visible<RestoreDialog>() != nullptr; }));
}

TEST_F(AppBackupTest, ABackupWrittenAndRestoredThroughTheDialogBringsItsDataBackAndKeepsTheLater) {
    makeRoot();
    ASSERT_EQ(root->page(), AppRoot::Page::Shell);
    addOrder(QStringLiteral("vor-der-sicherung"));
    touch(data(QStringLiteral("dateien/")) + kKeptFile, "gesichert");

    // Set up and write one backup through the program's controller.
    const QFileInfoList backups = writeOneBackup();
    ASSERT_EQ(backups.size(), 1);

    // Later work the restore replaces, but keeps aside.
    addOrder(QStringLiteral("nach-der-sicherung"));
    touch(data(QStringLiteral("dateien/")) + kLaterFile, "später");
    touch(data(QStringLiteral("dateien/")) + kKeptFile, "später geändert");
    const quint64 scopeBefore = root->scopeKey();

    RestoreDialog::show(root->app()->home(), root->scope());
    restoreThroughDialog(visible<RestoreDialog>(), backups.first().absoluteFilePath(), scopeBefore);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(orderIds(), QStringList{QStringLiteral("vor-der-sicherung")});
    EXPECT_EQ(readFile(data(QStringLiteral("dateien/")) + kKeptFile), QByteArray("gesichert"));
    EXPECT_FALSE(QFileInfo::exists(data(QStringLiteral("dateien/")) + kLaterFile));
    EXPECT_TRUE(root->scope()
                    .read(startupNoticeProvider)
                    .value_or(QString())
                    .startsWith(QStringLiteral("Die Sicherung von ")));

    // The earlier data lie whole under their kept names, the database under this PC's key.
    const QStringList keptDatabases =
        QDir(data(QString()))
            .entryList({QStringLiteral("daten.vor-wiederherstellung-*.db")}, QDir::Files);
    ASSERT_EQ(keptDatabases.size(), 1);
    const QString stamp =
        keptDatabases.first().mid(QStringLiteral("daten.vor-wiederherstellung-").size(), 19);
    RawDatabase kept(data(keptDatabases.first()),
                     secrets->values.value(QStringLiteral("database-key")));
    EXPECT_EQ(kept.text(QStringLiteral("SELECT group_concat(id, ',') FROM "
                                       "(SELECT id FROM orders ORDER BY id)")),
              QStringLiteral("nach-der-sicherung,vor-der-sicherung"));
    const QString keptFiles = data(QStringLiteral("dateien.vor-wiederherstellung-") + stamp);
    EXPECT_EQ(readFile(keptFiles + "/" + kKeptFile), QByteArray("später geändert"));
    EXPECT_EQ(readFile(keptFiles + "/" + kLaterFile), QByteArray("später"));
    for (const QString& name : QDir(data(QString())).entryList(QDir::AllEntries))
        EXPECT_FALSE(name.contains(QStringLiteral("wiederherstellung-tmp"))) << name.toStdString();

    // The restored data are live: the program writes into them, and the next backup works.
    addOrder(QStringLiteral("nach-der-wiederherstellung"));
    EXPECT_EQ(orderIds().size(), 2);
    await(root->scope().read(backupControllerProvider)->runNow());
}

// The reset from the settings stops at a locked credential; with the keyring unlocked, the user
// restores a backup from the start-up error page. The restored data replace what the wipe was
// removing: they open, now and at the next start, and the wipe is over.
TEST_F(AppBackupTest, ARestoreAfterAStoppedResetEndsTheWipeAndItsDataOpen) {
    // A view folder of this test's own: the wipe empties it.
    info.executableName =
        QStringLiteral("tervix-test-") + QUuid::createUuid().toString(QUuid::Id128);
    makeRoot();
    ASSERT_EQ(root->page(), AppRoot::Page::Shell);
    addOrder(QStringLiteral("gesichert"));
    touch(data(QStringLiteral("dateien/")) + kKeptFile, "gesichert");
    const QFileInfoList backups = writeOneBackup();
    ASSERT_EQ(backups.size(), 1);
    preferences->setString(QStringLiteral("design.themeId"), QStringLiteral("nacht"));

    // The reset, as the settings run it, with the keyring locked.
    const QString database = data(QStringLiteral("daten.db"));
    secrets->failing = true;
    secrets->failure = SecretStoreFault::locked;
    const auto wipe = [this, database]() -> QFuture<void> {
        QPromise<void> wiped;
        wiped.start();
        try {
            resetAllData(database, *preferences, *secrets, viewFolderFor(info));
        } catch (...) {
            wiped.setException(std::current_exception());
        }
        wiped.finish();
        return wiped.future();
    };
    const QFuture<void> reset = root->scope().read(replaceDataProvider)(
        wipe, QStringLiteral("Daten werden gelöscht …"),
        QStringLiteral("Alle Daten wurden gelöscht. Das Programm ist zurückgesetzt."));
    ASSERT_TRUE(waitUntil([&] { return reset.isFinished(); }, 30s));
    ASSERT_EQ(root->page(), AppRoot::Page::StartupError);
    ASSERT_TRUE(wipeInterrupted(database));
    ASSERT_FALSE(QFileInfo::exists(database));

    // Unlocked; the error page's button opens the restore dialog.
    secrets->failing = false;
    const quint64 scopeBefore = root->scopeKey();
    AppButton* restore =
        button(*root->app()->home(), QStringLiteral("Aus Sicherung wiederherstellen …"));
    ASSERT_NE(restore, nullptr);
    restore->click();
    ASSERT_TRUE(waitUntil([] { return visible<RestoreDialog>() != nullptr; }));
    restoreThroughDialog(visible<RestoreDialog>(), backups.first().absoluteFilePath(), scopeBefore);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(wipeInterrupted(database));
    EXPECT_EQ(orderIds(), QStringList{QStringLiteral("gesichert")});
    EXPECT_EQ(readFile(data(QStringLiteral("dateien/")) + kKeptFile), QByteArray("gesichert"));
    EXPECT_TRUE(root->scope()
                    .read(startupNoticeProvider)
                    .value_or(QString())
                    .startsWith(QStringLiteral("Die Sicherung von ")));
    // The wipe stopped before the settings; they stay with the restored data.
    EXPECT_EQ(preferences->getString(QStringLiteral("design.themeId")), QStringLiteral("nacht"));

    // The next start opens them too.
    root.reset();
    makeRoot();
    ASSERT_EQ(root->page(), AppRoot::Page::Shell);
    EXPECT_EQ(orderIds(), QStringList{QStringLiteral("gesichert")});
}

} // namespace tervix
