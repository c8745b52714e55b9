/*
 * Finds, creates and empties a per-user folder for viewing copies. Creating and emptying both
 * start with checkOurs, which throws for a path that is not this user's own directory, so a
 * foreign folder is given up before its entries are touched. The path itself comes from
 * viewFolderFor, which builds on runtimeFolder.
 */
#include "core/view_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {

namespace {

enum class Check { Missing, Ours };

// Missing is returned only for ENOENT; every other doubt throws, so a caller that gets Ours may go
// on. lstat looks at a link itself, so a link to a directory fails the S_ISDIR test.
Check checkOurs(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno == ENOENT)
            return Check::Missing;
        throw ViewFolderException(
            QStringLiteral("Der Ansichtsordner „%1“ lässt sich nicht prüfen.").arg(folder));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw ViewFolderException(
            QStringLiteral("„%1“ ist kein eigener Ordner; er wird nicht angefasst.").arg(folder));
    // A single bit for group or others is enough for the chmod: 0755 & 077 is 055, while 0700 &
    // 077 is 0 and leaves the folder as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        throw ViewFolderException(
            QStringLiteral("Die Rechte des Ansichtsordners „%1“ lassen sich nicht einschränken.")
                .arg(folder));
    return Check::Ours;
}

bool removeWithoutFollowing(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return QDir(path).removeRecursively(); // does not descend into links
    return ::unlink(native.constData()) == 0;
}

} // namespace

QString runtimeFolder() {
    // The runtime folder is taken only when it is this user's own and closed to everyone else;
    // another user's folder named by the environment must neither block nor fool the start.
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!base.isEmpty() && QDir::isAbsolutePath(base) &&
        ::lstat(QFile::encodeName(base).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return base;
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString viewFolderFor(const ProductInfo& info) {
    const QString base = runtimeFolder();
    return QDir(base).filePath(info.executableName + QStringLiteral("-ansicht"));
}

void ensureViewFolder(const QString& folder) {
    if (checkOurs(folder) == Check::Ours)
        return;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    // Another process may have created the path since the first check; EEXIST is therefore
    // accepted and the second checkOurs decides. A failed mkpath shows up here too, as the parent
    // is then missing.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw ViewFolderException(
            QStringLiteral("Der Ansichtsordner „%1“ lässt sich nicht anlegen.").arg(folder));
    checkOurs(folder);
}

void cleanViewFolder(const QString& folder) {
    if (checkOurs(folder) == Check::Missing)
        return;
    const QDir dir(folder);
    // Without this, an unreadable folder would give an empty list and pass for an emptied one.
    if (!dir.isReadable())
        throw ViewFolderException(
            QStringLiteral("Der Ansichtsordner „%1“ lässt sich nicht lesen.").arg(folder));
    // System adds broken links and sockets to the list, Hidden the dot files.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        removeWithoutFollowing(dir.filePath(entry)); // an entry in use stays until next time
}

} // namespace tervix
