#pragma once

// File-system helpers of backup and restore: German texts for system errors, removing temporary
// databases with their side files, free space, and renames that never replace a name.

#include <QString>
#include <exception>
#include <optional>

namespace tervix::backup_io {

// The system error as a German reason ("Auf dem Laufwerk ist nicht genug Speicherplatz frei.").
QString reason(int errorCode);
// Throws BackupIoException "„<path>“: <reason>".
[[noreturn]] void fail(const QString& path, int errorCode);

// The text of a failure for the user: our own German messages, file-system errors with a German
// reason, what() of anything else.
QString failureText(std::exception_ptr failure);

// Deletes the database file and its side files "-journal", "-wal" and "-shm" where they exist.
// A stale journal beside a new copy would otherwise be played back into it.
void removeDatabaseFiles(const QString& path);
// Deletes a folder with everything in it, never following links; absent is fine.
void removeTree(const QString& folder);

// Bytes available to this user on the file system of the folder, or nothing when unknown.
std::optional<qint64> freeSpace(const QString& folder);

// Renames, failing with EEXIST instead of replacing an existing target (RENAME_NOREPLACE; on a
// file system without it, a check for the target and a plain rename). Throws BackupIoException.
void renameNoReplace(const QString& from, const QString& to);

// True when the path exists (a link counts, it is not followed).
bool exists(const QString& path);

} // namespace tervix::backup_io
