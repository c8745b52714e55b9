#pragma once

// The folders a backup reads and prunes.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tervix::backup_folder {

// The sealed files of the file store: regular files at the top level whose name ends with
// ".enc", in the order the folder listing returns them; none when the folder does not exist.
QStringList sealedFiles(const QString& filesFolder);

// Keeps the newest `keep` backup files of the folder: regular files at the top level whose base
// name matches the pattern, sorted by name, newest (highest) first; deletes the rest one after
// another and returns their paths. `written`, the file just written, is never deleted, even when
// a clock set back gives it a lower name. Files that do not match are never touched.
QStringList prune(const QString& folder, const QRegularExpression& pattern, int keep,
                  const QString& written);

enum class FileLock { held, busy, unsupported };
// Takes the advisory lock of an open file without waiting: held, held by another open of the
// file (in this or another process), or not offered by the file system.
FileLock lockExclusive(int fd);

// Removes what killed backup runs left in the backup folder: "<backup file>.partial" and
// "<backup file>.partial.XXXXXX", the ZIP library's temporary file of earlier versions, where
// <backup file> matches the backup pattern. Nothing else, no links, and nothing a writer holds
// locked (a run of this or another computer on the same share); where the file system has no
// locks, only files unchanged for an hour. Backup files of this user that others may read get
// mode 0600. Returns the removed paths; failures leave the file.
QStringList removeLeftovers(const QString& folder, const QRegularExpression& backupPattern);

} // namespace tervix::backup_folder
