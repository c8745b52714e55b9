/*
 * Pins down the text of a backup's manifest, how it is read back, and the times and file names
 * that go with it. sample() gives a manifest with fixed bytes, whose JSON is compared as a whole;
 * other tests change one field of that JSON and read it again. An unknown format is reported as
 * too new, while wrong types and broken text are errors of the manifest itself. File names are
 * built from the product and the start time, and the pattern has to recognise exactly those names.
 */
#include "core/product_info.h"
#include "features/backup/domain/backup_errors.h"
#include "features/backup/domain/backup_manifest.h"

#include <gtest/gtest.h>

using namespace tervix;

namespace {

// The bytes are filler; their lengths and their Base64 text are what count. 16 bytes give 24
// characters ending in "==", 12 bytes give 16 without padding, and 32 bytes give 44 ending in "=".
// The key derivation depends on the type, so the two slots differ in their "kdf" part.
KeySlot fixedSlot(KeySlotType type) {
    KeySlot slot;
    slot.type = type;
    slot.kdf =
        type == KeySlotType::password ? KdfParams::forPassword() : KdfParams::forRecoveryCode();
    slot.salt = QByteArray(16, '\x01');
    slot.nonce = QByteArray(12, '\x02');
    slot.cipherText = QByteArray(32, '\x03');
    slot.mac = QByteArray(16, '\x04');
    return slot;
}

// schemaVersion is not set here, so the 9 in the expected text is the default of BackupManifest.
// The "ö" in the product shows that text outside ASCII is written as UTF-8 and not escaped.
BackupManifest sample() {
    BackupManifest manifest;
    manifest.createdAt = QDateTime(QDate(2026, 3, 5), QTime(7, 15, 2, 123), Qt::LocalTime);
    manifest.product = QStringLiteral("Quenlor Tervix Möller");
    manifest.fileCount = 2;
    manifest.keySlots = {fixedSlot(KeySlotType::password), fixedSlot(KeySlotType::recoveryCode)};
    return manifest;
}

ProductInfo product(const QString& executableName) {
    ProductInfo info;
    info.name = QStringLiteral("Quenlor Tervix");
    info.executableName = executableName;
    return info;
}

ordered_json sampleJson() {
    return sample().toJson();
}

} // namespace

TEST(BackupManifest, JsonTextIsFixedByteForByte) {
    // The order of the fields, the two-space indent and the missing line break at the end all
    // belong to the expected text. ordered_json keeps fields in the order they were added, where
    // the plain json type would sort them by name.
    const QByteArray expected = QByteArrayLiteral(R"({
  "format": "backup-v2",
  "product": "Quenlor Tervix Möller",
  "createdAt": "2026-03-05T07:15:02.123",
  "schemaVersion": 9,
  "fileCount": 2,
  "keySlots": [
    {
      "type": "password",
      "kdf": {
        "algorithm": "argon2id",
        "memoryKiB": 65536,
        "iterations": 3,
        "parallelism": 1
      },
      "salt": "AQEBAQEBAQEBAQEBAQEBAQ==",
      "nonce": "AgICAgICAgICAgIC",
      "cipherText": "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=",
      "mac": "BAQEBAQEBAQEBAQEBAQEBA=="
    },
    {
      "type": "recoveryCode",
      "kdf": {
        "algorithm": "hkdf-sha256"
      },
      "salt": "AQEBAQEBAQEBAQEBAQEBAQ==",
      "nonce": "AgICAgICAgICAgIC",
      "cipherText": "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=",
      "mac": "BAQEBAQEBAQEBAQEBAQEBA=="
    }
  ]
})");
    EXPECT_EQ(sample().toJsonText(), expected);
    // The way back has to restore the whole manifest, including the milliseconds and both slots.
    EXPECT_EQ(BackupManifest::fromJsonText(expected), sample());
}

TEST(BackupManifest, KnownFormatsAndOptionalFileCount) {
    ordered_json json = sampleJson();
    // "backup-v1" is still accepted next to "backup-v2", and a missing fileCount is read as 0
    // instead of being refused.
    json["format"] = "backup-v1";
    json.erase("fileCount");
    const BackupManifest read = BackupManifest::fromJson(json);
    EXPECT_EQ(read.fileCount, 0);
    EXPECT_EQ(read.schemaVersion, 9);

    // The schema version is not judged while reading: a newer backup still shows its date.
    json["schemaVersion"] = 10;
    EXPECT_EQ(BackupManifest::fromJson(json).schemaVersion, 10);

    // An unknown name, a number and a missing field all have to give the same "too new" message.
    for (const ordered_json& format :
         {ordered_json("backup-v3"), ordered_json(2), ordered_json()}) {
        ordered_json other = sampleJson();
        // A null entry in the list means that the field is taken out, not that it is set to null.
        if (format.is_null())
            other.erase("format");
        else
            other["format"] = format;
        try {
            BackupManifest::fromJson(other);
            ADD_FAILURE() << format.dump();
        } catch (const BackupFormatException& e) {
            EXPECT_EQ(e.message(), BackupFormatException::tooNew());
        }
    }
}

TEST(BackupManifest, WrongTypesAreGermanErrorsNamingTheField) {
    // Each case spoils one field, and the text beside it has to appear in the message. 9.0 is
    // refused although its value is whole, because it is not an integer in JSON. keySlots fails
    // both as an object and as a list whose entry is a number. The last case has the right type,
    // so its message quotes the unreadable date.
    const std::pair<std::function<void(ordered_json&)>, const char*> cases[] = {
        {[](ordered_json& j) { j["schemaVersion"] = "9"; }, "schemaVersion"},
        {[](ordered_json& j) { j["schemaVersion"] = 9.0; }, "schemaVersion"},
        {[](ordered_json& j) { j.erase("product"); }, "product"},
        {[](ordered_json& j) { j["fileCount"] = "2"; }, "fileCount"},
        {[](ordered_json& j) { j["keySlots"] = ordered_json::object(); }, "keySlots"},
        {[](ordered_json& j) { j["keySlots"] = {1}; }, "keySlots"},
        {[](ordered_json& j) { j["createdAt"] = 20260305; }, "createdAt"},
        {[](ordered_json& j) { j["createdAt"] = "gestern"; }, "gültiges Datum: gestern"},
    };
    for (const auto& [change, field] : cases) {
        // A fresh copy for each case, so that the changes do not add up.
        ordered_json json = sampleJson();
        change(json);
        try {
            BackupManifest::fromJson(json);
            ADD_FAILURE() << field;
        } catch (const ManifestException& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(field)))
                << e.message().toStdString();
        }
    }
    // Text that ends too early, and below it a list at the top level, a number too large for a
    // double and a byte that is not UTF-8.
    EXPECT_THROW(BackupManifest::fromJsonText("{\"format\": \"backup-v2\","), ManifestException);
    EXPECT_THROW(BackupManifest::fromJsonText("[1, 2]"), ManifestException);
    // The JSON library reports this as out of range and not as a parse error, so catching its
    // parse errors alone would let this one through.
    EXPECT_THROW(BackupManifest::fromJsonText("{\"schemaVersion\": 1e999}"), ManifestException);
    EXPECT_THROW(BackupManifest::fromJsonText("{\"product\": \"\xff\"}"), ManifestException);
}

TEST(BackupManifest, TimesAreReadAsIsoWithLocalTimeWithoutZone) {
    const auto local = [](int h, int m, int s, int ms) {
        return QDateTime(QDate(2026, 3, 5), QTime(h, m, s, ms), Qt::LocalTime);
    };
    // The cases with a zone expect a process running in Berlin time: 06:15:02.5Z plus 1 h is
    // 07:15:02.500, and 08:15:02+02:00 is 06:15:02 UTC, again 07:15:02 there. Digits after the
    // milliseconds are cut, so .123456 gives 123 ms, and a date alone means midnight.
    const std::pair<const char*, std::optional<QDateTime>> cases[] = {
        {"2026-03-05T07:15:02.123", local(7, 15, 2, 123)},
        {"2026-03-05T07:15:02.123456", local(7, 15, 2, 123)},
        {"2026-03-05T07:15:02", local(7, 15, 2, 0)},
        {"2026-03-05T06:15:02.5Z", local(7, 15, 2, 500)}, // Berlin is UTC+1 in March
        {"2026-03-05T08:15:02+02:00", local(7, 15, 2, 0)},
        {"2026-03-05", local(0, 0, 0, 0)},
        {"2026-13-05T07:15:02", std::nullopt},
        {"2026-03-05T25:15:02", std::nullopt},
        {"05.03.2026", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parseBackupTime(QString::fromUtf8(text));
        EXPECT_EQ(parsed.has_value(), expected.has_value()) << text;
        // Both have to hold a value before they are dereferenced; a mismatch has already been
        // reported above.
        if (parsed && expected) {
            // Milliseconds since the epoch compare the instant itself, whatever offset the parsed
            // value carries.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), expected->toMSecsSinceEpoch()) << text;
        }
    }
    // Writing pads each part and always gives three decimals, even when they are zero.
    EXPECT_EQ(backupTimeText(local(7, 5, 2, 0)), QStringLiteral("2026-03-05T07:05:02.000"));
}

TEST(BackupFileName, NameAndPatternOfTheProduct) {
    const ProductInfo tervix = product(QStringLiteral("tervix"));
    // 9.999 s has to become "09": the milliseconds are dropped, not rounded up to the next second.
    const QDateTime start(QDate(2026, 3, 5), QTime(7, 5, 9, 999), Qt::LocalTime);
    EXPECT_EQ(backupFileName(tervix, start),
              QStringLiteral("tervix-sicherung-2026-03-05_070509.sicherung"));

    const auto pattern = backupFilePattern(tervix);
    // The name has to match from its first to its last character and in its case. Otherwise an
    // unfinished file, a copy or the backup of another product would count as a backup.
    const std::pair<const char*, bool> names[] = {
        {"tervix-sicherung-2026-03-05_070509.sicherung", true},
        {"tervix-sicherung-2026-03-05_070509.sicherung.partial", false},
        {"tervix-sicherung-2026-03-05_070509 (Kopie).sicherung", false},
        {"Tervix-sicherung-2026-03-05_070509.sicherung", false},
        {"xtervix-sicherung-2026-03-05_070509.sicherung", false},
        {"tervix-sicherung-2026-03-05_0705.sicherung", false},
        {"tervix-sicherung-٢٠٢٦-03-05_070509.sicherung", false}, // only the digits 0 to 9
        {"andere-sicherung-2026-03-05_070509.sicherung", false},
    };
    for (const auto& [name, matches] : names)
        EXPECT_EQ(pattern.match(QString::fromUtf8(name)).hasMatch(), matches) << name;

    // The dot in the product's name has to be taken literally. As a regular expression it would
    // match any character, and "terXvix" would pass for the same product.
    const auto dotted = backupFilePattern(product(QStringLiteral("ter.vix")));
    EXPECT_TRUE(
        dotted.match(QStringLiteral("ter.vix-sicherung-2026-03-05_070509.sicherung")).hasMatch());
    EXPECT_FALSE(
        dotted.match(QStringLiteral("terXvix-sicherung-2026-03-05_070509.sicherung")).hasMatch());
}
