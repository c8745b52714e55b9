#pragma once

// The backup file: a ZIP archive with "manifest.json" (stored), "database.db" (deflate) and one
// "files/<id>.enc" entry per sealed file (deflate). Both are encrypted already, so they are
// written as deflate at level 0: stored blocks inside the deflate stream, which costs no more
// than a copy and still opens in every reader. Reading takes any deflate level. Writing and
// reading stream entry by entry; only the manifest is held in memory.
//
// A backup file comes from outside, so reading is bounded before and while inflating: the number
// of entries (checked in the end-of-directory records before the directory is decoded), the
// manifest's size, each entry's declared size, the sum of the declared sizes against the free
// space, and while inflating each entry's actual size against its declared size and against its
// compressed size times a ratio. Entry names are never joined as paths: only "database.db" and
// "files/" entries whose last segment is "<lower-case hex and hyphens>.enc" are written, under
// names this program gives them.

#include "features/backup/domain/backup_manifest.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tervix {

struct ArchiveLimits {
    // Entries of the whole archive; the ZIP reader keeps every directory entry in memory.
    qint64 maxEntries = 500'000;
    qint64 maxManifestBytes = 1 << 20;
    qint64 maxDatabaseBytes = 64LL << 30;
    qint64 maxFileBytes = 4LL << 30;
    qint64 maxTotalBytes = 1LL << 40;
    // While inflating an entry: at most ratio × its compressed size (plus ratioAllowance, so a
    // small entry may compress well). Sealed files and the encrypted database hardly compress.
    qint64 maxRatio = 100;
    qint64 ratioAllowance = 1 << 20;
    // Kept free beyond the extracted data.
    qint64 spaceReserve = 64LL << 20;
    // Bytes free in a folder (statvfs when empty); nothing when unknown, which skips the check.
    std::function<std::optional<qint64>(const QString& folder)> freeSpace;
};

class BackupArchive {
public:
    static inline const QString manifestEntry = QStringLiteral("manifest.json");
    static inline const QString databaseEntry = QStringLiteral("database.db");
    static inline const QString filesPrefix = QStringLiteral("files/");

    // Writes a complete archive to outputPath (an existing file is replaced; mode 0600 whatever
    // the umask). Failures propagate as BackupIoException after the file has been closed; the
    // caller removes the output. Nothing is synced.
    static void write(const QString& databaseCopy, const QStringList& sealedFiles,
                      const BackupManifest& manifest, const QString& outputPath);
    // The same into an empty file open for writing at fd, which stays open.
    static void write(const QString& databaseCopy, const QStringList& sealedFiles,
                      const BackupManifest& manifest, int fd, const QString& outputPath);

    // The checked manifest; inflates only the manifest entry.
    static BackupManifest readManifest(const QString& file, const ArchiveLimits& limits = {});

    // Writes "database.db" to databasePath (its folder made when missing) and the sealed files
    // into filesFolder (made on the first file), then syncs them to disk. databaseWritten runs
    // once the database file is complete and closed, before the sealed files are written (the
    // restore works on the database meanwhile). What was written before a failure stays for the
    // caller to delete.
    static BackupManifest extract(const QString& file, const QString& databasePath,
                                  const QString& filesFolder, const ArchiveLimits& limits = {},
                                  const std::function<void()>& databaseWritten = {});

    // True for the last segment of a "files/" entry that is taken: "^[0-9a-f-]+\.enc$".
    static bool isSealedFileName(const QString& segment);
};

} // namespace tervix
