/*
 * Gives the update tests one scope in which the hooks write what happened into members that the
 * tests read afterwards. An installation runs through the backup hook, then the replace-data hook,
 * whose action launches the installer and reports the exit code, and each of these steps leaves a
 * count, a text or a flag. The scope is built on the first call of scope(), which fixes configured
 * and withBackups; the other switches are read when a hook runs and may change during a test. The
 * hooks capture the fixture itself, so they must not outlive it.
 */
#pragma once

// A scope for the update flow against the local update server: the test key in the product
// configuration, a database file in a temporary folder, the host's network channel answering
// "isMetered" as the test says, a restart hook that records its call and runs the action, and
// the installer started for real (only the program's end is recorded).

#include "core/object_continuation.h"
#include "core/platform/channels/network_channel_protocol.h"
#include "core/platform/method_channel.h"
#include "core/preferences.h"
#include "features/updates/data/update_client.h"
#include "features/updates/data/update_platform.h"
#include "features/updates/update_controller.h"
#include "features/updates/update_test_server.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tervix::testing {

class UpdateFixture : public ::testing::Test {
protected:
    // The handler is in place before any test body runs. The database file is needed because the
    // installation copies it.
    UpdateFixture() {
        network.setHostHandler([this](const MethodCall& call, ChannelResponder respond) {
            if (call.method != networkChannel::kIsMetered)
                return respond(ChannelReply::notImplemented());
            ++meteredQuestions;
            // Moving the clock here lets time pass in the middle of a check at start. With 119 the
            // clock goes from 9:00:00 to 9:01:59, and each further question adds the same again.
            now = now.addSecs(secondsBeforeDownload);
            respond(ChannelReply::success(metered));
        });
        writeFile(databaseFile(), "die Datenbank");
    }

    QString databaseFile() const { return dir.path() + QStringLiteral("/tervix.db"); }
    QString updatesFolder() const { return dir.path() + QStringLiteral("/updates"); }
    // The tests wait for this file beside the installer as the sign that it has run.
    QString marker() const { return updatesFolder() + QStringLiteral("/installed.marker"); }

    // With configured off, address and key stay empty, which stands for a product without updates.
    ProductInfo product() const {
        ProductInfo info;
        info.name = QStringLiteral("Tervix");
        info.version = AppVersion{1, 4, 0, 0};
        if (configured) {
            info.updateUrl = server.address();
            info.updatePublicKey = key.publicText();
        }
        return info;
    }

    // Publishes version 1.5.0 with the test installer.
    UpdateManifest publish(QByteArray installer = testInstaller()) {
        const UpdateManifest manifest = manifestFor(installer);
        server.put("latest.json", {200, key.sign(manifest)});
        server.put(manifest.file.toUtf8(), {200, installer});
        return manifest;
    }

    Scope& scope() {
        if (!_scope) {
            const ReplaceData replace = [this](DataAction action, std::optional<QString> busy,
                                               std::optional<QString>) {
                // A missing busy text is stored as an empty one, so the length of the list still
                // tells how often the hook was called.
                busyTexts.append(busy.value_or(QString()));
                // The action runs at once and the scope stays open, so the tests can go on using
                // the same controller afterwards.
                QFuture<void> run = action();
                // The outcome is recorded on the side, while the caller gets the action's own
                // future with its failure intact. The flags may therefore be set a little later
                // than the caller's future finishes.
                onUi(run)
                    .then([this] { actionSucceeded = true; })
                    .onFailed([this](const std::exception& e) {
                        actionFailure = QString::fromUtf8(e.what());
                    });
                return run;
            };
            const auto launch = [this](const QString& program, const QStringList& arguments,
                                       const QString& folder) {
                // The program is recorded before the attempt, so the list also shows launches that
                // fail to start.
                launched.append(program);
                return UpdatePlatform::startDetached(program, arguments, folder);
            };
            const UpdateBackupHook backup = [this](Scope&) -> QFuture<void> {
                ++backups;
                // The stopping failure is tested first and wins if both switches are set. The two
                // differ in their exception type, by which the controller decides whether to go
                // on.
                if (backupStopsInstallation)
                    return QtFuture::makeExceptionalFuture(
                        std::make_exception_ptr(UpdateException(*backupStopsInstallation)));
                if (backupFails)
                    return QtFuture::makeExceptionalFuture(
                        std::make_exception_ptr(std::runtime_error("Sicherung fehlgeschlagen")));
                return QtFuture::makeReadyFuture();
            };
            // The schedule's first check comes after 10 ms, while the period of four hours keeps a
            // second one out of the tests. The exit function only notes the code, so the test
            // process keeps running.
            std::vector<Override> overrides{
                Override::value(productInfoProvider, product()),
                Override::value(preferencesProvider,
                                Preferences::open(dir.path() + QStringLiteral("/prefs.json"))),
                Override::value(databaseFileProvider, databaseFile()),
                Override::value(replaceDataProvider, replace),
                Override::value(clockProvider, Clock([this] { return now; })),
                Override::value(updateTimeoutsProvider,
                                UpdateTimeouts{std::chrono::seconds(5), std::chrono::seconds(5)}),
                Override::value(
                    updateScheduleTimesProvider,
                    UpdateScheduleTimes{std::chrono::milliseconds(10), std::chrono::hours(4)}),
                Override::value(
                    updatePlatformProvider,
                    std::make_shared<const UpdatePlatform>(
                        &network, launch, [this](int code) { exitCodes.append(code); })),
            };
            // Without this override the provider keeps its own default, with which the
            // installation makes no call to the backup hook here.
            if (withBackups)
                overrides.push_back(Override::value(updateBackupProvider, backup));
            _scope = std::make_unique<Scope>(std::move(overrides));
        }
        return *_scope;
    }
    UpdateController& controller() { return *scope().read(updateControllerProvider); }
    UpdateSettings& settings() { return *scope().read(updateSettingsProvider); }

    TemporaryFolder dir;
    UpdateTestServer server;
    TestUpdateKey key;
    MethodChannel network{QStringLiteral("app/network")};
    bool configured = true;
    bool metered = false;
    bool withBackups = true;
    bool backupFails = false;
    // The backup's hook fails with an UpdateException of this text.
    std::optional<QString> backupStopsInstallation;
    qint64 secondsBeforeDownload = 0;
    // The clock stands still except for the step in the channel handler, so a test can compare the
    // time of a check exactly.
    QDateTime now{QDate(2026, 12, 15), QTime(9, 0)};

    int meteredQuestions = 0;
    int backups = 0;
    QStringList busyTexts;
    QStringList launched;
    QList<int> exitCodes;
    // Both outcome members stay unset until the action has ended, so waiting for either of them
    // means waiting for its end.
    bool actionSucceeded = false;
    std::optional<QString> actionFailure;

private:
    // Declared last and therefore destroyed first, while the members its hooks and the network
    // channel's users refer to still exist.
    std::unique_ptr<Scope> _scope;
};

} // namespace tervix::testing
