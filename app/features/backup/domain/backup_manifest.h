#pragma once

// The manifest of a backup file and the names of backup files. The manifest is the only part of
// a backup that can be read without the data key; it carries the key slots.

#include "features/backup/domain/key_slot.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tervix {

struct ProductInfo;

struct BackupManifest {
    static inline const QString currentFormat = QStringLiteral("backup-v2");
    // The schema version this program writes and the highest one it restores.
    static constexpr qint64 currentSchemaVersion = 9;

    QDateTime createdAt;
    qint64 schemaVersion = currentSchemaVersion;
    QString product;
    qint64 fileCount = 0;
    // False when a manifest of an early version had no count (then fileCount is 0).
    bool fileCountGiven = true;
    QList<KeySlot> keySlots;

    // The keys format, product, createdAt, schemaVersion, fileCount, keySlots in this order.
    ordered_json toJson() const;
    // The JSON text as stored in a backup file: indented with two spaces, UTF-8.
    QByteArray toJsonText() const;
    // Throws BackupFormatException with the newer-version text for a format other than
    // "backup-v1" and "backup-v2", ManifestException for a missing value or a wrong type.
    static BackupManifest fromJson(const ordered_json& json);
    // Parses the text first; JSON that does not parse is a ManifestException.
    static BackupManifest fromJsonText(const QByteArray& text);

    bool operator==(const BackupManifest&) const = default;
};

// "2026-03-05T07:15:02.123": local time without zone, three fractional digits.
QString backupTimeText(const QDateTime& time);
// ISO-8601; a time without zone is local time. Nothing for any other text.
std::optional<QDateTime> parseBackupTime(const QString& text);

// "<executable name>-sicherung-2026-03-05_071502.sicherung" for the local start time.
QString backupFileName(const ProductInfo& product, const QDateTime& start);
// The base names of backup files of this product, and nothing else.
QRegularExpression backupFilePattern(const ProductInfo& product);

} // namespace tervix
