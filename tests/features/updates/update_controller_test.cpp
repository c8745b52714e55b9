/*
 * Takes the update controller through checking, downloading and installing, and covers the
 * scheduler, the stored settings and the question about a metered connection. check(true) is the
 * check at start and may go on to download, while check() only reports what it found. install()
 * passes the backup hook and the replace-data hook before the installer is launched and the
 * program's end is requested. The fixture builds its scope on first use, so configured and
 * withBackups must be set before a test touches scope(), controller() or settings(). The recorded
 * outcome of the action and the installer's marker file can come later than the awaited futures
 * and need a wait of their own.
 */
#include "features/updates/update_fixture.h"

#include <QFileInfo>
#include <QTimer>

using namespace tervix;
using namespace tervix::testing;

namespace {

using UpdateControllerTest = UpdateFixture;

// The version in this text comes from the published manifest. The tests compare it whole, so a
// change of wording, even of the dash, has to be made here too.
const QString kBusyText =
    QStringLiteral("Version 1.5.0 wird installiert – das Programm startet gleich von selbst neu …");

} // namespace

TEST_F(UpdateControllerTest, AtStartTheNewVersionIsDownloadedVerifiedAndInstalledUpToTheMarker) {
    const UpdateManifest manifest = publish();
    // This leftover has another version's name, so the new download would not overwrite it. It can
    // only vanish because the folder is emptied.
    writeFile(updatesFolder() + QStringLiteral("/tervix-1.4.9.run.partial"), "vom letzten Mal");

    // The future of check(true) covers the download as well, which is why the phase can be tested
    // right after it.
    await(controller().check(true));
    ASSERT_EQ(controller().status().phase, UpdatePhase::ready);
    EXPECT_EQ(controller().status().manifest, manifest);
    EXPECT_DOUBLE_EQ(controller().status().progress, 1.0);
    EXPECT_TRUE(controller().status().autoInstall); // quick: the countdown runs
    EXPECT_EQ(controller().status().checkedAt, now);
    // The start emptied the folder; only the checked installer is in it.
    EXPECT_EQ(QDir(updatesFolder()).entryList(QDir::Files),
              QStringList{QStringLiteral("tervix-1.5.0.run")});

    await(controller().install());
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(busyTexts, QStringList{kBusyText});
    // The fixture sets these flags in a continuation of the action's future, which may run after
    // install() has finished. Waiting for either one lets a failure show up at once instead of as
    // a timeout.
    ASSERT_TRUE(waitUntil([&] { return actionSucceeded || actionFailure; }));
    EXPECT_EQ(actionFailure, std::nullopt);
    // The backup hook counted above writes no file, so this copy of the database is made by the
    // installation itself. The missing .partial file shows that no half-written copy stays behind.
    EXPECT_EQ(readFile(dir.path() + QStringLiteral("/vor-update.db")), QByteArray("die Datenbank"));
    EXPECT_FALSE(present(dir.path() + QStringLiteral("/vor-update.db.partial")));
    // Qt reports the current user's rights beside those of the owner, so both sets must be listed.
    // Group and others get nothing, which is mode 0600; the installer below has the execute right
    // as well, mode 0700.
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/vor-update.db")).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    const QString installer = updatesFolder() + QStringLiteral("/tervix-1.5.0.run");
    EXPECT_EQ(launched, QStringList{installer});
    EXPECT_EQ(QFileInfo(installer).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_EQ(exitCodes, QList<int>{0});
    // The installer ran, detached, with exactly its two arguments.
    ASSERT_TRUE(waitUntil([&] { return present(marker()); }));
    // The marker can exist before both of its lines are written, so its content gets a second
    // wait.
    EXPECT_TRUE(waitUntil([&] { return readFile(marker()) == "--silent\n--restart-app\n"; }));
}

TEST_F(UpdateControllerTest, TheCheckAtStartDownloadsOnlyWhenTheModeAndTheConnectionAllowIt) {
    // The connection is asked about only when the answer matters: not if metered downloads are
    // allowed, and not in the mode that asks the user first. In automatic mode a metered
    // connection stops at available, an unmetered one goes on to ready.
    struct Case {
        const char* name;
        UpdateMode mode;
        bool onMetered;
        bool metered;
        UpdatePhase phase;
        int questions;
    } cases[] = {
        {"automatic, metered", UpdateMode::automatic, false, true, UpdatePhase::available, 1},
        {"automatic, not metered", UpdateMode::automatic, false, false, UpdatePhase::ready, 1},
        {"automatic, metered allowed", UpdateMode::automatic, true, true, UpdatePhase::ready, 0},
        {"ask", UpdateMode::ask, false, true, UpdatePhase::available, 0},
    };
    publish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's channel handler reads this member at each question, so it can change
        // between the passes although the scope stays the same.
        metered = c.metered;
        meteredQuestions = 0;
        settings().setMode(c.mode);
        settings().setOnMetered(c.onMetered);
        // Each pass needs a controller in its first state, because the one in the scope would
        // still hold the version found before. The settings come from the scope, so the mode set
        // above applies to it.
        UpdateController controller(
            UpdateController::Dependencies{scope().read(updateClientProvider),
                                           product(),
                                           [this] { return now; },
                                           scope().read(updateSettingsProvider),
                                           scope().read(updatePlatformProvider),
                                           {},
                                           scope().read(replaceDataProvider),
                                           databaseFile()});
        await(controller.check(true));
        EXPECT_EQ(controller.status().phase, c.phase);
        EXPECT_EQ(meteredQuestions, c.questions);
    }
}

TEST_F(UpdateControllerTest, OnlyAQuickDownloadStartsTheCountdown) {
    publish();
    for (const qint64 seconds : {119, 121}) {
        SCOPED_TRACE(seconds);
        // The fixture moves its clock forward when the connection is asked about. The controller
        // therefore sees 119 or 121 seconds go by before the installer is ready; the first is
        // under the limit of 120 and starts the countdown, the second does not.
        secondsBeforeDownload = seconds; // the time passes while the connection is asked
        UpdateController controller(
            UpdateController::Dependencies{scope().read(updateClientProvider),
                                           product(),
                                           [this] { return now; },
                                           scope().read(updateSettingsProvider),
                                           scope().read(updatePlatformProvider),
                                           {},
                                           scope().read(replaceDataProvider),
                                           databaseFile()});
        await(controller.check(true));
        EXPECT_EQ(controller.status().phase, UpdatePhase::ready);
        EXPECT_EQ(controller.status().autoInstall, seconds < 120);
    }
}

TEST_F(UpdateControllerTest, ThePeriodicCheckOnlyTellsAndAFoundVersionIsNotLookedForAgain) {
    publish();
    // A check without the start flag stops at available: it neither asks about the connection nor
    // creates the download folder.
    await(controller().check());
    EXPECT_EQ(controller().status().phase, UpdatePhase::available);
    EXPECT_EQ(meteredQuestions, 0);
    EXPECT_FALSE(present(updatesFolder()));

    // The controller already holds a found version, so the second check must not send a request.
    const int requests = int(server.requested.size());
    await(controller().check());
    EXPECT_EQ(server.requested.size(), requests);

    // Without a newer version on the server: up to date.
    server.put("latest.json", {404, "fehlt"});
    // A second controller is needed because the first one keeps its found version and would not
    // ask the server again. The time of the check is recorded even when nothing newer is found.
    UpdateController other(UpdateController::Dependencies{scope().read(updateClientProvider),
                                                          product(),
                                                          [this] { return now; },
                                                          scope().read(updateSettingsProvider),
                                                          scope().read(updatePlatformProvider),
                                                          {},
                                                          scope().read(replaceDataProvider),
                                                          databaseFile()});
    await(other.check());
    EXPECT_EQ(other.status().phase, UpdatePhase::upToDate);
    EXPECT_EQ(other.status().checkedAt, now);
}

TEST_F(UpdateControllerTest, AFailedCheckForgetsTheManifestAndAFailedDownloadKeepsIt) {
    const TestUpdateKey otherKey(9);
    server.put("latest.json", {200, otherKey.sign(manifestFor(testInstaller()))});
    await(controller().check(true));
    EXPECT_EQ(controller().status().phase, UpdatePhase::failed);
    EXPECT_EQ(controller().status().manifest, std::nullopt);
    EXPECT_EQ(controller().status().error, kUpdateBadSignature);
    // Without a manifest install() ends without reaching the replace-data hook, so no busy text is
    // recorded.
    await(controller().install()); // nothing to install
    EXPECT_TRUE(busyTexts.isEmpty());

    // A wrong digest: failed with the manifest, so "Erneut versuchen" downloads again.
    const UpdateManifest manifest = publish();
    // Only the installer's route is replaced. The manifest stays validly signed, so the failure
    // arises in the download and not in the check.
    server.put(manifest.file.toUtf8(), {200, "etwas anderes"});
    await(controller().check(true));
    EXPECT_EQ(controller().status().phase, UpdatePhase::failed);
    EXPECT_EQ(controller().status().manifest, manifest);
    EXPECT_EQ(controller().status().error, kUpdateDamaged);
    EXPECT_FALSE(present(updatesFolder() + QStringLiteral("/tervix-1.5.0.run.partial")));

    publish();
    backupFails = true; // a failed backup does not stop the installation
    // The phase is failed but the manifest is kept, so install() first downloads the installer
    // again, now the right one, and then goes on.
    await(controller().install());
    EXPECT_EQ(controller().status().phase, UpdatePhase::installing);
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(busyTexts, QStringList{kBusyText});
    // The marker proves that the installer ran. Waiting for it also keeps the test's folder in
    // place while the detached process is still writing there.
    ASSERT_TRUE(waitUntil([&] { return present(marker()); }));
}

TEST_F(UpdateControllerTest, ABackupWhoseNeedIsUnknownStopsTheInstallation) {
    const UpdateManifest manifest = publish();
    const QString message = QStringLiteral("Der Stand der Datensicherung ließ sich nicht lesen: "
                                           "gesperrt. Das Update wurde nicht installiert.");
    // The hook now fails with an UpdateException, which stops the installation and supplies the
    // text shown. The plain runtime_error behind backupFails in the test above does not stop it.
    backupStopsInstallation = message;
    await(controller().check(true));
    ASSERT_EQ(controller().status().phase, UpdatePhase::ready);
    await(controller().install());
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(controller().status().phase, UpdatePhase::failed);
    EXPECT_EQ(controller().status().error, message);
    EXPECT_EQ(controller().status().manifest, manifest); // "Erneut versuchen" is offered
    // The stop comes before the replace-data hook, so neither a busy text nor a launch may be
    // recorded.
    EXPECT_TRUE(busyTexts.isEmpty());
    EXPECT_TRUE(launched.isEmpty());

    backupStopsInstallation.reset(); // the next attempt finds the state
    await(controller().install());
    // The backup hook is asked again at each attempt; its earlier failure is not remembered.
    EXPECT_EQ(backups, 2);
    EXPECT_EQ(busyTexts, QStringList{kBusyText});
    ASSERT_TRUE(waitUntil([&] { return present(marker()); }));
}

TEST_F(UpdateControllerTest, WithoutBackupsTheInstallationGoesStraightToTheRestartHook) {
    // This must come before the first controller() call, since the override for the backup hook is
    // chosen when the scope is built.
    withBackups = false;
    publish();
    await(controller().check());
    await(controller().install()); // downloads first: the phase was "available"
    EXPECT_EQ(backups, 0);
    EXPECT_EQ(busyTexts, QStringList{kBusyText});
    ASSERT_TRUE(waitUntil([&] { return present(marker()); }));
}

TEST_F(UpdateControllerTest, AnInstallerChangedAfterItsDownloadIsNeverStarted) {
    publish();
    await(controller().check(true));
    ASSERT_EQ(controller().status().phase, UpdatePhase::ready);
    // The replacement would write the same marker if it were run, so the missing marker at the end
    // is proof that it was not.
    writeFile(updatesFolder() + QStringLiteral("/tervix-1.5.0.run"),
              "#!/bin/sh\ntouch \"$(dirname \"$0\")/installed.marker\"\n");
    await(controller().install());
    ASSERT_TRUE(waitUntil([&] { return actionSucceeded || actionFailure; }));
    // The failure arrives through the action, so the file is compared with its manifest again
    // right before the launch, after the earlier check in the download.
    EXPECT_EQ(actionFailure, std::optional<QString>(kUpdateDamaged));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_TRUE(exitCodes.isEmpty());
    // Without this pause a missing marker could also mean that a started process had not written
    // it yet.
    settle();
    EXPECT_FALSE(present(marker()));
}

TEST_F(UpdateControllerTest, ProgressChangesTheStatusAtMostOncePerPercent) {
    // The extra two MiB make the body arrive in many pieces, so that progress is reported often
    // enough for the limit to matter.
    publish(testInstaller() + QByteArray(2 * 1024 * 1024, '#'));
    int downloadingChanges = 0;
    QObject::connect(&controller(), &UpdateController::statusChanged, &controller(), [&] {
        if (controller().status().phase == UpdatePhase::downloading)
            ++downloadingChanges;
    });
    await(controller().check(true));
    EXPECT_EQ(controller().status().phase, UpdatePhase::ready);
    EXPECT_GE(downloadingChanges, 2);
    // Whole percents from 0 to 100 give 101 different values, which is the upper limit.
    EXPECT_LE(downloadingChanges, 101);
}

TEST_F(UpdateControllerTest, LaterStopsTheCountdownOnly) {
    publish();
    await(controller().check(true));
    ASSERT_TRUE(controller().status().autoInstall);
    // Only the automatic start is called off. The phase stays ready, so the installer can still be
    // started by install().
    controller().later();
    EXPECT_FALSE(controller().status().autoInstall);
    EXPECT_EQ(controller().status().phase, UpdatePhase::ready);
}

TEST_F(UpdateControllerTest, WithoutAddressOrKeyNothingHappens) {
    configured = false;
    publish();
    // Reading the provider creates the scheduler, so the test covers its presence as well as a
    // direct check. Neither may send a request.
    scope().read(updateSchedulerProvider);
    await(controller().check(true));
    EXPECT_EQ(controller().status(), UpdateStatus());
    EXPECT_TRUE(server.requested.isEmpty());
}

TEST_F(UpdateControllerTest, TheSchedulerChecksAtStartAndThenPeriodically) {
    QList<bool> calls;
    // The first call comes after 10 ms with true, the following ones every 60 ms with false. Three
    // calls are enough to see that true is not repeated.
    UpdateScheduler scheduler([&](bool atStart) { calls.append(atStart); },
                              std::chrono::milliseconds(10), std::chrono::milliseconds(60));
    ASSERT_TRUE(waitUntil([&] { return calls.size() >= 3; }));
    EXPECT_EQ(calls.first(), true);
    EXPECT_EQ(calls.count(true), 1);

    const UpdateScheduler defaults([](bool) {});
    EXPECT_EQ(defaults.firstTimer().interval(), 2'000);
    // Four hours are 4 × 60 × 60 × 1000 = 14,400,000 ms.
    EXPECT_EQ(defaults.periodicTimer().interval(), 14'400'000);

    // The scope's scheduler (shortened to 10 ms) makes the check at start.
    publish();
    // Reading the provider is enough to set the scheduler going. The version is published first,
    // because the check follows only 10 ms later.
    scope().read(updateSchedulerProvider);
    EXPECT_TRUE(waitUntil([&] { return controller().status().phase == UpdatePhase::ready; }));
}

TEST_F(UpdateControllerTest, TheSettingsAreStoredByName) {
    EXPECT_EQ(settings().mode(), UpdateMode::automatic);
    EXPECT_FALSE(settings().onMetered());
    settings().setMode(UpdateMode::ask);
    settings().setOnMetered(true);
    // The file is opened again by its path, so the check covers the key names and the spelling of
    // the mode that a later start will look for.
    const auto stored = Preferences::open(dir.path() + QStringLiteral("/prefs.json"));
    EXPECT_EQ(stored->getString(QStringLiteral("updates.mode")), QStringLiteral("ask"));
    EXPECT_EQ(stored->getBool(QStringLiteral("updates.onMetered")), true);
    // A stored name that is not known must lead back to the default mode rather than to an error.
    stored->setString(QStringLiteral("updates.mode"), QStringLiteral("unbekannt"));
    EXPECT_EQ(UpdateSettings(stored).mode(), UpdateMode::automatic);
}

TEST(UpdatePlatform, TheConnectionIsMeteredOnlyWhenTheHostSaysTrue) {
    MethodChannel channel(QStringLiteral("app/network"));
    // Only a real boolean true counts. The text "true", an error and a missing implementation all
    // mean not metered, so in automatic mode an unknown connection does not hold back the
    // download.
    struct Case {
        ChannelReply reply;
        bool metered;
    } cases[] = {
        {ChannelReply::success(true), true},
        {ChannelReply::success(false), false},
        {ChannelReply::success(QStringLiteral("true")), false},
        {ChannelReply::error(QStringLiteral("dbus"), QStringLiteral("kaputt")), false},
        {ChannelReply::notImplemented(), false},
    };
    for (const Case& c : cases) {
        channel.setHostHandler(
            [&](const MethodCall&, ChannelResponder respond) { respond(c.reply); });
        EXPECT_EQ(await(UpdatePlatform(&channel).isMetered()), c.metered);
    }
    // A platform without any channel also answers false, and its future still completes.
    EXPECT_FALSE(await(UpdatePlatform().isMetered()));
}
