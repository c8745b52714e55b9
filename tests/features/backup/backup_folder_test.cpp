/*
 * Checks which files the program treats as its own when it prunes old backups, lists sealed files
 * and clears unfinished ones. Each folder test fills a temporary folder with real candidates and
 * with look-alikes such as foreign names, directories and symbolic links, then compares what was
 * reported with what is still there. Backups are told by the name pattern of the product and, for
 * pruning, ordered by the time in their names. For unfinished files the name is not enough: one
 * that a writer holds locked has to stay.
 */
#include "backup_test_support.h"
#include "core/product_info.h"
#include "core/uuid_v7.h"
#include "features/attachments/data/file_vault.h"
#include "features/backup/data/backup_archive.h"
#include "features/backup/data/backup_folder.h"

#include <QSet>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Day and second are padded to two digits, so sorting by name is sorting by time. backupName(5, 3)
// gives "tervix-sicherung-2026-03-05_071503.sicherung".
QString backupName(int day, int second) {
    return QStringLiteral("tervix-sicherung-2026-03-%1_0715%2.sicherung")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'));
}

QRegularExpression tervixPattern() {
    ProductInfo info;
    info.executableName = QStringLiteral("tervix");
    return backupFilePattern(info);
}

} // namespace

TEST(BackupFolder, PruningKeepsTheNewestThirtyAndTouchesNothingElse) {
    QTemporaryDir dir;
    QStringList names;
    // The days wrap after 28: i = 0 gives day 1, second 00, and i = 28 gives day 1, second 28. So
    // the 31 names differ but are not made in the order of their times.
    for (int i = 0; i < 31; ++i)
        names.append(backupName(1 + i % 28, i));
    // Each of these misses the pattern in its own way. The two of this product carry February
    // dates, so a looser pattern would prune them first.
    const QStringList strangers{
        QStringLiteral("andere-sicherung-2026-03-01_071500.sicherung"),
        QStringLiteral("tervix-sicherung-2026-02-01_071500.sicherung.partial"),
        QStringLiteral("tervix-sicherung-2026-02-01_071500 (Kopie).sicherung"),
        QStringLiteral("notizen.txt")};
    for (const QString& name : names + strangers)
        touch(dir.filePath(name), "x");
    // This directory and the link after it have matching names and the oldest dates, so pruning by
    // name alone would pick them before any real backup.
    QDir().mkpath(dir.filePath(QStringLiteral("tervix-sicherung-2026-01-01_000000.sicherung")));
    QFile::link(dir.filePath(names.first()),
                dir.filePath(QStringLiteral("tervix-sicherung-2026-01-02_000000.sicherung")));

    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // 31 files match and 30 may stay, so exactly the oldest goes. The last argument is the file
    // just written.
    const QStringList deleted =
        backup_folder::prune(dir.path(), tervixPattern(), 30, dir.filePath(sorted.last()));
    EXPECT_EQ(deleted, QStringList({dir.filePath(sorted.first())}));
    for (const QString& name : sorted.mid(1) + strangers)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("tervix-sicherung-2026-01-01_000000.sicherung")).isDir());
    // The link points to the file that was just pruned and now dangles. isSymLink() still finds
    // it, while exists() would follow it and say no.
    EXPECT_TRUE(
        QFileInfo(dir.filePath("tervix-sicherung-2026-01-02_000000.sicherung")).isSymLink());
}

TEST(BackupFolder, TheFileJustWrittenIsNeverPruned) {
    // A clock set back gives the new file the lowest name.
    QTemporaryDir dir;
    for (int i = 0; i < 31; ++i)
        touch(dir.filePath(backupName(10 + i % 15, i)), "x");
    const QString written = dir.filePath(backupName(1, 0));
    touch(written, "neu");
    const QStringList deleted = backup_folder::prune(dir.path(), tervixPattern(), 30, written);
    EXPECT_TRUE(QFileInfo::exists(written));
    // 32 files match. Beyond the newest 30 lie the new file and the oldest of the others; the new
    // one is spared, so one goes and 31 stay.
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 31);
}

TEST(BackupFolder, SealedFilesAreTheTopLevelEncFiles) {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("dateien"));
    // The folder has not been made yet, which means no files and not an error.
    EXPECT_EQ(backup_folder::sealedFiles(store), QStringList());
    touch(store + "/0190aaaa-0000-7000-8000-000000000001.enc", "a");
    // Left out in turn: a further ending after ".enc", an ending in capitals, a file in a
    // subfolder and a directory with the right ending.
    touch(store + "/0190aaaa-0000-7000-8000-000000000002.enc.partial", "b");
    touch(store + "/notiz.ENC", "c");
    touch(store + "/unter/0190aaaa-0000-7000-8000-000000000003.enc", "d");
    QDir().mkpath(store + "/ordner.enc");
    EXPECT_EQ(backup_folder::sealedFiles(store),
              QStringList({store + "/0190aaaa-0000-7000-8000-000000000001.enc"}));
}

TEST(BackupFolder, EveryIdTheVaultGivesIsTakenByARestore) {
    // A restore takes only "files/" entries named by lower-case hex and hyphens: an id of another
    // form would silently be left out of every restore.
    for (int i = 0; i < 500; ++i) {
        // The ids differ from call to call, so many are tried: a form that turns up only now and
        // then could slip past a single try.
        EXPECT_TRUE(BackupArchive::isSealedFileName(newBlobId() + QStringLiteral(".enc")));
        EXPECT_TRUE(BackupArchive::isSealedFileName(newUuidV7() + QStringLiteral(".enc")));
    }
}

TEST(BackupFolder, LeftoversGoUnlessAWriterHoldsThemOrTheyAreNotPlainFiles) {
    QTemporaryDir dir;
    const QString killed = QStringLiteral("tervix-sicherung-2026-03-04_071502.sicherung.partial");
    // The other form of leftover: a dot and six more characters after ".partial".
    const QString library =
        QStringLiteral("tervix-sicherung-2026-03-04_071502.sicherung.partial.q1w2e3");
    const QString running = QStringLiteral("tervix-sicherung-2026-03-05_071502.sicherung.partial");
    const QString folderLike =
        QStringLiteral("tervix-sicherung-2026-03-03_071502.sicherung.partial");
    const QString linkLike = QStringLiteral("tervix-sicherung-2026-03-02_071502.sicherung.partial");
    for (const QString& name : {killed, library, running})
        touch(dir.filePath(name), "Rest");
    // The link below points here. Cleaning up must neither remove the link nor follow it to this
    // file.
    touch(dir.filePath(QStringLiteral("eigenes/ziel")), "nicht anfassen");
    QDir().mkpath(dir.filePath(folderLike));
    QFile::link(dir.filePath(QStringLiteral("eigenes/ziel")), dir.filePath(linkLike));

    // A run of another process (or of this one) holds its partial file locked.
    const int writer = ::open(QFile::encodeName(dir.filePath(running)).constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    // removeLeftovers() runs in this same process and still has to be kept out, so the lock must
    // belong to the open file and not to the process.
    ASSERT_EQ(backup_folder::lockExclusive(writer), backup_folder::FileLock::held);

    const QStringList removed = backup_folder::removeLeftovers(dir.path(), tervixPattern());
    // Compared as sets, because the order in which files are removed does not matter.
    EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()),
              QSet<QString>({dir.filePath(killed), dir.filePath(library)}));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(running)));
    EXPECT_TRUE(QFileInfo(dir.filePath(folderLike)).isDir());
    EXPECT_TRUE(QFileInfo(dir.filePath(linkLike)).isSymLink());
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("eigenes/ziel"))), QByteArray("nicht anfassen"));

    ::close(writer); // the run ended without cleaning up
    // Closing the descriptor released the lock, so the same file now counts as a leftover.
    EXPECT_EQ(backup_folder::removeLeftovers(dir.path(), tervixPattern()),
              QStringList{dir.filePath(running)});
    // A folder that does not exist (a drive not connected) has nothing to remove.
    EXPECT_EQ(backup_folder::removeLeftovers(dir.filePath(QStringLiteral("usb")), tervixPattern()),
              QStringList());
}
