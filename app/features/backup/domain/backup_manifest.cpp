/*
 * Turns a manifest into JSON text and back, and formats and parses the times and file names that
 * belong to it. Writing goes from toJsonText through toJson, reading from fromJsonText through
 * fromJson, and both leave the slots to KeySlots. A bad value ends the reading with an exception,
 * so a half-filled manifest is never returned. backupTimeText writes no zone and parseBackupTime
 * takes a text without one as local time, which makes the two a pair. backupFileName and
 * backupFilePattern have to change together, because the pattern must accept the names the other
 * builds.
 */
#include "features/backup/domain/backup_manifest.h"

#include "core/product_info.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/domain/json_fields.h"

#include <QTimeZone>

namespace tervix {

namespace {

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

ordered_json BackupManifest::toJson() const {
    ordered_json json = ordered_json::object();
    // The format written is currentFormat whatever was read: a "backup-v1" manifest turns into
    // "backup-v2" when it is written again.
    json["format"] = currentFormat.toStdString();
    json["product"] = product.toStdString();
    json["createdAt"] = backupTimeText(createdAt).toStdString();
    json["schemaVersion"] = schemaVersion;
    // A manifest read without a count (an early version) is written back without one.
    if (fileCountGiven)
        json["fileCount"] = fileCount;
    json["keySlots"] = KeySlots::toJson(keySlots);
    return json;
}

QByteArray BackupManifest::toJsonText() const {
    // Non-ASCII text stays UTF-8 (no \u escapes).
    return QByteArray::fromStdString(toJson().dump(2));
}

BackupManifest BackupManifest::fromJson(const ordered_json& json) {
    if (!json.is_object())
        throw ManifestException(
            QStringLiteral("Das Inhaltsverzeichnis der Sicherung ist kein JSON-Objekt."));
    // The format is looked at before the other fields, so a file with another layout gets the
    // newer-version text and not a complaint about some missing field. A missing format, or one
    // that is not a string, is treated the same way.
    const auto format = json.find("format");
    if (format == json.end() || !format->is_string() ||
        (*format != "backup-v1" && *format != "backup-v2"))
        throw BackupFormatException(BackupFormatException::tooNew());

    BackupManifest manifest;
    const QString createdAt = json_fields::string(json, "createdAt");
    const auto time = parseBackupTime(createdAt);
    if (!time)
        throw ManifestException(QStringLiteral("Die Sicherung enthält kein gültiges Datum: ") +
                                json_fields::quoted(createdAt));
    manifest.createdAt = *time;
    manifest.schemaVersion = json_fields::integer(json, "schemaVersion");
    manifest.product = json_fields::string(json, "product");
    // Absent and zero stay distinguishable: without the key fileCountGiven is false, with a stored
    // 0 it is true.
    const std::optional<qint64> fileCount = json_fields::optionalInteger(json, "fileCount");
    manifest.fileCount = fileCount.value_or(0);
    manifest.fileCountGiven = fileCount.has_value();
    const auto slots = json.find("keySlots");
    if (slots == json.end())
        json_fields::fail(QStringLiteral("keySlots"));
    manifest.keySlots = KeySlots::fromJson(*slots);
    return manifest;
}

BackupManifest BackupManifest::fromJsonText(const QByteArray& text) {
    ordered_json json;
    // parse_error derives from exception, so its handler has to come first; behind the general one
    // it would never run and the position would be lost.
    try {
        json = ordered_json::parse(text.constBegin(), text.constEnd());
    } catch (const nlohmann::json::parse_error& error) {
        throw ManifestException(
            QStringLiteral("Das Inhaltsverzeichnis der Sicherung ist kein gültiges JSON (Fehler "
                           "bei Zeichen ") +
            QString::number(error.byte) + QStringLiteral(")."));
    } catch (const nlohmann::json::exception&) {
        // A number too large for any type, and the like.
        throw ManifestException(
            QStringLiteral("Das Inhaltsverzeichnis der Sicherung ist kein gültiges JSON."));
    }
    return fromJson(json);
}

QString backupTimeText(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    // Each arg call fills the lowest places still open: the year takes %1, the five strings %2 to
    // %6, the milliseconds %7. Changing the order of the calls would mix up the parts.
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(date.month()), twoDigits(date.day()), twoDigits(clock.hour()),
             twoDigits(clock.minute()), twoDigits(clock.second()))
        .arg(clock.msec(), 3, 10, QLatin1Char('0'));
}

std::optional<QDateTime> parseBackupTime(const QString& text) {
    // Year, month, day, optionally the time with optional fraction and zone.
    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]"
        "{1,9}))?)?(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?)?$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    // The fraction is padded or cut to three digits, never rounded: "5" becomes 500 ms and "1239"
    // becomes 123 ms.
    int millis = 0;
    if (const QString fraction = match.captured(7); !fraction.isEmpty())
        millis = (fraction + QStringLiteral("00")).left(3).toInt();
    // Groups that took no part in the match are empty and convert to 0, so a date alone means
    // midnight.
    const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(),
                      match.captured(6).toInt(), millis);
    // The pattern only counts digits; a date such as 2026-02-30 or an hour such as 25 is turned
    // away here.
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    const QString zone = match.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, clock, Qt::LocalTime);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        // The colon and the minutes are optional: "+02" gives 7200 seconds, "-05:30" gives "0530"
        // and so -19800.
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, clock, Qt::OffsetFromUTC, offset).toLocalTime();
}

// Milliseconds are left out, so two starts within the same second get the same name.
QString backupFileName(const ProductInfo& product, const QDateTime& start) {
    const QDateTime local = start.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return product.executableName + QStringLiteral("-sicherung-") + QString::number(date.year()) +
           QLatin1Char('-') + twoDigits(date.month()) + QLatin1Char('-') + twoDigits(date.day()) +
           QLatin1Char('_') + twoDigits(clock.hour()) + twoDigits(clock.minute()) +
           twoDigits(clock.second()) + QStringLiteral(".sicherung");
}

// The executable name is escaped so that a dot in it matches only a dot, and the anchors refuse
// names with something added in front or behind.
QRegularExpression backupFilePattern(const ProductInfo& product) {
    return QRegularExpression(QLatin1Char('^') +
                              QRegularExpression::escape(product.executableName) +
                              QStringLiteral("-sicherung-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\\."
                                             "sicherung$"));
}

} // namespace tervix
