#pragma once

// Reading the watched NC folder: listing its program files and hashing one of them. Blocking
// calls for background workers. Nothing here follows a symbolic link: links are skipped while
// listing, and a file is opened one path segment at a time from the folder, so a link put in
// place of a folder or file later never leads out of the folder.

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tervix {

struct NcFoundFile {
    QString key;           // relative to the folder, "/"-separated
    QString path;          // absolute
    qint64 size = 0;       // bytes
    qint64 modifiedMs = 0; // modification time in whole milliseconds since the epoch, floored

    bool operator==(const NcFoundFile&) const = default;
};

// Every program file below the folder (subfolders included) that is a regular file of at most
// ncMaxFileSize bytes, by key. A file whose size and time cannot be read, or whose name is not
// valid UTF-8, is left out. Throws NcException when the folder does not exist and NcFileError
// when the folder or a subfolder cannot be read.
QHash<QString, NcFoundFile> listNcProgramFiles(const QString& folder);

// The subfolders (absolute paths, the folder itself first) and the program files (absolute
// paths, any size) below the folder, for setting up watches. Unreadable subfolders are left out;
// throws NcFileError when the folder itself cannot be read.
struct NcFolderTree {
    QStringList folders;
    QStringList files;
};
NcFolderTree listNcFolderTree(const QString& folder);

struct NcFileHash {
    QString hash; // SHA-256 of the whole file, lower-case hex
    QString head; // the first min(size, 2048) bytes as Latin-1

    bool operator==(const NcFileHash&) const = default;
};

// What hashing saw of the file at the end of its read: enough to tell later whether the file is
// still the one read, with the content read (any write changes the change time).
struct NcFileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSec = 0;
    qint64 modifiedNsec = 0;
    qint64 changedSec = 0;
    qint64 changedNsec = 0;

    bool operator==(const NcFileStamp&) const = default;
};

// Hashes the file of the key below the folder, streaming; alsoRead, when given, gets every piece
// read as well (to seal the content in the same pass). Nothing when it cannot be opened or read,
// is no regular file, or does not have the size and time it was listed with, before and after
// reading (it changed meanwhile). With stamp, what was read is stamped.
std::optional<NcFileHash> hashNcFile(const QString& folder, const NcFoundFile& file,
                                     NcFileStamp* stamp = nullptr,
                                     const std::function<void(QByteArrayView)>& alsoRead = {});

// True when the file of the key, reached as hashNcFile reaches it, is still the regular file of
// the stamp and unchanged since.
bool ncFileUnchanged(const QString& folder, const NcFoundFile& file, const NcFileStamp& stamp);

// Opens the folder, following a link only for the folder itself (it is the user's choice).
// Returns a descriptor or -1 with errno set.
int openNcFolder(const QString& folder);

// Opens the parent folder of the key below the folder descriptor, one segment at a time without
// following links; with create, missing folders are made (mode 0755). Returns a descriptor or -1
// with errno set. The key must have passed ncKeySegments.
int openNcParent(int folderFd, const QStringList& segments, bool create);

} // namespace tervix
