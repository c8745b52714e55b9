/*
 * Keeps a JSON list of phones in the meta table and a JSON object of their keys in the secret
 * store. Each change waits its turn in a queue, then reads the stored state, alters it and writes
 * it back whole, so nothing is cached between calls. The secret store answers directly and the
 * meta table through futures, which is why a change deals with the key first and chains the list
 * after it. Plain reads skip the queue and see whatever is stored at that moment.
 */
#include "features/devices/data/paired_devices.h"

#include "core/database/database_key.h"
#include "core/object_continuation.h"

#include <QPromise>
#include <QTimeZone>

namespace tervix {

namespace {

const QString listKey = QStringLiteral("paired_devices");
const QString keysName = QStringLiteral("paired-devices");

// Converts to UTC before formatting, because the appended Z is plain text that the format does not
// check. A local 14:30 at UTC+2 is written as 12:30 with a Z.
QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Gives nothing for text that is no date-time and leaves it to the caller whether that is an
// error: fromJson refuses a bad pairing time but accepts a bad last-seen time as none.
std::optional<QDateTime> parseIso(const std::string& text) {
    QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// Reads a required text. A missing key and a value of another type are refused alike, and the
// message names the key but not the stored value.
QString textOf(const nlohmann::ordered_json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw PairedDevicesException(
            QStringLiteral("Ein gekoppeltes Gerät ist unvollständig gespeichert (%1).")
                .arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// A missing value means no phones, which matches save() deleting the value for an empty list. One
// unreadable entry fails the whole list, so a change that reads it stops before save() could write
// a shortened list over it.
QList<PairedDevice> parseList(const std::optional<QString>& stored) {
    QList<PairedDevice> devices;
    if (!stored)
        return devices;
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(stored->toStdString());
    } catch (const nlohmann::json::exception&) {
        throw PairedDevicesException(
            QStringLiteral("Die Liste der gekoppelten Geräte ist beschädigt."));
    }
    if (!json.is_array())
        throw PairedDevicesException(
            QStringLiteral("Die Liste der gekoppelten Geräte ist beschädigt."));
    for (const auto& element : json)
        devices.append(PairedDevice::fromJson(element));
    return devices;
}

} // namespace

PairedDevicesException::PairedDevicesException(const QString& message)
    : std::runtime_error(message.toStdString()) {}

// The ordered JSON type keeps the keys in the order they are set here; the plain one would sort
// them by name.
nlohmann::ordered_json PairedDevice::toJson() const {
    nlohmann::ordered_json json;
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["pairedAt"] = isoUtc(pairedAt).toStdString();
    json["lastSeen"] = lastSeen ? nlohmann::ordered_json(isoUtc(*lastSeen).toStdString())
                                : nlohmann::ordered_json(nullptr);
    return json;
}

PairedDevice PairedDevice::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object())
        throw PairedDevicesException(
            QStringLiteral("Die Liste der gekoppelten Geräte ist beschädigt."));
    PairedDevice device;
    device.id = textOf(json, "id");
    device.name = textOf(json, "name");
    const std::optional<QDateTime> pairedAt = parseIso(textOf(json, "pairedAt").toStdString());
    if (!pairedAt)
        throw PairedDevicesException(
            QStringLiteral("Ein gekoppeltes Gerät hat keine gültige Kopplungszeit."));
    device.pairedAt = *pairedAt;
    // Optional on reading: a missing key, a null or a text that is no date-time leaves lastSeen
    // empty instead of failing the entry.
    const auto lastSeen = json.find("lastSeen");
    if (lastSeen != json.end() && lastSeen->is_string())
        device.lastSeen = parseIso(lastSeen->get<std::string>());
    return device;
}

PairedDevices::PairedDevices(std::shared_ptr<AppDatabase> db, std::shared_ptr<SecretStore> secrets,
                             QObject* parent)
    : QObject(parent), _db(std::move(db)), _secrets(std::move(secrets)) {}

// A parse error is thrown inside the continuation and so reaches the caller as a failed future,
// not as an exception from this call.
QFuture<QList<PairedDevice>> PairedDevices::list() {
    return onUi(_db->getMeta(listKey)).then(this, [](const std::optional<QString>& stored) {
        return parseList(stored);
    });
}

// Decodes the whole key set, empty when nothing is stored. The caller gets plain keys and has to
// wipe them when done, as keyOf, add and remove do.
QMap<QString, QByteArray> PairedDevices::keys() {
    QMap<QString, QByteArray> result;
    std::optional<QByteArray> stored = _secrets->read(keysName);
    if (!stored)
        return result;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(stored->constBegin(), stored->constEnd());
    } catch (const nlohmann::json::exception&) {
        // The parser's message would quote the stored text, keys and all.
        wipe(*stored);
        throw PairedDevicesException(
            QStringLiteral("Die Schlüssel der gekoppelten Geräte sind beschädigt."));
    }
    // The raw text holds all keys, so it is wiped as soon as it is parsed and before any check
    // below can throw.
    wipe(*stored);
    if (!json.is_object())
        throw PairedDevicesException(
            QStringLiteral("Die Schlüssel der gekoppelten Geräte sind beschädigt."));
    for (auto& [id, value] : json.items()) {
        if (!value.is_string())
            throw PairedDevicesException(
                QStringLiteral("Die Schlüssel der gekoppelten Geräte sind beschädigt."));
        // Taken by reference, so that the fill below overwrites the text inside the JSON value and
        // not a copy of it.
        std::string& text = value.get_ref<std::string&>();
        result.insert(QString::fromStdString(id),
                      QByteArray::fromBase64(QByteArray::fromStdString(text)));
        std::fill(text.begin(), text.end(), '\0');
    }
    return result;
}

// Replaces the whole stored set. An empty map removes the secret, which keys() reads back as an
// empty map.
void PairedDevices::saveKeys(const QMap<QString, QByteArray>& keys) {
    if (keys.isEmpty()) {
        _secrets->remove(keysName);
        return;
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
        json[it.key().toStdString()] = it.value().toBase64().toStdString();
    std::string text = json.dump();
    QByteArray bytes = QByteArray::fromStdString(text);
    // The keys now stand in the dumped text, in the JSON values and in the bytes to be written.
    // The first two are overwritten here, the bytes once the store has taken or refused them.
    std::fill(text.begin(), text.end(), '\0');
    for (auto& [id, value] : json.items())
        std::fill(value.get_ref<std::string&>().begin(), value.get_ref<std::string&>().end(), '\0');
    try {
        _secrets->write(keysName, bytes);
    } catch (...) {
        wipe(bytes);
        throw;
    }
    wipe(bytes);
}

// An empty list deletes the value instead of storing an empty array; parseList reads both as no
// phones.
QFuture<void> PairedDevices::save(const QList<PairedDevice>& devices) {
    if (devices.isEmpty())
        return _db->deleteMeta(listKey);
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const PairedDevice& device : devices)
        json.push_back(device.toJson());
    return _db->setMeta(listKey, QString::fromStdString(json.dump()));
}

// The store holds one set for all phones, so finding one key means decoding every key; the map is
// wiped before the found key is returned.
std::optional<QByteArray> PairedDevices::keyOf(const QString& id) {
    QMap<QString, QByteArray> all = keys();
    std::optional<QByteArray> key;
    if (all.contains(id))
        key = all.value(id);
    for (QByteArray& other : all)
        wipe(other);
    return key;
}

// The id must be new: insert would replace an existing key, while append adds a second entry. If
// the key cannot be stored, the exception leaves the list untouched and serialized() turns it into
// a failed future.
QFuture<void> PairedDevices::add(const PairedDevice& device, const QByteArray& key) {
    return serialized([this, device, key] {
        QMap<QString, QByteArray> all = keys();
        all.insert(device.id, key);
        saveKeys(all);
        for (QByteArray& other : all)
            wipe(other);
        return onUi(list())
            .then(this,
                  [this, device](QList<PairedDevice> devices) {
                      devices.append(device);
                      return save(devices);
                  })
            .unwrap();
    });
}

// Ignores the stored entry and puts the given one in its place. Fields changed since the caller
// read its copy are overwritten; change() works on the current entry instead.
QFuture<void> PairedDevices::update(const PairedDevice& device) {
    return change(device.id, [device](const PairedDevice&) { return device; });
}

// The function runs when the change has its turn, on the entry as stored then, so it sees the
// result of all earlier changes. What it captures must stay valid until that time.
QFuture<void> PairedDevices::change(const QString& id,
                                    std::function<PairedDevice(PairedDevice)> change) {
    return serialized([this, id, change] {
        return onUi(list())
            .then(this,
                  [this, id, change](QList<PairedDevice> devices) {
                      for (PairedDevice& device : devices) {
                          if (device.id == id)
                              device = change(device);
                      }
                      return save(devices);
                  })
            .unwrap();
    });
}

QFuture<void> PairedDevices::remove(const QString& id) {
    return serialized([this, id] {
        QMap<QString, QByteArray> all = keys();
        // The store is written only when there was a key to remove. The entry is removed in either
        // case, so repeating an interrupted removal completes it.
        if (all.contains(id)) {
            wipe(all[id]);
            all.remove(id);
            saveKeys(all);
        }
        for (QByteArray& other : all)
            wipe(other);
        return onUi(list())
            .then(this,
                  [this, id](QList<PairedDevice> devices) {
                      devices.removeIf([&](const PairedDevice& d) { return d.id == id; });
                      return save(devices);
                  })
            .unwrap();
    });
}

// Queues the operation and returns a future that ends with it. The promise is shared because both
// the queued function and its continuation hold it, and std::function needs something copyable.
QFuture<void> PairedDevices::serialized(std::function<QFuture<void>()> operation) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    _waiting.push_back([this, operation = std::move(operation), promise] {
        QFuture<void> running;
        try {
            running = operation();
        } catch (...) {
            // An operation that throws before returning a future fails its own caller; the next
            // one still has to be started here, or the queue would stand still.
            promise->setException(std::current_exception());
            promise->finish();
            runNext();
            return;
        }
        // Taking the future itself as argument makes this continuation run after a failure too.
        // waitForFinished() does not block here, as the work is done; it rethrows the error so
        // that it can be passed on.
        onUi(running).then(this, [this, promise](QFuture<void> done) {
            try {
                done.waitForFinished();
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
            runNext();
        });
    });
    // While an operation is under way, its end starts the next one; only an idle queue needs this
    // push.
    if (!_running)
        runNext();
    return future;
}

void PairedDevices::runNext() {
    if (_waiting.empty()) {
        _running = false;
        return;
    }
    // Set before the queued call runs, so that a change arriving in between lines up behind it and
    // does not start a second chain.
    _running = true;
    std::function<void()> next = std::move(_waiting.front());
    _waiting.pop_front();
    // On the next turn of the event loop, so a long run of changes never nests deeply.
    QMetaObject::invokeMethod(this, std::move(next), Qt::QueuedConnection);
}

} // namespace tervix
