/*
 * Derives the user's data folder from the host's company and product names, creates it, and names
 * the files inside it. Data of an earlier product name is moved in entry by entry, with the
 * arrival of the database marking the move as done. That move has to run before a database is
 * created in the current folder, because one found there stops it. Tidying removes leftovers first
 * and then narrows the access rights.
 */
#include "core/data_folder.h"

#include "core/platform/host_context.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {

namespace {

QString joined(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

bool removeEntry(const QString& path) {
    const QFileInfo info(path);
    // isDir() follows links, so without the second test a link to a folder would have its target
    // emptied. A link is removed as a file, which leaves the target alone.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool exists(const QString& path) {
    // A dangling link is still an entry in the folder.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

[[noreturn]] void moveFailed(const QString& entry, const QString& why) {
    throw DataFolderException(
        QStringLiteral("„%1“ ließ sich nicht verschieben: %2").arg(entry, why));
}

} // namespace

// Replaces characters first, then trims, then cuts to length. "Nord/Ost GmbH. " becomes "Nord_Ost
// GmbH": the slash turns into "_", then the space and the dot are chopped off the end.
QString folderNameFor(const QString& name) {
    QString result = name;
    for (QChar& c : result) {
        if (QStringView(u"<>:\"/\\|?*").contains(c))
            c = QLatin1Char('_');
    }
    // This also reduces "." and ".." to nothing, so a name cannot point to the folder itself or
    // its parent.
    while (!result.isEmpty() && (result.back().isSpace() || result.back() == QLatin1Char('.')))
        result.chop(1);
    result.truncate(255);
    // Control characters would make a name nobody can type or see; they are no name.
    for (const QChar c : result) {
        if (c.category() == QChar::Other_Control)
            return QString();
    }
    return result;
}

QString userDataRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString dataFolderIn(const QString& root, const HostIdentity& identity) {
    if (root.isEmpty())
        throw DataFolderException(
            QStringLiteral("Der Ordner für die Daten des Benutzers ist unbekannt."));
    const QString company = folderNameFor(identity.companyName);
    QString product = folderNameFor(identity.productName);
    // A host without a usable product name falls back to the name of the executable, without its
    // last suffix, cleaned by the same rules.
    if (product.isEmpty())
        product =
            folderNameFor(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    if (product.isEmpty())
        throw DataFolderException(QStringLiteral("Der Datenordner hat keinen Namen."));
    QString folder = root;
    // An empty company name drops its level, giving root/product instead of root/company/product.
    if (!company.isEmpty())
        folder = joined(folder, company);
    folder = joined(folder, product);
    // mkpath also succeeds when the folder is already there, so this holds for first and later
    // starts.
    if (!QDir().mkpath(folder))
        throw DataFolderException(
            QStringLiteral("Der Datenordner „%1“ lässt sich nicht anlegen.").arg(folder));
    // The order book and its key material are the user's alone.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return QDir::cleanPath(folder);
}

QString dataFolder(const HostIdentity& identity) {
    return dataFolderIn(userDataRoot(), identity);
}

// Asking for the path also creates the folder, and throws when that fails; the database file
// itself is not touched.
QString databaseFile(const HostIdentity& identity) {
    return joined(dataFolder(identity), kDatabaseFileName);
}

QString preferencesFileFor(const QString& databaseFile) {
    return joined(QFileInfo(databaseFile).absolutePath(), kPreferencesFileName);
}

void moveDataAfterRename(const ProductInfo& info, const QString& currentFolder,
                         const RenameEntry& rename) {
    if (info.previousNames.isEmpty())
        return;
    const QString current = QDir::cleanPath(QFileInfo(currentFolder).absoluteFilePath());
    // The folder two levels up holds the publisher folders of every product name.
    const QString root = QDir::cleanPath(current + QStringLiteral("/../.."));
    if (exists(joined(current, kDatabaseFileName)))
        return; // the current folder has data of its own and is never overwritten

    for (const PreviousName& previous : info.previousNames) {
        const QString publisherFolder = joined(root, folderNameFor(previous.publisher));
        const QString candidate =
            QDir::cleanPath(joined(publisherFolder, folderNameFor(previous.name)));
        // An empty part would make the candidate the publisher folder or the root itself, and the
        // entries of other programs would be moved along with it.
        if (folderNameFor(previous.publisher).isEmpty() || folderNameFor(previous.name).isEmpty())
            continue;
        // Different names can clean up to the same folder: "A:B" and "A?B" both give "A_B".
        if (candidate == current)
            continue;
        if (!QFileInfo(joined(candidate, kDatabaseFileName)).isFile())
            continue;
        if (!QDir().mkpath(current))
            moveFailed(current, QStringLiteral("Der Datenordner lässt sich nicht anlegen."));

        // Hidden and system entries are listed too, because one left behind would make the later
        // rmdir fail: it removes empty folders only.
        QStringList entries = QDir(candidate).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        // The database goes last: until it has arrived, the next start tries the move again.
        entries.removeAll(kDatabaseFileName);
        entries.append(kDatabaseFileName);
        for (const QString& entry : entries) {
            const QString from = joined(candidate, entry);
            const QString to = joined(current, entry);
            // QDir::rename does not overwrite, so an entry in the way goes first. If a move of a,
            // b and the database stops at b, a is already in the new folder and the next attempt
            // finds b and the database in the old one.
            if (exists(to) && !removeEntry(to))
                moveFailed(entry, QStringLiteral(
                                      "Der Eintrag im neuen Ordner lässt sich nicht ersetzen."));
            if (!(rename ? rename(from, to) : QDir().rename(from, to)))
                moveFailed(entry, QStringLiteral("Umbenennen nicht möglich."));
        }
        if (!QDir().rmdir(candidate))
            moveFailed(candidate, QStringLiteral("Der alte Ordner lässt sich nicht entfernen."));
        // The publisher folder may hold other products, so it goes only when nothing is left in
        // it. A failure here is ignored, as the data has already arrived.
        const QDir publisher(publisherFolder);
        if (publisher.exists() && publisher.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                    QDir::NoDotAndDotDot))
            QDir().rmdir(publisherFolder);
        return; // only the first earlier folder with a database is moved
    }
}

QStringList dataFolderLeftovers(const QString& folder) {
    // The file name is escaped because its dot would otherwise match any character.
    // "einstellungen.json.defekt-1" and "einstellungen.json.aB3dE9" match; the preferences file
    // itself does not, nor does a suffix such as ".old".
    static const QRegularExpression preferencesTemp(
        QStringLiteral("^%1\\.(defekt-.*|[A-Za-z0-9]{6})$")
            .arg(QRegularExpression::escape(kPreferencesFileName)));
    QStringList found;
    const QDir dir(folder);
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.endsWith(QStringLiteral(".partial")) || preferencesTemp.match(entry).hasMatch())
            found << dir.filePath(entry);
    }
    return found;
}

void tidyDataFolder(const QString& folder) {
    QStringList leftovers = dataFolderLeftovers(folder);
    const QDir files(joined(folder, kFilesFolderName));
    // When the files folder is a link, nothing is collected from it, so no file in the link's
    // target is deleted.
    if (!QFileInfo(files.path()).isSymLink()) {
        for (const QString& entry : files.entryList({QStringLiteral("*.partial")},
                                                    QDir::Files | QDir::Hidden | QDir::System))
            leftovers << files.filePath(entry);
    }
    for (const QString& path : leftovers)
        QFile::remove(path);

    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // lstat looks at the entry itself, so a link in place of the folder ends the work here, as
    // does a folder of another user. The leftovers have been deleted by then; just the access
    // rights stay as they were.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // 077 covers the bits of group and others: 0755 leaves 055, so the folder is set to 0700,
    // while 0700 leaves 0 and needs no call.
    if ((st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    const QStringList entries =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QByteArray path = QFile::encodeName(joined(folder, entry));
        // Links are left alone: their target may be anybody's file.
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            ::chmod(path.constData(), st.st_mode & 0700);
    }
}

QString wipeMarkerFor(const QString& databaseFile) {
    return QFileInfo(databaseFile).absoluteDir().filePath(kWipeMarkerName);
}

bool wipeInterrupted(const QString& databaseFile) {
    const QFileInfo mark(wipeMarkerFor(databaseFile));
    // exists() follows links and is false for a dangling one, so the second test makes such a mark
    // count too.
    return mark.exists() || mark.isSymLink();
}

QStringList knownSecretNames() {
    QStringList names{QStringLiteral("database-key"), QStringLiteral("mail-password"),
                      QStringLiteral("account-token"), QStringLiteral("paired-devices")};
    // Adds one name for each target, such as "accounting-sevdesk-token", which makes nine names in
    // all. A new target has to be added here for its token to be listed.
    for (const char* target : {"lexwareOffice", "sevdesk", "meinBuero", "lexwareDesktop", "other"})
        names << QStringLiteral("accounting-%1-token").arg(QLatin1String(target));
    return names;
}

} // namespace tervix
