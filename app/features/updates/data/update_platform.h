#pragma once

// What the update flow asks of the computer: whether the connection is metered (the host's
// channel "app/network") and starting the installer while the program ends.

#include "core/scope.h"
#include "features/updates/domain/update_manifest.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tervix {

class MethodChannel;

inline const QString kUpdateStartFailed =
    QStringLiteral("Das Update ließ sich nicht starten. Bitte später noch einmal versuchen.");

class UpdatePlatform {
public:
    // Starts the program detached, without a shell; false when it could not be started.
    using Launch = std::function<bool(const QString& program, const QStringList& arguments,
                                      const QString& workingFolder)>;
    // Ends the program with the exit code.
    using Quit = std::function<void(int exitCode)>;

    static inline const QStringList kInstallerArguments{QStringLiteral("--silent"),
                                                        QStringLiteral("--restart-app")};

    // Without a channel the connection never counts as metered.
    explicit UpdatePlatform(MethodChannel* network = nullptr, Launch launch = startDetached,
                            Quit quit = exitApplication);

    // Never fails: a missing channel, an error reply or an answer that is no boolean is false.
    QFuture<bool> isMetered() const;
    // Checks the installer's size and SHA-256 again (its folder is writable by the user), makes
    // it executable for the user only, starts it with kInstallerArguments and ends the program
    // with exit code 0. Throws UpdateException when the file does not match or cannot be started.
    void installAndQuit(const QString& installer, const UpdateManifest& manifest) const;

    static bool startDetached(const QString& program, const QStringList& arguments,
                              const QString& workingFolder);
    static void exitApplication(int exitCode);

private:
    MethodChannel* _network;
    Launch _launch;
    Quit _quit;
};

// Its own value has no channel; the composition root gives it the host's "app/network".
extern const Provider<std::shared_ptr<const UpdatePlatform>> updatePlatformProvider;

} // namespace tervix
