/*
 * Asks the host whether the connection is metered and hands control over to a downloaded
 * installer. The channel, the launch and the quit are passed in, so the order of steps can run
 * without touching the real process. installAndQuit() goes from check to permissions to launch to
 * quit, and an exception at one step keeps the later ones from happening.
 */
#include "features/updates/data/update_platform.h"

#include "core/object_continuation.h"
#include "core/platform/channels/network_channel_protocol.h"
#include "core/platform/method_channel.h"
#include "features/updates/data/update_client.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace tervix {

UpdatePlatform::UpdatePlatform(MethodChannel* network, Launch launch, Quit quit)
    : _network(network), _launch(std::move(launch)), _quit(std::move(quit)) {}

QFuture<bool> UpdatePlatform::isMetered() const {
    if (!_network)
        return QtFuture::makeReadyFuture(false);
    // A failed call ends in onFailed() and becomes false, so callers need no error path.
    return onUi(_network->invokeHost(QString(networkChannel::kIsMetered)))
        .then([](const ChannelReply& reply) {
            return reply.isSuccess() && reply.value.typeId() == QMetaType::Bool &&
                   reply.value.toBool();
        })
        .onFailed([] { return false; });
}

void UpdatePlatform::installAndQuit(const QString& installer,
                                    const UpdateManifest& manifest) const {
    if (!fileMatches(installer, manifest.size, manifest.sha256))
        throw UpdateException(kUpdateDamaged);
    // This sets the whole mode, so group and others lose the rights they had.
    if (!QFile::setPermissions(installer, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner))
        throw UpdateException(kUpdateStartFailed);
    if (!_launch(installer, kInstallerArguments, QFileInfo(installer).absolutePath()))
        throw UpdateException(kUpdateStartFailed);
    // Reached only after a successful launch; otherwise the program keeps running and the caller
    // can show the error.
    _quit(0);
}

bool UpdatePlatform::startDetached(const QString& program, const QStringList& arguments,
                                   const QString& workingFolder) {
    // The program itself, never through a shell: its path and arguments are not parsed.
    return QProcess::startDetached(program, arguments, workingFolder);
}

// Only tells the event loop to end, so control returns to the caller first.
void UpdatePlatform::exitApplication(int exitCode) {
    QCoreApplication::exit(exitCode);
}

const Provider<std::shared_ptr<const UpdatePlatform>>
    updatePlatformProvider(QStringLiteral("updatePlatformProvider"),
                           [](Ref&) { return std::make_shared<const UpdatePlatform>(); });

} // namespace tervix
