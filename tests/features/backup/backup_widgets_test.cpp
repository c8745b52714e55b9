/*
 * Drives the backup widgets the way a user does, by clicking buttons found by their German text
 * and filling in fields, and checks the texts, notices, files and stored key slots that result.
 * The fixture joins a real backup service, controller and restore service to a test database, and
 * replaces the system dialogs, the clock and the restart hook with versions the test steers.
 * Widgets get these through one scope, so a change made on the controller directly and one made by
 * a click reach the same state. Work that outlasts a click is awaited before its outcome is
 * checked. The tests of printing and of opening folders do without the fixture and use the real
 * platform class, one with a fake printer host, the other with a fake opener program.
 */
#include "backup_test_support.h"
#include "core/clock.h"
#include "core/platform/channels/printer_channel_protocol.h"
#include "core/platform/method_channel.h"
#include "core/preferences.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "design/theme_presets.h"
#include "design/theme_runtime.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "features/backup/backup_controller.h"
#include "features/backup/backup_platform.h"
#include "features/backup/backup_providers.h"
#include "features/backup/data/app_backup_database.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/data/restore_service.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/widgets/backup_banner.h"
#include "features/backup/widgets/backup_settings_card.h"
#include "features/backup/widgets/backup_setup_dialog.h"
#include "features/backup/widgets/restore_dialog.h"
#include "features/orders/print/print_dialog.h"
#include "features/orders/print/printer_platform.h"
#include "support/test_database.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// At 27 characters it is well above the 12 the set-up dialog asks for, so a test that uses it
// never stops at the length check.
const QString kPassword = QStringLiteral("Unser Betrieb seit 1987 gut");

// Dialogs of the system answered by the test.
class FakePlatform : public BackupPlatform {
public:
    // The base gets no collaborators: the fixture's tests only reach the three overridden calls. A
    // test that prints needs a platform with a real printer part, as the recovery-code test
    // builds.
    FakePlatform() : BackupPlatform(nullptr, nullptr) {}
    std::optional<QString> pickFolder(QWidget*, const std::optional<QString>&) override {
        return folder;
    }
    std::optional<QString> pickBackupFile(QWidget*) override { return file; }
    // The path is noted before the outcome is chosen, so a test can check it after a failure too.
    // Both futures are already finished when returned; a set openFailure becomes the message of
    // the exception.
    QFuture<void> openFolder(const QString& path) override {
        opened = path;
        if (openFailure)
            return QtFuture::makeExceptionalFuture(
                std::make_exception_ptr(BackupException(*openFailure)));
        return QtFuture::makeReadyFuture();
    }

    // What the pickers return, unchanged. The fixture fills folder; file stays empty until a test
    // sets it.
    std::optional<QString> folder;
    std::optional<QString> file;
    std::optional<QString> opened;
    std::optional<QString> openFailure;
};

// The fixture for the tests that need a whole backup set-up. It starts with nothing configured; a
// test that needs an existing backup calls setUpBackups first.
class BackupWidgetsTest : public DatabaseTest {
protected:
    // The base class comes first because the database, its file and the temporary folder used
    // below are its members. The services follow, then the scope that hands them out.
    void SetUp() override {
        DatabaseTest::SetUp();
        installAppLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        ThemeRuntime::instance().setPreset(themeById(QStringLiteral("klar")), false);
        open();
        target = dir.filePath(QStringLiteral("ziel"));
        // Only this folder is created. Tests name others, such as usb or neu, without creating
        // them, and so get a target that cannot be reached.
        QDir().mkpath(target);
        product.name = QStringLiteral("Quenlor Tervix");
        product.executableName = QStringLiteral("tervix");
        platform->folder = target;
        // Reads the member at each call instead of copying its value, so a test that moves now
        // moves the time for the services and the widgets alike.
        const Clock clock = [this] { return now; };
        service = std::make_shared<BackupService>(std::make_shared<AppBackupDatabase>(db), file,
                                                  dir.filePath(QStringLiteral("dateien")), store,
                                                  product, clock);
        controller = std::make_shared<BackupController>(service, clock);
        // The controller has to finish loading before a widget is built on it, or the first checks
        // could meet a state that is still empty.
        await(controller->loaded());
        // The restore goes to a path apart from the open database, so a test can tell from the
        // files in pc whether a restore was prepared, carried out or dropped.
        restorer = std::make_shared<RestoreService>(dir.filePath(QStringLiteral("pc/daten.db")),
                                                    store, clock);
        // Stands in for the restart around a restore: it keeps the two texts for the test and runs
        // the action at once. A missing text is kept as an empty string.
        const ReplaceData replace = [this](DataAction action, std::optional<QString> busy,
                                           std::optional<QString> notice) {
            replaced = {busy.value_or(QString()), notice.value_or(QString())};
            return action();
        };
        // The widgets get the very objects the fixture holds, so a test can act on the controller
        // and then look at a widget, or the other way round. The platform is cast to its base type
        // to fit the provider.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(productInfoProvider, product),
            Override::value(databaseFileProvider, file),
            Override::value(clockProvider, clock),
            Override::value(replaceDataProvider, replace),
            Override::value(backupControllerProvider, controller),
            Override::value(restoreServiceProvider, restorer),
            Override::value(backupPlatformProvider,
                            std::static_pointer_cast<BackupPlatform>(platform)),
        });
        window.resize(1000, 800);
        window.show();
    }

    // Dialogs a test left open are deleted here, while the scope and the controller they were
    // given still exist and before the base class takes down its own parts.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                delete dialog;
        }
        DatabaseTest::TearDown();
    }

    // isVisibleTo asks whether the text would show if the widget itself were shown. Cards and
    // banners can therefore be checked without opening a window, while texts on hidden pages are
    // left out.
    static QStringList texts(const QWidget& widget) {
        QStringList list;
        for (const AppText* text : widget.findChildren<AppText*>()) {
            if (text->isVisibleTo(&widget))
                list << text->text();
        }
        return list;
    }
    // The text has to match exactly, and the result is null when no visible button bears it. Tests
    // compare with null to learn whether an action is offered.
    static AppButton* button(const QWidget& widget, const QString& text) {
        for (AppButton* candidate : widget.findChildren<AppButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(&widget))
                return candidate;
        }
        return nullptr;
    }
    static QStringList notices(const QWidget& widget) {
        QStringList list;
        for (const Notice* notice : widget.findChildren<Notice*>()) {
            if (notice->isVisibleTo(&widget))
                list << notice->text();
        }
        return list;
    }
    // The button must be found and enabled, so a click that could have no effect is reported as a
    // failure. A failed assertion leaves only this helper and the calling test goes on. The short
    // pause covers quick changes; anything longer needs a waitUntil after the click.
    void click(const QWidget& widget, const QString& text) {
        AppButton* target = button(widget, text);
        ASSERT_NE(target, nullptr) << text.toStdString();
        ASSERT_TRUE(target->isEnabled()) << text.toStdString();
        target->click();
        settle(10ms);
    }
    // Configures first, since the run needs a target and keys. The generated code is not kept, so
    // a test that has to unlock with a code must configure again with one it knows.
    void setUpBackups() {
        await(controller->configure(kPassword, RecoveryCode::generate(), target));
        await(controller->runNow());
    }
    // The widget Tab moves the focus to from widget.
    static QWidget* nextTabStop(QWidget* widget) {
        // The focus chain is a ring, so the walk ends when it is back at the start; null then
        // means that Tab has nowhere else to go.
        for (QWidget* next = widget->nextInFocusChain(); next && next != widget;
             next = next->nextInFocusChain()) {
            // The chain also holds labels, disabled buttons and widgets on hidden pages, which Tab
            // passes over. Without these conditions the next link would often be one of those.
            if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() &&
                next->isVisibleTo(widget->window()))
                return next;
        }
        return nullptr;
    }
    // Hidden dialogs do not count, so null after a click on the closing button shows that the
    // dialog has gone from the screen even if its object still lives.
    template <typename T> T* dialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
                return found;
        }
        return nullptr;
    }

    QString target;
    ProductInfo product;
    // The seconds matter: they end up in the names of the backup files. 60 seconds later it is
    // 07:16:02, which gives a name ending in _071602.
    QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(7, 15, 2), Qt::LocalTime);
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<BackupService> service;
    std::shared_ptr<BackupController> controller;
    std::shared_ptr<RestoreService> restorer;
    std::unique_ptr<Scope> scope;
    // The busy text and the notice given to the restart hook; both stay empty as long as no
    // restore was handed over.
    std::pair<QString, QString> replaced;
    // Declared last and so destroyed first: its child widgets go while the scope and the
    // controller above still exist.
    QMainWindow window;
};

} // namespace

// The recovery-code sheet opens the print dialog of the order sheet: the user picks the printer
// there (the default is chosen at first), and nothing is printed before the user says so.
TEST(RecoveryCodePrinting, TheUserChoosesThePrinterInThePrintDialog) {
    MethodChannel channel{QString(printerChannel::kName)};
    QStringList calls;
    QString printedOn;
    // Plays the printer host. Each call is noted in order, the list of printers gets a real
    // answer, and everything else, the start of a print included, succeeds without a value.
    channel.setHostHandler([&](const MethodCall& call, ChannelResponder respond) {
        calls.append(call.method);
        if (call.method == printerChannel::kStart)
            printedOn = call.arguments.toMap().value(printerChannel::kPrinterArg).toString();
        if (call.method == QLatin1String("printers")) {
            // Two printers with the first as default, so that the default and a deliberate choice
            // can be told apart later.
            const auto entry = [](const QString& name, bool isDefault) {
                return QVariantMap{{QString(printerChannel::kNameKey), name},
                                   {QString(printerChannel::kDefaultKey), isDefault},
                                   {QString(printerChannel::kA3Key), false}};
            };
            respond(ChannelReply::success(QVariantList{entry(QStringLiteral("Büro"), true),
                                                       entry(QStringLiteral("Halle"), false)}));
            return;
        }
        respond(ChannelReply::success());
    });
    BackupPlatform platform(std::make_shared<PrinterPlatform>(&channel), nullptr);
    QWidget window;
    window.resize(1000, 800);
    window.show();
    // The code is printed from the set-up dialog, a small window over the main one: the print
    // dialog still takes its size from the main window (sized to the small one, its preview was a
    // thumbnail with a cut caption).
    QDialog setup(&window);
    setup.resize(600, 380);
    setup.show();

    // The dialog runs modally; the test answers it from inside its loop.
    QSize printDialogSize;
    QStringList offered;
    QString chosenAtFirst;
    // Starts as true so that the check below fails if the timer never got to a dialog that was
    // ready.
    bool printedBeforeChoice = true;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<PrintDialog*>(widget);
            // Looks again at the next tick until the printers are loaded. Choosing earlier would
            // race with the dialog filling its own list and default.
            if (!dialog || !dialog->isVisible() || !dialog->isLoaded() || dialog->isPrinting())
                continue;
            // Stopped before anything is done to the dialog, so that a later tick cannot start a
            // second print.
            answer.stop();
            printDialogSize = dialog->size();
            // Taken before startPrinting below, which adds the start call itself.
            printedBeforeChoice = calls.contains(QString(printerChannel::kStart));
            const auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("printerChoice"));
            // Without the combo box the list stays empty, and the comparison at the end fails
            // instead of the test crashing here.
            for (int i = 0; combo && i < combo->count(); ++i)
                offered.append(combo->itemText(i));
            chosenAtFirst = dialog->chosenPrinter().value_or(QString());
            // Not the default, so finding this name in the print call proves that the choice was
            // passed on.
            dialog->setPrinter(QStringLiteral("Halle"));
            dialog->startPrinting();
            return;
        }
    });
    // Has to run before the next call, which may not return until its dialog is closed; nothing
    // else would answer it.
    answer.start();
    const QFuture<QString> printed = platform.printRecoveryCode(
        &setup, QStringLiteral("K7Q2-9XWM-4HTR-8PLD"), QDateTime(QDate(2026, 3, 5), QTime(10, 0)),
        QStringLiteral("Quenlor Tervix"));
    EXPECT_EQ(await(printed), QStringLiteral("Der Code wurde an „Halle“ geschickt."));
    EXPECT_FALSE(printedBeforeChoice);
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Büro"), QStringLiteral("Halle")}));
    EXPECT_EQ(chosenAtFirst, QStringLiteral("Büro"));
    EXPECT_EQ(printedOn, QStringLiteral("Halle"));
    // The main window less 48 in each direction: 1000 - 48 = 952 and 800 - 48 = 752. The small
    // set-up window of 600 by 380 could not lead to this size.
    EXPECT_EQ(printDialogSize, QSize(952, 752));
}

TEST_F(BackupWidgetsTest, SetUpGoesThroughFolderPasswordAndCodeToTheFirstBackup) {
    // No folder is passed, so the dialog begins with the choice of one and counts three steps.
    BackupSetupDialog::show(&window, *scope, std::nullopt);
    auto* setup = dialog<BackupSetupDialog>();
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(texts(*setup).contains(QStringLiteral("Schritt 1 von 3: Speicherort")));
    EXPECT_TRUE(texts(*setup).contains(QStringLiteral("Noch kein Ordner gewählt")));
    EXPECT_FALSE(button(*setup, QStringLiteral("Weiter"))->isEnabled());
    click(*setup, QStringLiteral("Ordner wählen …"));
    EXPECT_TRUE(texts(*setup).contains(target));
    // The folder lies on the drive of the data: warned, still accepted.
    ASSERT_EQ(notices(*setup).size(), 1);
    EXPECT_TRUE(notices(*setup).first().startsWith(
        QStringLiteral("Dieser Ordner liegt auf demselben Laufwerk wie die Daten.")));
    click(*setup, QStringLiteral("Weiter"));

    EXPECT_TRUE(texts(*setup).contains(QStringLiteral("Schritt 2 von 3: Passwort")));
    // Tab leads from the password to its repetition, the eye that shows them comes after.
    EXPECT_EQ(nextTabStop(setup->passwordField()), setup->repeatField());
    ASSERT_NE(nextTabStop(setup->repeatField()), nullptr);
    EXPECT_EQ(nextTabStop(setup->repeatField())->accessibleName(),
              QStringLiteral("Passwort anzeigen"));
    // Each pair breaks one rule only. The first has 11 characters, one too few, and is repeated
    // correctly. The second has 12, with ö as one character, and so passes the length check but
    // lacks the final n of its repetition.
    const struct {
        const char* first;
        const char* second;
        const char* error;
    } checks[] = {
        {"elf Zeichen", "elf Zeichen", "Bitte mindestens 12 Zeichen verwenden."},
        {"zwölf Zeiche", "zwölf Zeichen", "Die beiden Eingaben stimmen nicht überein."},
    };
    for (const auto& check : checks) {
        setup->passwordField()->setText(QString::fromUtf8(check.first));
        setup->repeatField()->setText(QString::fromUtf8(check.second));
        // Return in the second field does what the button for the next step does. The exact list
        // also shows that the new error replaces the one before.
        QTest::keyClick(setup->repeatField(), Qt::Key_Return);
        EXPECT_EQ(notices(*setup), QStringList({QString::fromUtf8(check.error)}));
    }
    setup->passwordField()->setText(kPassword);
    setup->repeatField()->setText(kPassword);
    click(*setup, QStringLiteral("Weiter"));

    EXPECT_TRUE(texts(*setup).contains(QStringLiteral("Schritt 3 von 3: Wiederherstellungscode")));
    const QString code = setup->recoveryCode();
    EXPECT_TRUE(texts(*setup).contains(code));
    // Locked until the check box further down is ticked. The later click on this button proves the
    // unlocking, since click insists on an enabled one.
    EXPECT_FALSE(button(*setup, QStringLiteral("Einrichten"))->isEnabled());
    click(*setup, QStringLiteral("Kopieren"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    EXPECT_NE(button(*setup, QStringLiteral("Kopiert")), nullptr);
    // Back and forth keeps the code and the password.
    click(*setup, QStringLiteral("Zurück"));
    EXPECT_EQ(setup->passwordField()->text(), kPassword);
    click(*setup, QStringLiteral("Weiter"));
    EXPECT_EQ(setup->recoveryCode(), code);
    setup->findChild<QCheckBox*>()->click();
    settle(10ms);
    click(*setup, QStringLiteral("Einrichten"));
    EXPECT_TRUE(texts(*setup).contains(QStringLiteral("Einrichtung und erste Sicherung laufen …")));
    EXPECT_FALSE(button(*setup, QStringLiteral("Fertig"))->isEnabled());

    // The closing button is there during the whole run and only disabled, which is why the
    // condition can use it without a null check.
    ASSERT_TRUE(waitUntil([&] { return button(*setup, QStringLiteral("Fertig"))->isEnabled(); }));
    EXPECT_EQ(notices(*setup),
              QStringList({QStringLiteral("Fertig! Die erste Sicherung ist erstellt. "
                                          "Ab jetzt wird täglich automatisch "
                                          "gesichert.")}));
    EXPECT_EQ(QDir(target).entryList(QDir::Files).size(), 1);
    // Reads the key slots back from the database and opens them with the code the dialog displayed
    // and the password typed in, so both secrets are known to work and not merely to have been
    // accepted.
    const auto slots = KeySlots::fromJson(
        ordered_json::parse(await(db->getMeta(BackupMeta::slotsName))->toStdString()));
    EXPECT_TRUE(KeySlots::open(slots, KeySlotType::recoveryCode, code));
    EXPECT_TRUE(KeySlots::open(slots, KeySlotType::password, kPassword));
    click(*setup, QStringLiteral("Fertig"));
    EXPECT_EQ(dialog<BackupSetupDialog>(), nullptr);
}

TEST_F(BackupWidgetsTest, ChangeOnlyStartsAtThePasswordAndAFailedFirstBackupIsSaid) {
    // With a folder given, the step for choosing one is dropped and two remain. This folder does
    // not exist: saving the secrets still succeeds and only the first backup fails.
    BackupSetupDialog::show(&window, *scope, dir.filePath(QStringLiteral("usb")));
    auto* setup = dialog<BackupSetupDialog>();
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(texts(*setup).contains(QStringLiteral("Passwort und Code neu festlegen")));
    EXPECT_TRUE(texts(*setup).contains(QStringLiteral("Schritt 1 von 2: Passwort")));
    EXPECT_NE(button(*setup, QStringLiteral("Abbrechen")), nullptr);
    setup->passwordField()->setText(kPassword);
    setup->repeatField()->setText(kPassword);
    click(*setup, QStringLiteral("Weiter"));
    setup->findChild<QCheckBox*>()->click();
    settle(10ms);
    click(*setup, QStringLiteral("Speichern"));
    ASSERT_TRUE(waitUntil([&] { return button(*setup, QStringLiteral("Fertig"))->isEnabled(); }));
    EXPECT_EQ(notices(*setup),
              QStringList({QStringLiteral("Die Datensicherung ist eingerichtet, aber die erste "
                                          "Sicherung ist fehlgeschlagen: ") +
                           BackupException::folderUnreachable(dir.filePath(QStringLiteral("usb"))) +
                           QStringLiteral("\n\nSie wird automatisch erneut versucht.")}));
}

TEST_F(BackupWidgetsTest, BannerWarnsUntilSetUpAndWhileTheLastSuccessIsTooOld) {
    // Built before anything is configured and kept throughout, so each later check also shows that
    // the banner follows the controller by itself.
    BackupBanner banner(*scope);
    banner.resize(900, 200);
    EXPECT_TRUE(banner.isShowing());
    EXPECT_EQ(banner.notice()->text(), QStringLiteral("Noch keine Datensicherung eingerichtet – "
                                                      "alle Daten liegen nur auf diesem Rechner."));
    EXPECT_NE(button(banner, QStringLiteral("Jetzt einrichten")), nullptr);

    await(controller->configure(kPassword, RecoveryCode::generate(), target));
    EXPECT_FALSE(banner.isShowing()); // set up, no run yet: healthy
    // Not awaited at once, so that the next line can look at the banner while the run may still be
    // going.
    QFuture<void> run = controller->runNow();
    EXPECT_FALSE(banner.isShowing());
    await(run);
    EXPECT_FALSE(banner.isShowing());

    // Three days on, to 08.03. at 07:15:02. The run that follows fails, so the last success stays
    // at 05.03. and is too old.
    now = now.addSecs(72 * 3600);
    await(controller->changeTarget(dir.filePath(QStringLiteral("usb"))));
    // The failure is expected and reaches the user through the banner; the catch only lets the
    // test go on to look at it.
    try {
        await(controller->runNow());
    } catch (const BackupException&) {
    }
    EXPECT_TRUE(banner.isShowing());
    EXPECT_EQ(banner.notice()->text(),
              QStringLiteral("Letzte erfolgreiche Datensicherung: 05.03.2026 07:15. ") +
                  BackupException::folderUnreachable(dir.filePath(QStringLiteral("usb"))));
    EXPECT_EQ(banner.notice()->color(), AppColors::current().danger());
    EXPECT_NE(button(banner, QStringLiteral("Jetzt sichern")), nullptr);
}

TEST_F(BackupWidgetsTest, CardShowsTheStateAndItsActions) {
    BackupSettingsCard card(*scope);
    card.resize(700, 400);
    EXPECT_EQ(notices(card), QStringList({QStringLiteral("Noch keine Datensicherung eingerichtet. "
                                                         "Alle Daten liegen nur auf diesem Rechner "
                                                         "– fällt er aus, sind sie weg.")}));
    EXPECT_NE(button(card, QStringLiteral("Datensicherung einrichten")), nullptr);
    EXPECT_NE(button(card, QStringLiteral("Aus Sicherung wiederherstellen …")), nullptr);

    setUpBackups();
    // Gives the card time to rebuild itself for the new state before its texts are collected.
    settle(20ms);
    const QStringList shown = texts(card);
    for (const QString& expected :
         {QStringLiteral("Letzte Sicherung"), QStringLiteral("heute 07:15"),
          QStringLiteral("Speicherort"), target, QStringLiteral("Automatisch"),
          QStringLiteral("täglich – beim Programmstart und während das Programm läuft")})
        EXPECT_TRUE(shown.contains(expected)) << expected.toStdString();
    EXPECT_TRUE(notices(card).isEmpty());
    // The card is built anew while a backup runs: the focus stays on the action.
    card.show();
    // Qt reports a focus widget only for the active window, so the card must be shown and active
    // before the focus is set.
    card.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    button(card, QStringLiteral("Jetzt sichern"))->setFocus();
    click(card, QStringLiteral("Jetzt sichern"));
    // The controller being done does not mean the card has caught up, hence the further pause. The
    // button is then looked up afresh, as a pointer from before the rebuild may be stale.
    ASSERT_TRUE(waitUntil([&] { return !controller->state().valueOrNull()->running; }));
    settle(20ms);
    EXPECT_EQ(QApplication::focusWidget(), button(card, QStringLiteral("Jetzt sichern")));
    click(card, QStringLiteral("Ordner öffnen"));
    EXPECT_EQ(platform->opened, target);
    EXPECT_EQ(card.findChild<AppText*>(QStringLiteral("openFolderFailure")), nullptr);
    // Without a program for folders the card says so right below its buttons, until the next
    // click.
    const QString noProgram = QStringLiteral("Kein Programm für Ordner.");
    platform->openFailure = noProgram;
    click(card, QStringLiteral("Ordner öffnen"));
    AppText* failure = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        failure = card.findChild<AppText*>(QStringLiteral("openFolderFailure"));
        return failure != nullptr && failure->isVisibleTo(&card);
    }));
    EXPECT_EQ(failure->text(), noProgram);
    // The label needs a pass of the layout before its position means anything; the button is
    // fetched after that for the same reason.
    settle(20ms);
    const AppButton* open = button(card, QStringLiteral("Ordner öffnen"));
    // Both edges are converted to coordinates of the card, because the two widgets may have
    // different parents. With the button ending at 200, the label may begin from 200 to 216.
    const int buttonBottom = open->mapTo(&card, QPoint(0, open->height())).y();
    const int failureTop = failure->mapTo(&card, QPoint(0, 0)).y();
    EXPECT_GE(failureTop, buttonBottom);
    EXPECT_LE(failureTop - buttonBottom, 16);
    platform->openFailure.reset();
    click(card, QStringLiteral("Ordner öffnen"));
    ASSERT_TRUE(waitUntil(
        [&] { return card.findChild<AppText*>(QStringLiteral("openFolderFailure")) == nullptr; }));

    // This folder does not exist. The card accepts the change and shows the path; only the next
    // run finds that it cannot be reached.
    platform->folder = dir.filePath(QStringLiteral("neu"));
    click(card, QStringLiteral("Speicherort ändern …"));
    ASSERT_TRUE(
        waitUntil([&] { return texts(card).contains(dir.filePath(QStringLiteral("neu"))); }));
    click(card, QStringLiteral("Jetzt sichern"));
    // The card had no notice before this run, so the first one to appear belongs to its failure.
    ASSERT_TRUE(waitUntil([&] { return !notices(card).isEmpty(); }));
    EXPECT_EQ(notices(card),
              QStringList({BackupException::folderUnreachable(dir.filePath("neu"))}));
}

TEST_F(BackupWidgetsTest, SettingsRowAndTheResetFollowTheState) {
    QObject context;
    // Compared only as growing, since one action may report more than one change.
    int changes = 0;
    followBackupState(*scope, &context, [&] { ++changes; });
    const auto summary = [&] { return backupSummary(controller->state().valueOrNull(), now); };
    // No state at all and a loaded state without a set-up read the same, so a settings row has a
    // sensible text before loading is done.
    EXPECT_EQ(backupSummary(nullptr, now), QStringLiteral("Nicht eingerichtet"));
    EXPECT_EQ(summary(), QStringLiteral("Nicht eingerichtet"));
    EXPECT_EQ(backupFolder(*scope), std::nullopt);

    await(controller->configure(kPassword, RecoveryCode::generate(), target));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(summary(), QStringLiteral("Eingerichtet"));
    EXPECT_EQ(backupFolder(*scope), target);

    await(runBackupNow(*scope));
    EXPECT_EQ(summary(), QStringLiteral("Letzte Sicherung heute 07:15"));
    EXPECT_EQ(QDir(target).entryList(QDir::Files).size(), 1);

    // A failed run fails with its German message as what(), for the reset's dialog.
    await(controller->changeTarget(dir.filePath(QStringLiteral("usb"))));
    try {
        await(runBackupNow(*scope));
        // Reached only if the run succeeds against the missing folder, which would otherwise pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  BackupException::folderUnreachable(dir.filePath(QStringLiteral("usb"))));
    }

    // A new controller (after a restart of the data) is followed as well.
    const int before = changes;
    auto fresh = std::make_shared<BackupController>(service, [this] { return now; });
    await(fresh->loaded());
    // The count must rise from the swap alone. The change of target after it goes to the new
    // controller only, so a listener still tied to the old one would leave the count at afterSwap.
    scope->set(backupControllerProvider, fresh);
    EXPECT_GT(changes, before);
    const int afterSwap = changes;
    await(fresh->changeTarget(target));
    EXPECT_GT(changes, afterSwap);
}

TEST_F(BackupWidgetsTest, RestoreDialogUnlocksAndHandsTheRestoreToTheRestartHook) {
    setUpBackups();
    const QString code = [&] {
        // Set up again with a code the test knows (the data key stays).
        const QString known = RecoveryCode::generate();
        await(controller->configure(kPassword, known, target));
        // A minute later the second backup gets a time and a file name of its own. The first was
        // made before the known code was set, so the test has to pick the second.
        now = now.addSecs(60);
        await(controller->runNow());
        return known;
    }();
    const QString backup = target + QStringLiteral("/tervix-sicherung-2026-03-05_071602.sicherung");
    ASSERT_TRUE(QFileInfo::exists(backup));
    touch(dir.filePath(QStringLiteral("keine.sicherung")), "kein ZIP");

    RestoreDialog::show(&window, *scope);
    auto* restore = dialog<RestoreDialog>();
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(texts(*restore).contains(QStringLiteral("Keine Datei gewählt")));
    EXPECT_FALSE(button(*restore, QStringLiteral("Entsperren"))->isEnabled());

    platform->file = backup;
    click(*restore, QStringLiteral("Datei wählen …"));
    ASSERT_TRUE(waitUntil([&] { return !restore->isBusy(); }));
    EXPECT_TRUE(
        texts(*restore).contains(QStringLiteral("tervix-sicherung-2026-03-05_071602.sicherung\n"
                                                "erstellt heute 07:16")));
    // A file that is no archive brings a notice but leaves the earlier choice in place, as the
    // repeated check of name and time shows.
    platform->file = dir.filePath(QStringLiteral("keine.sicherung"));
    click(*restore, QStringLiteral("Datei wählen …"));
    ASSERT_TRUE(waitUntil([&] { return !restore->isBusy(); }));
    EXPECT_EQ(notices(*restore), QStringList({QStringLiteral("Die Datei ist keine Sicherung.")}));
    EXPECT_TRUE(
        texts(*restore).contains(QStringLiteral("tervix-sicherung-2026-03-05_071602.sicherung\n"
                                                "erstellt heute 07:16")));

    restore->secretField()->setText(QStringLiteral("falsch falsch falsch"));
    click(*restore, QStringLiteral("Entsperren"));
    ASSERT_TRUE(waitUntil([&] { return !restore->isBusy(); }));
    EXPECT_EQ(notices(*restore),
              QStringList({QStringLiteral("Das Passwort passt nicht zu dieser Sicherung.")}));

    click(*restore, QStringLiteral("Wiederherstellungscode"));
    EXPECT_TRUE(restore->secretField()->text().isEmpty());
    EXPECT_TRUE(notices(*restore).isEmpty());
    EXPECT_TRUE(texts(*restore).contains(QStringLiteral("Code (z. B. 7K3QX-M2P9A-…)")));
    // Typed in lower case with blanks for the hyphens, as a user might copy it from paper; the
    // code must still unlock. Return acts as the unlock button.
    restore->secretField()->setText(code.toLower().replace(QLatin1Char('-'), QLatin1Char(' ')));
    QTest::keyClick(restore->secretField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !restore->isBusy(); }));
    EXPECT_EQ(notices(*restore),
              QStringList({QStringLiteral("Sicherung vom heute 07:16 entsperrt · 0 Aufträge")}));
    // Unlocking has prepared the restore; the next click hands it to the restart hook.
    ASSERT_TRUE(restore->prepared().has_value());

    click(*restore, QStringLiteral("Wiederherstellen"));
    EXPECT_EQ(replaced, std::make_pair(QStringLiteral("Sicherung wird wiederhergestellt …"),
                                       QStringLiteral("Die Sicherung von heute 07:16 wurde "
                                                      "wiederhergestellt.")));
    // The copy may still be going when the click returns, so the test waits for the finished
    // database. The temporary one beside it must then be gone.
    EXPECT_TRUE(
        waitUntil([&] { return QFileInfo::exists(dir.filePath(QStringLiteral("pc/daten.db"))); }));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("pc/wiederherstellung-tmp.db"))));
}

TEST_F(BackupWidgetsTest, ClosingTheRestoreDialogAfterUnlockingRemovesThePreparedItems) {
    setUpBackups();
    // There has been one run only, so the first file in the folder is the backup.
    platform->file = QDir(target).entryInfoList(QDir::Files).first().absoluteFilePath();
    RestoreDialog::show(&window, *scope);
    auto* restore = dialog<RestoreDialog>();
    click(*restore, QStringLiteral("Datei wählen …"));
    ASSERT_TRUE(waitUntil([&] { return !restore->isBusy(); }));
    restore->secretField()->setText(kPassword);
    click(*restore, QStringLiteral("Entsperren"));
    ASSERT_TRUE(waitUntil([&] { return restore->prepared().has_value(); }));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("pc/wiederherstellung-tmp.db"))));
    click(*restore, QStringLiteral("Abbrechen"));
    // The clean-up may finish after the dialog has closed, so the test waits for the file to
    // vanish.
    EXPECT_TRUE(waitUntil([&] {
        return !QFileInfo::exists(dir.filePath(QStringLiteral("pc/wiederherstellung-tmp.db")));
    }));
    // An empty busy text shows that cancelling never reached the restart hook.
    EXPECT_TRUE(replaced.first.isEmpty());
}

TEST(BackupPlatformOpenFolder, SaysWhenTheFolderIsGoneOrTheDesktopHasNoProgramForFolders) {
    TemporaryFolder folder;
    BackupPlatform platform(nullptr, nullptr);
    // Turns the outcome into a value: the message of the failure, or nothing on success. Once the
    // future is finished, waitForFinished returns at once and throws the stored exception again.
    const auto failureOf = [](QFuture<void> opened) -> std::optional<QString> {
        EXPECT_TRUE(waitUntil([&] { return opened.isFinished(); }, 30s));
        try {
            opened.waitForFinished();
        } catch (const BackupException& error) {
            return error.message();
        }
        return std::nullopt;
    };
    const QString gone = QDir(folder.path()).filePath(QStringLiteral("usb"));
    EXPECT_EQ(failureOf(platform.openFolder(gone)), BackupException::folderUnreachable(gone));

    // A desktop whose opener finds no program (xdg-open ends with 3) and one that opens it.
    const QString bin = QDir(folder.path()).filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QByteArray path = qgetenv("PATH");
    const auto opener = [&](int code) {
        QFile script(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\nexit " + QByteArray::number(code) + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    };
    // The folder goes in front of the old search path, so that this xdg-open is found before an
    // installed one, while other programs are still found.
    qputenv("PATH", bin.toLocal8Bit() + ':' + path);
    opener(3);
    EXPECT_EQ(failureOf(platform.openFolder(folder.path())),
              QStringLiteral("Der Ordner „%1“ konnte nicht geöffnet werden: Auf diesem Rechner "
                             "ist kein Programm für Ordner eingerichtet.")
                  .arg(folder.path()));
    // The same folder as before with only the exit code changed, so the difference in outcome
    // comes from the opener alone.
    opener(0);
    EXPECT_EQ(failureOf(platform.openFolder(folder.path())), std::nullopt);
    // The environment belongs to the whole process; left as it was, later tests would keep looking
    // in a temporary folder.
    qputenv("PATH", path);
}
