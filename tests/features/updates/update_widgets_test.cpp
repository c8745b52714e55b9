/*
 * Drives the update banner, the release notes dialog and the settings card, and compares the
 * German texts, colours and buttons they show. A state reaches the widgets in two ways: set
 * directly with setStatus, or found by a real check against the local test server. Banner and card
 * are built from the same scope, so both follow the one controller. The card replaces its children
 * when something changes, so tests call settle() and then look the children up again instead of
 * keeping pointers.
 */
#include "core/formatting.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_switch.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/settings_tiles.h"
#include "features/updates/update_fixture.h"
#include "features/updates/widgets/update_banner.h"
#include "features/updates/widgets/update_settings_card.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

using namespace tervix;
using namespace tervix::testing;

namespace {

using UpdateWidgetsTest = UpdateFixture;

// The order is that of the object tree, not of positions on the screen, and the tests compare the
// whole list, so creating the buttons in another order fails them.
QStringList buttonTexts(const QWidget* widget) {
    QStringList texts;
    for (const AppButton* button : widget->findChildren<AppButton*>())
        texts.append(button->text());
    return texts;
}

AppButton* buttonNamed(const QWidget* widget, const QString& text) {
    for (AppButton* button : widget->findChildren<AppButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The defaults give a status without error and without automatic installation; in the phase
// "ready" the latter decides between the plain notice and the countdown.
UpdateStatus statusIn(UpdatePhase phase, std::optional<UpdateManifest> manifest,
                      double progress = 0.0, std::optional<QString> error = std::nullopt,
                      bool autoInstall = false) {
    UpdateStatus status;
    status.phase = phase;
    status.manifest = std::move(manifest);
    status.progress = progress;
    status.error = std::move(error);
    status.autoInstall = autoInstall;
    return status;
}

// Just the size is replaced; the hash stays that of the one byte "x". This is enough for showing a
// size, not for checking a download.
UpdateManifest manifestOfSize(qint64 size) {
    UpdateManifest manifest = manifestFor("x");
    manifest.size = size;
    return manifest;
}

// Searches from the card on each call, because the tile of an earlier call may be gone after a
// rebuild. Gives nullptr when the card has no version tile.
AppText* versionSubtitle(const QWidget* card) {
    const auto* tile = card->findChild<QWidget*>(QStringLiteral("versionTile"));
    return tile ? tile->findChild<TileRow*>()->subtitleLabel() : nullptr;
}

} // namespace

TEST(UpdateSize, WholeMegabytesRoundedHalfUpAndLessThanOne) {
    // Half a megabyte is not rounded up to 1 MB: below one whole megabyte the text is "< 1 MB".
    // From there halves go up, so 1,572,864 / 1,048,576 = 1.5 gives 2 MB.
    EXPECT_EQ(megabytes(524'288), QStringLiteral("< 1 MB"));
    EXPECT_EQ(megabytes(1'048'576), QStringLiteral("1 MB"));
    EXPECT_EQ(megabytes(1'572'864), QStringLiteral("2 MB"));
    EXPECT_EQ(megabytes(47 * 1'048'576 + 100), QStringLiteral("47 MB"));
}

TEST_F(UpdateWidgetsTest, TheBannerTellsEachPhase) {
    const UpdateManifest manifest = manifestOfSize(1'572'864);
    // Progress is cut, not rounded: 0.999 shows 99 %, so 100 % does not appear early. A failure
    // has a banner only if a manifest is known; without one, as after a failed check, the banner
    // stays away. Where the text is empty, the loop skips colour and buttons.
    struct Case {
        UpdateStatus status;
        QString text; // empty: no banner
        AppColorRole color;
        QStringList buttons;
    } cases[] = {
        {statusIn(UpdatePhase::available, manifest),
         "Version 1.5.0 ist verfügbar (2 MB).",
         AppColorRole::accent,
         {"Was ist neu?", "Installieren"}},
        {statusIn(UpdatePhase::downloading, manifest, 0.999),
         "Version 1.5.0 wird heruntergeladen … 99 %",
         AppColorRole::accent,
         {}},
        {statusIn(UpdatePhase::ready, manifest),
         "Version 1.5.0 ist bereit zur Installation.",
         AppColorRole::accent,
         {"Was ist neu?", "Jetzt installieren"}},
        {statusIn(UpdatePhase::installing, manifest),
         "Vor dem Update werden die Daten gesichert …",
         AppColorRole::accent,
         {}},
        {statusIn(UpdatePhase::failed, manifest, 0, kUpdateDamaged),
         "Das Update auf 1.5.0 hat nicht geklappt. " + kUpdateDamaged,
         AppColorRole::danger,
         {"Erneut versuchen"}},
        {statusIn(UpdatePhase::failed, std::nullopt, 0, kUpdateBadSignature),
         "",
         AppColorRole::danger,
         {}},
        {statusIn(UpdatePhase::upToDate, std::nullopt), "", AppColorRole::accent, {}},
    };
    UpdateBanner banner(scope());
    banner.resize(1000, 200);
    banner.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // No events are processed between this call and the checks, so the banner has to follow
        // the status at once.
        controller().setStatus(c.status);
        EXPECT_EQ(banner.isShowing(), !c.text.isEmpty());
        if (c.text.isEmpty())
            continue;
        ASSERT_NE(banner.notice(), nullptr);
        EXPECT_EQ(banner.notice()->text(), c.text);
        EXPECT_EQ(banner.notice()->color(), AppColors::current()[c.color]);
        EXPECT_EQ(buttonTexts(banner.notice()), c.buttons);
    }
}

TEST_F(UpdateWidgetsTest, TheCountdownInstallsOnceAfterFifteenTicks) {
    publish();
    await(controller().check(true));
    ASSERT_TRUE(controller().status().autoInstall);
    // The second argument shortens the tick to 5 ms, so fifteen ticks take about 75 ms instead of
    // 15 s. The status is already set here: the banner must pick it up while being built.
    UpdateBanner banner(scope(), std::chrono::milliseconds(5));
    banner.show();
    ASSERT_NE(banner.countdown(), nullptr);
    EXPECT_EQ(banner.notice()->text(),
              QStringLiteral("Version 1.5.0 wird in 15 s installiert. Das Programm schließt sich "
                             "dafür kurz und startet von selbst neu."));
    EXPECT_EQ(buttonTexts(banner.notice()),
              (QStringList{"Was ist neu?", "Später", "Jetzt installieren"}));
    ASSERT_TRUE(waitUntil([&] { return !busyTexts.isEmpty(); }));
    // Longer than another full countdown of 75 ms, so a second installation would show up in
    // busyTexts.
    settle(100ms);
    EXPECT_EQ(busyTexts.size(), 1);
    EXPECT_EQ(banner.countdown(), nullptr); // gone with the phase "installing"
    EXPECT_EQ(controller().status().phase, UpdatePhase::installing);
}

TEST_F(UpdateWidgetsTest, LaterLeavesTheReadyNotice) {
    // The empty braces mean no error, and the final true asks for the countdown.
    controller().setStatus(statusIn(UpdatePhase::ready, manifestFor("x"), 1.0, {}, true));
    UpdateBanner banner(scope());
    banner.show();
    ASSERT_NE(banner.countdown(), nullptr);
    QTest::mouseClick(buttonNamed(banner.notice(), QStringLiteral("Später")), Qt::LeftButton);
    EXPECT_EQ(banner.countdown(), nullptr);
    EXPECT_EQ(banner.notice()->text(),
              QStringLiteral("Version 1.5.0 ist bereit zur Installation."));
    EXPECT_NE(buttonNamed(banner.notice(), QStringLiteral("Jetzt installieren")), nullptr);
    // Gives an installation started by mistake the time to show up before busyTexts is checked.
    settle();
    EXPECT_TRUE(busyTexts.isEmpty());
}

TEST_F(UpdateWidgetsTest, WhatsNewShowsTheNotesOrThatThereAreNone) {
    // The tags must come back from text() unchanged, and a null string must give the replacement
    // text.
    for (const QString& notes : {QStringLiteral("Neu: <b>Export</b>"), QString()}) {
        UpdateManifest manifest = manifestFor("x");
        manifest.notes = notes;
        WhatsNewButton button(manifest);
        QDialog* dialog = button.open();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Neu in Version 1.5.0"));
        auto* text = dialog->findChild<AppText*>(QStringLiteral("releaseNotes"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), notes.isEmpty() ? QStringLiteral("Keine Angaben.") : notes);
        EXPECT_LE(dialog->maximumWidth(), 520);
        QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Schließen")), Qt::LeftButton);
        // The dialog is still read after the click, so closing may hide it but must not delete it
        // on the spot.
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(UpdateWidgetsTest, TheCardTellsTheStateOfTheSearch) {
    UpdateSettingsCard card(scope());
    card.show();
    // A lambda rather than a pointer, since the button can be another object after each settle().
    const auto search = [&] { return card.findChild<AppButton*>(QStringLiteral("searchNow")); };
    EXPECT_EQ(versionSubtitle(&card)->text(),
              QStringLiteral("Gesucht wird beim Start und alle 4 Stunden."));
    EXPECT_TRUE(search()->isEnabled());

    // A failed check: no banner, the error in the first tile in danger, the search enabled.
    server.put("latest.json", {500, "kaputt"});
    QTest::mouseClick(search(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller().status().phase == UpdatePhase::failed; }));
    settle();
    EXPECT_EQ(versionSubtitle(&card)->text(),
              QStringLiteral("Der Update-Server antwortet nicht richtig (Fehler 500)."));
    EXPECT_EQ(versionSubtitle(&card)->colorRole(), AppColorRole::danger);
    EXPECT_TRUE(search()->isEnabled());
    UpdateBanner banner(scope());
    EXPECT_FALSE(banner.isShowing());

    // A 404 for latest.json counts as "nothing newer", not as an error, unlike the 500 above.
    server.put("latest.json", {404, "fehlt"});
    QTest::mouseClick(search(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller().status().phase == UpdatePhase::upToDate; }));
    settle();
    EXPECT_EQ(versionSubtitle(&card)->text(),
              QStringLiteral("Version 1.4.0 ist die neueste (geprüft ") +
                  formatTimestamp(now, now) + QStringLiteral(")."));
    EXPECT_EQ(versionSubtitle(&card)->colorRole(), AppColorRole::success);

    publish();
    QTest::mouseClick(search(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller().status().phase == UpdatePhase::available; }));
    settle();
    EXPECT_EQ(versionSubtitle(&card)->text(),
              QStringLiteral("Version 1.5.0 ist verfügbar – siehe Hinweis oben."));
    EXPECT_EQ(versionSubtitle(&card)->colorRole(), AppColorRole::accent);
    // With an update found there is nothing left to search for, so the button is locked and the
    // card offers the release notes.
    EXPECT_FALSE(search()->isEnabled());
    EXPECT_NE(card.findChild<WhatsNewButton*>(), nullptr);
}

TEST_F(UpdateWidgetsTest, AskingFirstHidesTheMeteredSwitchAndKeepsItsValue) {
    UpdateSettingsCard card(scope());
    card.show();
    auto* metered = card.findChild<AppSwitch*>(QStringLiteral("onMetered"));
    ASSERT_NE(metered, nullptr);
    QTest::mouseClick(metered, Qt::LeftButton);
    EXPECT_TRUE(settings().onMetered());
    settle(); // the card is built anew

    auto* mode = card.findChild<QComboBox*>(QStringLiteral("updateMode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->currentText(), QStringLiteral("Automatisch beim Start"));
    mode->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends for a choice made by the user, so
    // the test emits it itself.
    Q_EMIT mode->activated(1);
    settle();
    EXPECT_EQ(settings().mode(), UpdateMode::ask);
    EXPECT_EQ(card.findChild<AppSwitch*>(QStringLiteral("onMetered")), nullptr);
    // The switch is gone, but the stored value must survive for a return to the automatic mode.
    EXPECT_TRUE(settings().onMetered());
    EXPECT_EQ(card.findChild<QComboBox*>(QStringLiteral("updateMode"))->currentText(),
              QStringLiteral("Erst fragen"));
}

TEST_F(UpdateWidgetsTest, WithoutUpdatesTheCardSaysSo) {
    // Has to come before the card is built, which then holds a single tile and no button.
    configured = false;
    UpdateSettingsCard card(scope());
    const auto tiles = card.findChildren<SettingsTile*>();
    ASSERT_EQ(tiles.size(), 1);
    const QList<AppText*> texts = tiles.first()->findChildren<AppText*>();
    QStringList shown;
    for (const AppText* text : texts)
        shown.append(text->text());
    EXPECT_TRUE(shown.contains(QStringLiteral("Updates")));
    EXPECT_TRUE(
        shown.contains(QStringLiteral("In dieser Ausgabe sind keine Updates eingerichtet.")));
    EXPECT_EQ(card.findChild<AppButton*>(), nullptr);
}

TEST_F(UpdateWidgetsTest, OnANarrowCardTheButtonsStandUnderTheTexts) {
    UpdateSettingsCard card(scope());
    for (const int width : {900, 420}) {
        SCOPED_TRACE(width);
        card.resize(width, 500);
        card.show();
        settle();
        const auto* search = card.findChild<AppButton*>(QStringLiteral("searchNow"));
        const AppText* subtitle = versionSubtitle(&card);
        const QPoint button = search->mapTo(&card, QPoint(0, 0));
        const QPoint text = subtitle->mapTo(&card, QPoint(0, subtitle->height()));
        // Compares the button's top edge with the subtitle's bottom edge, both in card
        // coordinates: at 420 the button must start at or below the text, at 900 above that edge.
        // The 600 merely separates the two test widths.
        EXPECT_EQ(button.y() >= text.y(), width < 600);
        EXPECT_GE(subtitle->width(), 200); // never squeezed by the buttons
    }
}
