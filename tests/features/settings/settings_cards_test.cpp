/*
 * Tests the cards of the settings page as a user meets them: reminder days, themes, the reset of
 * all data and the notice about sample orders. Most of it concerns the reset, which leads through
 * two dialogs, first the offer of a backup and then a typed confirmation, before it hands the wipe
 * to the replaceDataProvider hook. Its start() returns a future that stays open while the dialogs
 * are used, so tests click through them first and await the result last. Dialogs and buttons are
 * found by object name or label among the widgets that exist at that moment.
 */
#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/theme_controller.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/notice.h"
#include "features/attachments/data/file_vault.h"
#include "features/orders/data/sample_data.h"
#include "features/schedule/data/reminder_providers.h"
#include "features/settings/settings_registry.h"
#include "features/settings/widgets/appearance_settings.h"
#include "features/settings/widgets/system_settings.h"
#include "support/event_loop_wait.h"
#include "support/in_memory_secret_store.h"
#include "support/temporary_folder.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

struct CardFixture {
    TemporaryFolder folder;
    QString prefsFile = folder.path() + QStringLiteral("/einstellungen.json");
    // Opens the file anew on each call, so a scope made from this sees what was stored before.
    std::vector<Override> overrides() const {
        return {Override::value(preferencesProvider, Preferences::open(prefsFile))};
    }
};

// The open dialog with this object name, if any.
QDialog* dialogNamed(const QString& name) {
    // Looks through the whole application, because the dialogs are windows of their own. A dialog
    // that was closed but not yet deleted is passed over by the visibility check.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    return nullptr;
}

// Lists the labels in the order the buttons were created, leaving out hidden buttons and those
// without a text.
QStringList buttonTexts(const QWidget* dialog) {
    QStringList texts;
    for (const QPushButton* button : dialog->findChildren<QPushButton*>())
        if (!button->text().isEmpty() && !button->isHidden())
            texts.append(button->text());
    return texts;
}

// Returns null when no such button is on offer, so it can serve as a condition to wait for.
QPushButton* button(const QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text && !b->isHidden())
            return b;
    return nullptr;
}

} // namespace

TEST(ReminderSettings, OffersTheFourValuesAndStoresTheChoice) {
    CardFixture f;
    Scope scope(f.overrides());
    ReminderSettings card(scope);
    QComboBox* days = card.daysBox();
    QStringList labels;
    for (int i = 0; i < days->count(); ++i)
        labels.append(days->itemText(i));
    EXPECT_EQ(labels,
              (QStringList{QStringLiteral("1 Tag vorher"), QStringLiteral("2 Tage vorher"),
                           QStringLiteral("3 Tage vorher"), QStringLiteral("5 Tage vorher")}));
    EXPECT_EQ(days->currentText(), QStringLiteral("2 Tage vorher")); // the default

    // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
    // user, so the signal is sent by hand. Index 3 is the fourth entry, 5 days.
    Q_EMIT days->activated(3);
    EXPECT_EQ(scope.read(reminderLeadDaysProvider), 5);
    EXPECT_EQ(Preferences::open(f.prefsFile)->getInt(kReminderLeadDaysKey), 5);

    // The other direction: a value set past the card has to show up in its box.
    ReminderLeadDays::set(scope, 1);
    EXPECT_EQ(days->currentText(), QStringLiteral("1 Tag vorher"));
}

TEST(AppearanceSettings, LightBeforeDarkAndTheCheckFollowsTheSelection) {
    CardFixture f;
    Scope scope(f.overrides());
    AppearanceSettings settings(scope);
    const QList<ThemePreviewCard*> cards = settings.cards();
    ASSERT_EQ(cards.size(), 10);
    // The first five cards must be light and the last five dark.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(cards[i]->preset().isDark(), i >= 5) << i;
    for (ThemePreviewCard* card : cards) {
        // Checks both ways: the badge is there on high contrast themes and missing on the others.
        EXPECT_EQ(card->findChild<AppBadge*>(QStringLiteral("highContrastBadge")) != nullptr,
                  card->preset().highContrast)
            << card->preset().id.toStdString();
        EXPECT_EQ(card->accessibleName(), QStringLiteral("Theme ") + card->preset().name);
    }
    // Kept so that the last line can select this theme again.
    const QString initial = scope.read(themeControllerProvider)->state().id;
    ThemePreviewCard* dark = cards[7];
    QTest::mouseClick(dark, Qt::LeftButton);
    EXPECT_EQ(scope.read(themeControllerProvider)->state().id, dark->preset().id);
    // Exactly one card may be selected, so the check has to leave the card that had it before.
    for (ThemePreviewCard* card : cards)
        EXPECT_EQ(card->isSelected(), card == dark);
    waitUntil([&] { return dark->borderWidth() == 2.0; });
    EXPECT_EQ(Preferences::open(f.prefsFile)->getString(kThemeIdKey), dark->preset().id);
    scope.read(themeControllerProvider)->select(themeById(initial));
}

TEST(AppearanceSettings, AFocusRingOnlyForFocusThatCameByTab) {
    CardFixture f;
    Scope scope(f.overrides());
    QWidget window;
    auto* settings = new AppearanceSettings(scope, &window);
    window.resize(900, 900);
    settings->resize(900, 900);
    window.show();
    // A widget has the focus only in an active window, so without this hasFocus() would fail
    // below.
    QApplication::setActiveWindow(&window);
    settle(50ms);
    ThemePreviewCard* card = settings->cards().at(2); // not the selected one
    // The look without focus, which the later pictures are compared with pixel by pixel.
    const QImage plain = card->grab().toImage();
    card->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(card->hasFocus());
    EXPECT_EQ(card->grab().toImage(), plain);
    // Setting the focus on a widget that already has it does nothing, so it is cleared first; only
    // then does the card hear of the Tab reason.
    card->clearFocus();
    card->setFocus(Qt::TabFocusReason);
    EXPECT_NE(card->grab().toImage(), plain);
}

TEST(ResetCard, TheTypedWordIsCheckedTrimmedAndInCapitals) {
    struct Case {
        const char* typed;
        bool ok;
    };
    // Case and outer spaces are forgiven, spelling is not: "LOESCHEN" without the umlaut and the
    // word with an extra mark are both refused, as is an empty field.
    for (const Case& c : {Case{"LÖSCHEN", true}, Case{"löschen", true}, Case{"  Löschen ", true},
                          Case{"LOESCHEN", false}, Case{"", false}, Case{"LÖSCHEN!", false}})
        EXPECT_EQ(resetConfirmed(QString::fromUtf8(c.typed)), c.ok) << c.typed;
}

namespace {

// A reset card in a window, with a restart hook that records its texts and runs the action.
struct ResetFixture {
    TemporaryFolder folder;
    QString database = folder.path() + QStringLiteral("/daten.db");
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Both stay empty until the restart hook is called, so an empty busy text shows that no wipe
    // was begun.
    std::optional<QString> busy, notice;
    std::optional<bool> wiped;
    // Counts attempts, the failed ones included.
    int backups = 0;
    bool backupFails = false;
    // Read when a backup runs and not when the fixture is built, so a test can still change it
    // after construction.
    QString backupError = QStringLiteral("Der Sicherungsordner ist nicht erreichbar.");
    std::unique_ptr<Scope> scope;
    // Declared after the scope and therefore destroyed before it, together with the card, which is
    // a child of this window. Keep this order, as the card is built on the scope.
    QWidget window;
    ResetCard* card;

    // Without a backup the registry stays empty, and the first dialog then has no button for
    // making one. The hooks capture this fixture, so it must stay where it was constructed.
    explicit ResetFixture(bool withBackup) {
        touch(database);
        secrets->values.insert(QStringLiteral("database-key"), QByteArrayLiteral("geheim"));
        SettingsRegistry registry;
        if (withBackup)
            registry.setBackupFirst(
                {[](Scope&) { return std::optional<QString>(QStringLiteral("/mnt/usb")); },
                 [this](Scope&) {
                     ++backups;
                     // A future that is already finished when it is returned. The exception has to
                     // be set before finish(), and finish() must be called before the promise goes
                     // away, because destroying an unfinished promise cancels its future.
                     QPromise<void> run;
                     run.start();
                     if (backupFails)
                         run.setException(std::make_exception_ptr(
                             std::runtime_error(backupError.toStdString())));
                     run.finish();
                     return run.future();
                 },
                 {}});
        // Stands in for the restart of the program: it records the texts and runs the wipe at
        // once, blocking until it is done.
        const ReplaceData replace = [this](DataAction action, std::optional<QString> busyText,
                                           std::optional<QString> noticeText) {
            busy = busyText;
            notice = noticeText;
            QFuture<void> done = action();
            done.waitForFinished();
            wiped = !done.isCanceled();
            return done;
        };
        // The registry is copied into the scope, so the backup hooks have to be set before this
        // point.
        scope = std::make_unique<Scope>(std::vector<Override>{
            Override::value(settingsRegistryProvider,
                            std::make_shared<const SettingsRegistry>(registry)),
            Override::value(databaseFileProvider, database),
            Override::value(preferencesProvider,
                            Preferences::open(folder.path() + QStringLiteral("/p.json"))),
            Override::value(secretStoreProvider, std::shared_ptr<SecretStore>(secrets)),
            Override::value(viewFolderProvider, folder.path() + QStringLiteral("/ansicht")),
            Override::value(replaceDataProvider, replace)});
        card = new ResetCard(*scope, &window);
        window.show();
    }
};

} // namespace

TEST(ResetCard, WithoutBackupsOnlyCancelAndGoOnWithoutAreOffered) {
    ResetFixture f(false);
    QFuture<bool> started = f.card->start();
    // Looked up without waiting, as start() has the first dialog open when it returns.
    QDialog* first = dialogNamed(QStringLiteral("backupFirstDialog"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(buttonTexts(first),
              (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Ohne Sicherung weiter")}));
    ASSERT_NE(first->findChild<Notice*>(), nullptr);
    button(first, QStringLiteral("Abbrechen"))->click();
    EXPECT_FALSE(await(started));
    // The hook was never called, so cancelling ended everything before the wipe.
    EXPECT_FALSE(f.busy.has_value());
    EXPECT_TRUE(present(f.database));
}

TEST(ResetCard, ABackupFirstThenTheTypedConfirmationWipes) {
    ResetFixture f(true);
    f.backupFails = true;
    QFuture<bool> started = f.card->start();
    QDialog* first = dialogNamed(QStringLiteral("backupFirstDialog"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(buttonTexts(first),
              (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Ohne Sicherung weiter"),
                           QStringLiteral("Jetzt sichern")}));
    // A failed backup shows its message; the user can try again.
    button(first, QStringLiteral("Jetzt sichern"))->click();
    // The message passes from the exception through the future to a notice, which takes some turns
    // of the event loop.
    ASSERT_TRUE(waitUntil([&] {
        for (Notice* n : first->findChildren<Notice*>())
            if (n->text() == QStringLiteral("Der Sicherungsordner ist nicht erreichbar."))
                return true;
        return false;
    }));
    // Must be changed before the next click, because the hook reads it at the start of each
    // backup.
    f.backupFails = false;
    // While a backup runs the button need not be on offer, so the test waits for it to come back.
    ASSERT_TRUE(waitUntil([&] { return button(first, QStringLiteral("Jetzt sichern")); }));
    button(first, QStringLiteral("Jetzt sichern"))->click();
    ASSERT_TRUE(waitUntil([&] { return button(first, QStringLiteral("Weiter")) != nullptr; }));
    EXPECT_EQ(f.backups, 2);
    settle();
    // After a good backup there is no way on without one any more; "Weiter" takes the place of
    // both buttons.
    EXPECT_EQ(buttonTexts(first),
              (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Weiter")}));
    button(first, QStringLiteral("Weiter"))->click();

    QDialog* confirm = nullptr;
    // The condition also stores the dialog it finds, so the wait ends with a pointer that can be
    // used.
    ASSERT_TRUE(
        waitUntil([&] { return (confirm = dialogNamed(QStringLiteral("confirmResetDialog"))); }));
    auto* field = confirm->findChild<QLineEdit*>(QStringLiteral("confirmField"));
    auto* ok = confirm->findChild<QPushButton*>(QStringLiteral("confirmReset"));
    EXPECT_FALSE(ok->isEnabled());
    // The dialog applies the same rule as resetConfirmed(): the spelling without the umlaut keeps
    // the button off, while lower case with spaces around it turns it on.
    field->setText(QStringLiteral("loeschen"));
    EXPECT_FALSE(ok->isEnabled());
    field->setText(QStringLiteral(" löschen "));
    ASSERT_TRUE(ok->isEnabled());
    ok->click();
    EXPECT_TRUE(await(started));
    EXPECT_EQ(f.busy, QStringLiteral("Daten werden gelöscht …"));
    EXPECT_EQ(f.notice,
              QStringLiteral("Alle Daten wurden gelöscht. Das Programm ist zurückgesetzt."));
    // The hook ran the real wipe on the fixture's own file and secret store, so both are empty now
    // and not just reported as such.
    EXPECT_FALSE(present(f.database));
    EXPECT_TRUE(f.secrets->values.isEmpty());
}

// A failed backup's message of several lines (a locked keyring says what to do) grows the first
// dialog: all of it stands above the buttons, also after a second try.
TEST(ResetCard, AFailedBackupsLongMessageStandsWholeAboveTheButtons) {
    ResetFixture f(true);
    f.backupFails = true;
    f.backupError = QStringLiteral(
        "Die Sicherung ist fehlgeschlagen: Lesen von „database-key“ im Schlüsselbund des Systems "
        "fehlgeschlagen (Fehlercode 2). Der Schlüsselbund des Systems ist gesperrt: bitte "
        "entsperren und noch einmal versuchen.");
    QFuture<bool> started = f.card->start();
    QDialog* first = dialogNamed(QStringLiteral("backupFirstDialog"));
    ASSERT_NE(first, nullptr);
    // Searched anew each time, since a second attempt may bring a new notice; a hidden one does
    // not count.
    const auto errorNotice = [&]() -> Notice* {
        for (Notice* n : first->findChildren<Notice*>())
            if (n->text() == f.backupError && n->isVisible())
                return n;
        return nullptr;
    };
    // The notice's text wraps onto several lines, all inside the notice, and the notice stands
    // inside the dialog above its buttons.
    const auto fitsAboveTheButtons = [&] {
        Notice* notice = errorNotice();
        QPushButton* cancel = button(first, QStringLiteral("Abbrechen"));
        // Not ready yet: the condition is asked repeatedly, so it answers false until the message
        // is there and the dialog can be used again.
        if (notice == nullptr || cancel == nullptr || !cancel->isEnabled())
            return false;
        auto* label = notice->findChild<QLabel*>();
        // The height the text takes when wrapped at the label's present width. The 10000 is only a
        // bound that the text does not reach.
        const int needed =
            label->fontMetrics()
                .boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text())
                .height();
        // Both rectangles are brought into the dialog's coordinates, so that they can be compared
        // with each other and with the buttons.
        const QRect box(notice->mapTo(first, QPoint(0, 0)), notice->size());
        const QRect text(label->mapTo(first, QPoint(0, 0)), label->size());
        // Two lines at least, or the test would prove nothing about wrapping. With a line spacing
        // of 16, a text of three lines needs about 48, and a label 40 high would fail because its
        // last line is cut off.
        return needed >= 2 * label->fontMetrics().lineSpacing() && label->height() >= needed &&
               box.contains(text) && first->rect().contains(box) &&
               box.bottom() < cancel->mapTo(first, QPoint(0, 0)).y();
    };
    // The second round starts with the message of the first already in the dialog, so the layout
    // has to hold when it is replaced too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return button(first, QStringLiteral("Jetzt sichern")); }));
        button(first, QStringLiteral("Jetzt sichern"))->click();
        EXPECT_TRUE(waitUntil(fitsAboveTheButtons)) << attempt;
    }
    button(first, QStringLiteral("Abbrechen"))->click();
    EXPECT_FALSE(await(started));
}

TEST(ResetCard, CancellingTheConfirmationWipesNothing) {
    ResetFixture f(false);
    QFuture<bool> started = f.card->start();
    button(dialogNamed(QStringLiteral("backupFirstDialog")),
           QStringLiteral("Ohne Sicherung weiter"))
        ->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (confirm = dialogNamed(QStringLiteral("confirmResetDialog"))); }));
    // Closes the dialog as Escape would. The future then gives false, and the restart hook is not
    // called.
    confirm->reject();
    EXPECT_FALSE(await(started));
    EXPECT_FALSE(f.busy.has_value());
    EXPECT_TRUE(present(f.database));
}

TEST(SampleDataSection, ShowsTheCountAndHidesAtZero) {
    for (int n : {0, 1, 3}) {
        // A count that is already known. The result has to be added between start() and finish(),
        // or the future would end without one.
        QPromise<int> count;
        count.start();
        count.addResult(n);
        count.finish();
        Scope scope({Override::value(sampleOrderCountProvider, count.future())});
        QWidget window;
        auto* section = new SampleDataSection(scope, &window);
        window.show();
        // Waits for the count to arrive in the section; visibility is checked only afterwards, so
        // that a section not yet loaded is not mistaken for one hidden at zero.
        ASSERT_TRUE(waitUntil([&] { return section->shownCount() == n; })) << n;
        settle();
        EXPECT_EQ(section->isVisible(), n > 0) << n;
        if (n == 1) {
            // These are all the labels of the section, so it is enough for one of them to start
            // with the sentence in the singular.
            const QList<QLabel*> subtitle = section->findChildren<QLabel*>();
            bool found = false;
            for (QLabel* label : subtitle)
                found = found || label->text().startsWith(
                                     QStringLiteral("Noch 1 erfundener Auftrag vom ersten Start"));
            EXPECT_TRUE(found);
        }
    }
}
