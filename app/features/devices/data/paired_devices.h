#pragma once

// The phones paired with this PC. The list is ordinary data in the meta table ("paired_devices",
// a JSON array, oldest pairing first); the 32-byte long-term keys are secrets in the credential
// store ("paired-devices", a JSON object from device id to the key in standard Base64). Every
// operation reads the stored state anew. Changes run one after another, so two of them never
// overwrite each other's change. The key is written before the entry and removed before it: an
// interruption leaves at most a key without an entry or an entry without a key, and a phone
// whose entry has no key is refused at its next session.

#include "core/database/app_database.h"
#include "core/secrets/secret_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace tervix {

// A stored list or key set that cannot be read. Its message never quotes the stored text.
class PairedDevicesException : public std::runtime_error {
public:
    explicit PairedDevicesException(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

struct PairedDevice {
    QString id;   // given at pairing (UUID version 4)
    QString name; // the phone's display name from its pairing greeting
    QDateTime pairedAt;
    std::optional<QDateTime> lastSeen; // start or end of its last session

    // Keys "id", "name", "pairedAt", "lastSeen" in this order; times in UTC as ISO-8601 with
    // milliseconds and "Z"; lastSeen null when there is none.
    nlohmann::ordered_json toJson() const;
    // "id", "name" and "pairedAt" must be texts and pairedAt a date-time (else
    // PairedDevicesException); "lastSeen" is read when it is a text.
    static PairedDevice fromJson(const nlohmann::ordered_json& json);

    bool operator==(const PairedDevice& other) const = default;
};

class PairedDevices : public QObject {
    Q_OBJECT
public:
    PairedDevices(std::shared_ptr<AppDatabase> db, std::shared_ptr<SecretStore> secrets,
                  QObject* parent = nullptr);

    QFuture<QList<PairedDevice>> list();
    // The key of a paired phone, or nothing.
    std::optional<QByteArray> keyOf(const QString& id);
    // Stores the key, then appends the entry.
    QFuture<void> add(const PairedDevice& device, const QByteArray& key);
    // Replaces the entry with the same id in its place; the list is written unchanged when no
    // entry has that id.
    QFuture<void> update(const PairedDevice& device);
    // Changes the entry of the device's id with `change`, if there is one.
    QFuture<void> change(const QString& id, std::function<PairedDevice(PairedDevice)> change);
    // Removes the key, then the entry.
    QFuture<void> remove(const QString& id);

private:
    // Runs the operation once every earlier one has finished (successfully or not).
    QFuture<void> serialized(std::function<QFuture<void>()> operation);
    void runNext();
    QMap<QString, QByteArray> keys();
    void saveKeys(const QMap<QString, QByteArray>& keys);
    QFuture<void> save(const QList<PairedDevice>& devices);

    std::shared_ptr<AppDatabase> _db;
    std::shared_ptr<SecretStore> _secrets;
    std::deque<std::function<void()>> _waiting;
    bool _running = false;
};

} // namespace tervix
