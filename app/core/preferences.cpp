/*
 * Keeps settings in memory as strings, booleans and 64-bit integers, and mirrors them to a JSON
 * file. Opening loads the file once; after that reads use only memory, and each effective change
 * rewrites the whole file before changed is emitted. A failed write does not roll back memory: it
 * emits writeFailed, and clear() also throws.
 */
#include "core/preferences.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tervix {

using json = nlohmann::ordered_json;

Preferences::Preferences(QString filePath) : _filePath(std::move(filePath)) {}

std::shared_ptr<Preferences> Preferences::open(const QString& filePath) {
    std::shared_ptr<Preferences> store(new Preferences(filePath));
    QFile file(filePath);
    // A missing file is no error: the store starts empty, and the file is first created by a later
    // write.
    if (!file.exists())
        return store;
    if (!file.open(QIODevice::ReadOnly))
        throw PreferencesException(
            QStringLiteral("Die Einstellungen „%1“ lassen sich nicht lesen.").arg(filePath));
    const QByteArray bytes = file.readAll();
    file.close();

    // The final false turns parse exceptions off, so bad input, including an empty file, comes
    // back as a discarded value and is handled below.
    json root = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        // Keep the damaged file for inspection and start with the defaults.
        const QString aside =
            filePath + QStringLiteral(".defekt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QFile::rename(filePath, aside);
        return store;
    }
    // Integers must fit qint64: 9223372036854775807 is kept, 9223372036854775808 is skipped, and
    // so is a fraction such as 1.5. Storing every integer as qint64 matters because getInt accepts
    // only that type.
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const json& v = it.value();
        if (v.is_string())
            store->_values.insert(key, QString::fromStdString(v.get<std::string>()));
        else if (v.is_boolean())
            store->_values.insert(key, v.get<bool>());
        else if (v.is_number_integer() &&
                 !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            store->_values.insert(key, QVariant::fromValue<qint64>(v.get<qint64>()));
        // Other kinds of values are not ours; they are dropped on the next write.
    }
    return store;
}

std::optional<QString> Preferences::getString(const QString& key) const {
    const auto it = _values.constFind(key);
    // A value of another type counts as absent: the number 5 is not returned as "5".
    if (it == _values.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
    const auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::LongLong)
        return std::nullopt;
    return it->toLongLong();
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    const auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

void Preferences::setString(const QString& key, const QString& value) {
    set(key, value);
}
void Preferences::setInt(const QString& key, qint64 value) {
    set(key, QVariant::fromValue<qint64>(value));
}
void Preferences::setBool(const QString& key, bool value) {
    set(key, value);
}

void Preferences::remove(const QString& key) {
    // Removing an unknown key neither writes the file nor emits a signal.
    if (_values.remove(key) == 0)
        return;
    writeFile();
    Q_EMIT changed(key);
}

void Preferences::clear() {
    // The keys are copied first because the map is already empty when the signals go out.
    const QStringList keys = _values.keys();
    _values.clear();
    writeFile();
    for (const QString& key : keys)
        Q_EMIT changed(key);
    // Thrown last, so listeners have heard of every removed key even when the file could not be
    // rewritten.
    if (!_lastWriteOk)
        throw PreferencesException(
            QStringLiteral("Die Einstellungen „%1“ lassen sich nicht leeren.").arg(_filePath));
}

void Preferences::set(const QString& key, const QVariant& value) {
    _values.insert(key, value);
    writeFile();
    Q_EMIT changed(key);
}

void Preferences::writeFile() {
    json root = json::object();
    QStringList keys = _values.keys();
    // ordered_json keeps insertion order, so sorting here makes equal settings give the same file
    // text.
    keys.sort();
    for (const QString& key : keys) {
        const QVariant& v = _values[key];
        const std::string k = key.toStdString();
        if (v.typeId() == QMetaType::Bool)
            root[k] = v.toBool();
        else if (v.typeId() == QMetaType::LongLong)
            root[k] = v.toLongLong();
        else
            root[k] = v.toString().toStdString();
    }
    const std::string text = root.dump(2);
    // Written beside the old file and renamed over it: a crash never leaves half a file.
    QSaveFile file(_filePath);
    // The steps stop at the first failure. Without a successful commit(), QSaveFile discards its
    // temporary file and the previous settings file stays as it was.
    _lastWriteOk = file.open(QIODevice::WriteOnly) &&
                   file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                   file.commit();
    if (_lastWriteOk) {
        // Limits the new file to reading and writing by its owner.
        QFile::setPermissions(_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }
    Q_EMIT writeFailed(
        QStringLiteral("Die Einstellung ließ sich nicht speichern. Sie gilt nur, bis "
                       "das Programm beendet wird."));
}

} // namespace tervix
