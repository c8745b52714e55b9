#include "features/backup/data/backup_folder.h"

#include "features/backup/data/backup_io.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix::backup_folder {

namespace {

// The names of the regular files at the top level, in listing order. Links are left out.
QStringList regularFiles(const QString& folder, bool missingIsEmpty) {
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) {
        if (missingIsEmpty && errno == ENOENT)
            return {};
        backup_io::fail(folder, errno);
    }
    QStringList names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            regular = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(info.st_mode);
        }
        if (regular)
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        backup_io::fail(folder, error);
    return names;
}

} // namespace

QStringList sealedFiles(const QString& filesFolder) {
    QStringList paths;
    for (const QString& name : regularFiles(filesFolder, true)) {
        if (name.endsWith(QLatin1String(".enc")))
            paths.append(filesFolder + QLatin1Char('/') + name);
    }
    return paths;
}

QStringList prune(const QString& folder, const QRegularExpression& pattern, int keep,
                  const QString& written) {
    QStringList names;
    for (const QString& name : regularFiles(folder, false)) {
        if (pattern.match(name).hasMatch())
            names.append(name);
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    const QString writtenName = QFileInfo(written).fileName();
    QStringList deleted;
    for (qsizetype i = keep; i < names.size(); ++i) {
        if (names.at(i) == writtenName)
            continue;
        const QString path = folder + QLatin1Char('/') + names.at(i);
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            backup_io::fail(path, errno);
        deleted.append(path);
    }
    return deleted;
}

} // namespace tervix::backup_folder
