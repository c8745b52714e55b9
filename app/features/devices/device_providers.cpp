/*
 * Ties the phone link to the life of its scope: it builds the device server, starts it when phones
 * are paired, and publishes the paired list. The server arrives as a future because the
 * installation id must first be read or created in the database. The watcher and the feed both
 * continue from that future and then ask the server for its paired devices. Each handler is bound
 * to an object, so it does not run once that object is gone.
 */
#include "features/devices/device_providers.h"

#include "core/clock.h"
#include "core/database/app_database.h"
#include "core/object_continuation.h"
#include "core/root_providers.h"
#include "core/uuid_v7.h"
#include "features/attachments/data/file_vault.h"

#include <QHostInfo>
#include <QPromise>
#include <cstdio>

namespace tervix {

namespace {

const QString deviceIdKey = QStringLiteral("device_id");

// Rethrows to recover the exception's type, so the pointer must not be null. Anything not derived
// from std::exception yields the fixed text.
QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unbekannter Fehler");
}

// The handler returns a future in both branches, so the result is a future inside a future that
// unwrap() flattens. Capturing db keeps the database alive until the handler has run.
QFuture<QString> installationId(const std::shared_ptr<AppDatabase>& db) {
    return onUi(db->getMeta(deviceIdKey))
        .then(db.get(),
              [db](const std::optional<QString>& stored) -> QFuture<QString> {
                  // Presence decides, not content: an empty stored string is returned as it is and
                  // no new id is made.
                  if (stored)
                      return QtFuture::makeReadyFuture(*stored);
                  // The new id is passed on from the write's continuation, so callers do not see
                  // it before setMeta has completed.
                  const QString fresh = newUuidV7();
                  return onUi(db->setMeta(deviceIdKey, fresh)).then([fresh] { return fresh; });
              })
        .unwrap();
}

} // namespace

const Provider<QFuture<std::shared_ptr<DeviceServer>>>
    deviceServerProvider(QStringLiteral("deviceServerProvider"), [](Ref& ref) {
        // All dependencies are read now and copied into the continuation below, which runs later
        // and does not touch ref.
        const std::shared_ptr<AppDatabase> db = ref.read(databaseProvider);
        const std::shared_ptr<SecretStore> secrets = ref.read(secretStoreProvider);
        const QString version = ref.read(productInfoProvider).version.toString();
        const Clock clock = ref.read(clockProvider);
        const QString files = ref.read(filesDirectoryProvider);
        // The server exists only once the id has been read; a scope that ends before that
        // disposes it as soon as it is made.
        auto made = std::make_shared<std::shared_ptr<DeviceServer>>();
        // Shared by the dispose callback and the continuation, which both outlive this function.
        // If the scope ends first, the continuation finds the flag set; if the server comes first,
        // the callback finds it in made.
        auto ended = std::make_shared<bool>(false);
        ref.onDispose([made, ended] {
            *ended = true;
            if (*made)
                (*made)->dispose();
        });
        return onUi(installationId(db)).then(db.get(), [=](const QString& pcId) {
            DeviceServerSettings settings;
            settings.pcId = pcId;
            settings.pcName = QHostInfo::localHostName();
            settings.version = version;
            settings.clock = clock;
            auto devices = std::make_shared<PairedDevices>(db, secrets);
            // The deleter defers destruction to the event loop, so dropping the last reference
            // inside one of the server's own handlers does not destroy it in mid-call.
            std::shared_ptr<DeviceServer> server(
                new DeviceServer(db, devices, LocalBlobStore(files), settings),
                [](DeviceServer* s) { s->deleteLater(); });
            // A server disposed here is still returned, so whoever waits on the future gets a
            // valid pointer, though to a stopped server.
            if (*ended)
                server->dispose();
            else
                *made = server;
            return server;
        });
    });

const Provider<std::monostate>
    deviceWatcherProvider(QStringLiteral("deviceWatcherProvider"), [](Ref& ref) {
        QFuture<std::shared_ptr<DeviceServer>> server = ref.read(deviceServerProvider);
        // Lives as long as the dispose callback holds it. Resetting it destroys the object, which
        // cancels a continuation still waiting for the server.
        auto context = std::make_shared<QObject>();
        ref.onDispose([context]() mutable { context.reset(); });
        const QPointer<QObject> guard(context.get());
        onUi(server).then(context.get(), [guard](std::shared_ptr<DeviceServer> running) {
            const QPointer<DeviceServer> target(running.get());
            onUi(running->devices().list())
                .then(running.get(), [target](QFuture<QList<PairedDevice>> listed) {
                    if (!target)
                        return;
                    // The handler takes the future rather than its value, so result() throws here
                    // and a failed list read is reported the same way as a failed start.
                    try {
                        if (!listed.result().isEmpty())
                            target->start();
                    } catch (...) {
                        std::fprintf(stderr, "%s\n",
                                     (QStringLiteral("Handy-Verbindung nicht möglich: ") +
                                      failureText(std::current_exception()))
                                         .toLocal8Bit()
                                         .constData());
                    }
                });
        });
        return std::monostate{};
    });

PairedDevicesFeed::PairedDevicesFeed(QFuture<std::shared_ptr<DeviceServer>> server, QObject* parent)
    : QObject(parent) {
    onUi(server).then(this, [this](std::shared_ptr<DeviceServer> known) {
        _server = known;
        // Connected before the first read, so a change that happens during that read triggers
        // another one.
        connect(known.get(), &DeviceServer::changed, this, &PairedDevicesFeed::reload);
        reload();
    });
}

void PairedDevicesFeed::reload() {
    if (!_server)
        return;
    // Only the newest read counts when reads overlap.
    const quint64 generation = ++_generation;
    onUi(_server->devices().list())
        .then(this, [this, generation](QFuture<QList<PairedDevice>> listed) {
            // If two changes start reads 1 and 2, the answer to read 1 finds _generation at 2 and
            // is dropped, even when it arrives last.
            if (generation != _generation)
                return;
            // The previous value stays published until this point; connection states are asked for
            // now, not when the read began.
            try {
                QList<PairedEntry> entries;
                for (const PairedDevice& device : listed.result())
                    entries.append(PairedEntry{_server->isConnected(device.id), device});
                _value = AsyncValue<QList<PairedEntry>>::data(entries);
            } catch (...) {
                _value =
                    AsyncValue<QList<PairedEntry>>::error(failureText(std::current_exception()));
            }
            Q_EMIT changed();
        });
}

const Provider<std::shared_ptr<PairedDevicesFeed>>
    pairedDevicesProvider(QStringLiteral("pairedDevicesProvider"), [](Ref& ref) {
        return std::make_shared<PairedDevicesFeed>(ref.read(deviceServerProvider));
    });

} // namespace tervix
