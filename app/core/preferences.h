#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace tervix {

// The per-user preferences: texts, integers and booleans by dotted lowerCamelCase key, kept as
// one JSON object in a file of the data folder. Reads come from the cache of all keys; writes
// update the cache at once and then replace the file atomically. Holds no secrets.
class Preferences : public QObject {
    Q_OBJECT
public:
    // Opens the store at the file. A file that is not a JSON object is moved aside to
    // "<file>.defekt-<time stamp>" and the store starts empty, so a damaged file never blocks
    // the start. Throws PreferencesException when the file cannot be read at all.
    static std::shared_ptr<Preferences> open(const QString& filePath);

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setInt(const QString& key, qint64 value);
    void setBool(const QString& key, bool value);
    void remove(const QString& key);
    // Removes every key, leaving an empty JSON object in the file. Throws PreferencesException
    // when the file cannot be written (the cache is empty all the same).
    void clear();

    const QString& filePath() const { return _filePath; }
    // False when the last write of the file failed; the cache still holds the value.
    bool lastWriteSucceeded() const { return _lastWriteOk; }

Q_SIGNALS:
    void changed(const QString& key);
    // A write of the file failed: the value holds only until the program ends. message is a
    // German sentence for the user.
    void writeFailed(const QString& message);

private:
    explicit Preferences(QString filePath);
    void set(const QString& key, const QVariant& value);
    void writeFile();

    QString _filePath;
    QHash<QString, QVariant> _values;
    bool _lastWriteOk = true;
};

class PreferencesException : public std::runtime_error {
public:
    explicit PreferencesException(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

} // namespace tervix
