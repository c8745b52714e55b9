#pragma once

// Pieces shared by the backup tests: files, small archives made with the ZIP library directly,
// and changes to the bytes of an archive.

#include "features/backup/data/backup_archive.h"
#include "features/backup/domain/backup_manifest.h"
#include "support/temporary_folder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <sodium.h>
#include <vector>
#include <zip.h>

// Readable texts in the messages of failed checks.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tervix::testing {

inline QString backupDataPath(const QString& name) {
    return QStringLiteral(TERVIX_TEST_DATA_DIR "/backup/") + name;
}

inline QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(size));
    return bytes;
}

// A manifest with well-formed slots that no secret opens.
inline BackupManifest plainManifest(qint64 fileCount = 0) {
    KeySlot slot;
    slot.kdf = KdfParams::forPassword();
    slot.salt = QByteArray(16, '\x01');
    slot.nonce = QByteArray(12, '\x02');
    slot.cipherText = QByteArray(32, '\x03');
    slot.mac = QByteArray(16, '\x04');
    BackupManifest manifest;
    manifest.createdAt = QDateTime(QDate(2026, 3, 5), QTime(7, 15, 2, 123), Qt::LocalTime);
    manifest.product = QStringLiteral("Quenlor Tervix");
    manifest.fileCount = fileCount;
    manifest.keySlots = {slot};
    return manifest;
}

struct ZipItem {
    QString name;
    QByteArray data;
    bool deflate = true;
    int level = 0;
    // Unix file type and mode bits (S_IFLNK | 0777 for a link); 0 leaves what the library sets.
    zip_uint32_t unixMode = 0;
};

// Writes the items as a ZIP archive in their order, with the ZIP library itself.
inline void makeZip(const QString& path, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const ZipItem& item : items) {
        zip_source_t* source =
            zip_source_buffer(archive, item.data.constData(), zip_uint64_t(item.data.size()), 0);
        const QByteArray name = item.name.toUtf8();
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, zip_uint64_t(index),
                                 item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 zip_uint32_t(item.level));
        if (item.unixMode != 0) {
            ASSERT_EQ(zip_file_set_external_attributes(archive, zip_uint64_t(index), 0,
                                                       ZIP_OPSYS_UNIX, item.unixMode << 16),
                      0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A backup-shaped archive: the manifest, a database entry, then the given items. The manifest
// counts the items that are taken as sealed files.
inline void makeBackupZip(const QString& path, const QByteArray& database,
                          std::vector<ZipItem> more = {}) {
    qint64 sealed = 0;
    for (const ZipItem& item : more) {
        if (item.name.startsWith(QStringLiteral("files/")) &&
            BackupArchive::isSealedFileName(item.name.section(QLatin1Char('/'), -1)))
            ++sealed;
    }
    std::vector<ZipItem> items{
        {QStringLiteral("manifest.json"), plainManifest(sealed).toJsonText(), false},
        {QStringLiteral("database.db"), database}};
    for (ZipItem& item : more)
        items.push_back(std::move(item));
    makeZip(path, items);
}

// The names of the entries in archive order, each with its compression method.
inline std::vector<std::pair<QString, int>> zipEntries(const QString& path) {
    std::vector<std::pair<QString, int>> entries;
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        entries.emplace_back(QString::fromUtf8(stat.name), int(stat.comp_method));
    }
    zip_discard(archive);
    return entries;
}

// Sets the uncompressed size an archive declares for an entry, in the local header and in the
// central directory, leaving the data as it is: an archive that lies about its sizes.
inline void declareSize(const QString& path, const QString& entry, quint32 size) {
    QByteArray bytes = readFile(path);
    const QByteArray name = entry.toUtf8();
    const auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((size >> (8 * i)) & 0xff);
    };
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0;
         at = bytes.indexOf("PK\x03\x04", at + 4)) {
        if (bytes.mid(at + 30, name.size()) == name)
            put(at + 22);
    }
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0;
         at = bytes.indexOf("PK\x01\x02", at + 4)) {
        if (bytes.mid(at + 46, name.size()) == name)
            put(at + 24);
    }
    touch(path, bytes);
}

// The content of one entry, read with the ZIP library itself.
inline QByteArray zipEntry(const QString& path, const QString& name) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return {};
    QByteArray data;
    const QByteArray utf8 = name.toUtf8();
    if (zip_file_t* file = zip_fopen(archive, utf8.constData(), 0)) {
        char buffer[65536];
        zip_int64_t n = 0;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, n);
        zip_fclose(file);
    }
    zip_discard(archive);
    return data;
}

// Replaces the content of one entry, keeping the archive whole (its checksums fit the new
// content): a change made on purpose rather than by a damaged disk.
inline void replaceEntry(const QString& path, const QString& name, const QByteArray& data) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), 0, &code);
    ASSERT_NE(archive, nullptr);
    const QByteArray utf8 = name.toUtf8();
    const zip_int64_t index = zip_name_locate(archive, utf8.constData(), 0);
    ASSERT_GE(index, 0);
    zip_source_t* source =
        zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
    ASSERT_EQ(zip_file_replace(archive, zip_uint64_t(index), source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// Deletes one entry, keeping the rest of the archive as it is.
inline void removeEntry(const QString& path, const QString& name) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), 0, &code);
    ASSERT_NE(archive, nullptr);
    const zip_int64_t index = zip_name_locate(archive, name.toUtf8().constData(), 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_delete(archive, zip_uint64_t(index)), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// Flips one bit of the byte at the offset.
inline void flipByte(const QString& path, qsizetype offset) {
    QByteArray bytes = readFile(path);
    bytes[offset] = char(bytes.at(offset) ^ 0x01);
    touch(path, bytes);
}

// The offset of the first data byte of an entry (after its local header).
inline qsizetype entryDataOffset(const QString& path, const QString& entry) {
    const QByteArray bytes = readFile(path);
    const QByteArray name = entry.toUtf8();
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0;
         at = bytes.indexOf("PK\x03\x04", at + 4)) {
        if (bytes.mid(at + 30, name.size()) == name) {
            const auto u16 = [&](qsizetype p) {
                return int(quint8(bytes.at(p))) | int(quint8(bytes.at(p + 1))) << 8;
            };
            return at + 30 + u16(at + 26) + u16(at + 28);
        }
    }
    return -1;
}

} // namespace tervix::testing
