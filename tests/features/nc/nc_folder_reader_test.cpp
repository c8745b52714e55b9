/*
 * Runs the listing and hashing of NC files against a real temporary folder that holds links, a
 * pipe, sparse files and locked subfolders. A listing maps each key, the path relative to the
 * folder, to an entry with path, size and time, and hashNcFile later takes such an entry and gives
 * nothing when the file on disk no longer fits it. Files that do not qualify are left out
 * silently, but a folder that cannot be read ends the whole listing with an error, so a caller
 * does not mistake a partial list for a complete one.
 */
#include "features/attachments/data/sealed_file.h"
#include "features/nc/data/nc_file_error.h"
#include "features/nc/data/nc_folder_reader.h"
#include "features/nc/domain/nc_files.h"
#include "features/nc/domain/nc_program.h"
#include "nc_test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tervix;
using namespace tervix::testing;

namespace {

// Each test gets its own temporary directory with two siblings: the NC folder and a folder outside
// it that serves as a target for links. Both go away with the directory when the fixture is
// destroyed.
class NcFolderReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.filePath(QStringLiteral("nc"));
        outside = dir.filePath(QStringLiteral("draussen"));
        QDir().mkpath(folder);
        QDir().mkpath(outside);
    }
    QString in(const QString& key) const { return folder + QLatin1Char('/') + key; }
    // A QHash has no fixed order, so the keys are sorted before they are compared.
    QStringList keys() const {
        QStringList result = listNcProgramFiles(folder).keys();
        result.sort();
        return result;
    }

    QTemporaryDir dir;
    QString folder;
    QString outside;
};

} // namespace

TEST_F(NcFolderReaderTest, ListsProgramFilesOfAllSubfoldersWithSizeAndTime) {
    touch(in(QStringLiteral("a.nc")), "G0 X1");
    touch(in(QStringLiteral("sub/O1234")), "");
    touch(in(QStringLiteral("sub/deep/x.MPF")), "abc");
    touch(in(QStringLiteral("sub/notiz.txt")), "nein");
    touch(in(QStringLiteral("Ärger/ü.nc")), "u");
    // The time is set after the content, because writing the file would change it again.
    setModified(in(QStringLiteral("a.nc")), 1'700'000'000'123);

    // The sort goes by character code: the capital O of sub/O1234 comes before the d of sub/deep,
    // and Ä comes after all ASCII letters.
    EXPECT_EQ(keys(),
              QStringList({QStringLiteral("a.nc"), QStringLiteral("sub/O1234"),
                           QStringLiteral("sub/deep/x.MPF"), QStringLiteral("Ärger/ü.nc")}));
    const QHash<QString, NcFoundFile> found = listNcProgramFiles(folder);
    const NcFoundFile a = found.value(QStringLiteral("a.nc"));
    EXPECT_EQ(a.path, in(QStringLiteral("a.nc")));
    EXPECT_EQ(a.size, 5);
    EXPECT_EQ(a.modifiedMs, 1'700'000'000'123);
    EXPECT_EQ(found.value(QStringLiteral("sub/O1234")).size, 0);
}

TEST_F(NcFolderReaderTest, ModificationTimeIsFlooredToMilliseconds) {
    const QString path = in(QStringLiteral("a.nc"));
    touch(path, "x");
    // The two entries are access time and modification time. Rounding 999'999'999 ns to the
    // nearest millisecond would give 1'700'000'001'000 instead of the expected 1'700'000'000'999.
    struct timespec times[2] = {{1'700'000'000, 999'999'999}, {1'700'000'000, 999'999'999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(listNcProgramFiles(folder).value(QStringLiteral("a.nc")).modifiedMs,
              1'700'000'000'999);
}

TEST_F(NcFolderReaderTest, FollowsNoLinks) {
    touch(outside + QStringLiteral("/geheim.nc"), "outside");
    touch(in(QStringLiteral("echt.nc")), "inside");
    ASSERT_TRUE(QFile::link(outside, in(QStringLiteral("verweis"))));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/geheim.nc"), in(QStringLiteral("link.nc"))));
    // This link points back to the folder that contains it, so a reader that followed it would
    // find the same files again under ever longer paths.
    ASSERT_TRUE(QFile::link(folder, in(QStringLiteral("schleife"))));

    EXPECT_EQ(keys(), QStringList({QStringLiteral("echt.nc")}));
    // The tree holds absolute paths and counts the folder itself, so one entry remains when both
    // linked folders are skipped.
    const NcFolderTree tree = listNcFolderTree(folder);
    EXPECT_EQ(tree.folders, QStringList({folder}));
    EXPECT_EQ(tree.files, QStringList({in(QStringLiteral("echt.nc"))}));
}

TEST_F(NcFolderReaderTest, FilesAboveTheSizeLimitAreAbsent) {
    // Sparse files: the size is what counts, not the blocks on disk.
    for (const auto& [name, size] :
         {std::pair{"genau.nc", ncMaxFileSize}, std::pair{"zu_gross.nc", ncMaxFileSize + 1}}) {
        QFile file(in(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }
    // The limit is inclusive: a file of exactly ncMaxFileSize is listed, and one byte more drops
    // it without an error.
    EXPECT_EQ(keys(), QStringList({QStringLiteral("genau.nc")}));
}

TEST_F(NcFolderReaderTest, MissingFolderAndUnreadableSubfolder) {
    try {
        listNcProgramFiles(dir.filePath(QStringLiteral("fehlt")));
        FAIL() << "expected NcException";
    } catch (const NcException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Der NC-Ordner „%1“ ist nicht erreichbar.")
                                       .arg(dir.filePath(QStringLiteral("fehlt"))));
    }

    // A subfolder this user may not read ends the listing with a German error. The test runs as
    // an unprivileged file-system user when started as root (setfsuid acts on this thread only).
    touch(in(QStringLiteral("gesperrt/a.nc")), "x");
    const QByteArray locked = QFile::encodeName(in(QStringLiteral("gesperrt")));
    // Permission bits do not stop root, so the mode depends on who runs the test: 0700 keeps out
    // the other user that root switches to, while 0000 locks out an ordinary owner. The folders
    // above are opened to 0755 because QTemporaryDir creates its directory for the owner only, and
    // the listing would otherwise fail before it reached the locked one.
    const bool root = ::geteuid() == 0;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(locked.constData(), root ? 0700 : 0000);
    if (root)
        ::setfsuid(65534);
    // Stays empty when nothing is thrown, so a listing that wrongly succeeds fails the comparison
    // at the end.
    QString message;
    try {
        listNcProgramFiles(folder);
    } catch (const NcFileError& error) {
        message = error.message();
    }
    // Root's identity has to be back before the chmod, which the other user may not do on a folder
    // owned by root.
    if (root)
        ::setfsuid(0);
    ::chmod(locked.constData(), 0700);
    EXPECT_EQ(message, QStringLiteral("„%1“ lässt sich nicht lesen: keine Berechtigung")
                           .arg(in(QStringLiteral("gesperrt"))));
}

// A tree of many folders is read by several threads at once: every file once, and a folder deep
// down that cannot be read still ends the listing with its error.
TEST_F(NcFolderReaderTest, ManyFoldersAreListedCompletelyAndAnUnreadableOneStillEndsIt) {
    QStringList expected = {QStringLiteral("O1")};
    touch(in(QStringLiteral("O1")), "x");
    // 90 times 3 gives 270 files, and a * 3 + b numbers them from 0 to 269 without a repeat:
    // m45/k1 holds O136.nc.
    for (int a = 0; a < 90; ++a) {
        for (int b = 0; b < 3; ++b) {
            const QString key = QStringLiteral("m%1/k%2/O%3.nc").arg(a).arg(b).arg(a * 3 + b);
            touch(in(key), "G0");
            expected.append(key);
        }
    }
    // The loop appends m2 before m10, but as text m10 sorts before m2, so the expected list needs
    // the same sort as keys().
    expected.sort();
    EXPECT_EQ(keys(), expected);

    // Locked for everybody but its owner; as root, the whole process acts as another user
    // meanwhile (seteuid reaches every thread, unlike setfsuid).
    touch(in(QStringLiteral("m45/k1/gesperrt/a.nc")), "x");
    const QByteArray locked = QFile::encodeName(in(QStringLiteral("m45/k1/gesperrt")));
    const bool root = ::geteuid() == 0;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(locked.constData(), root ? 0700 : 0000);
    if (root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    QString message;
    try {
        listNcProgramFiles(folder);
    } catch (const NcFileError& error) {
        message = error.message();
    }
    if (root) {
        // The switch back works because seteuid left the real user id at root.
        ASSERT_EQ(::seteuid(0), 0);
    }
    ::chmod(locked.constData(), 0700);
    EXPECT_EQ(message, QStringLiteral("„%1“ lässt sich nicht lesen: keine Berechtigung")
                           .arg(in(QStringLiteral("m45/k1/gesperrt"))));
}

TEST_F(NcFolderReaderTest, HashesStreamingAndRefusesFilesThatChanged) {
    QByteArray content;
    for (int i = 0; i < 40000; ++i)
        content.append(char('A' + i % 26));
    // A lone 0xE4 before an ASCII letter is not valid UTF-8. The head can only show ä here, and
    // have 2048 characters for 2048 bytes, if each byte is read as one Latin-1 character.
    content[10] = char(0xE4); // Latin-1 "ä"
    touch(in(QStringLiteral("a.nc")), content);
    NcFoundFile file = listNcProgramFiles(folder).value(QStringLiteral("a.nc"));

    const std::optional<NcFileHash> hash = hashNcFile(folder, file);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->hash, Sha256::hex(content));
    EXPECT_EQ(hash->head.size(), 2048);
    EXPECT_EQ(hash->head, QString::fromLatin1(content.left(2048)));
    EXPECT_EQ(hash->head.at(10), QChar(0xE4));

    // Another size or time than listed: changed since, left out for now.
    NcFoundFile other = file;
    other.size += 1;
    EXPECT_FALSE(hashNcFile(folder, other));
    // Starts again from the listed entry, so that only the time differs in the next check.
    other = file;
    other.modifiedMs += 1;
    EXPECT_FALSE(hashNcFile(folder, other));

    // Empty file: hash of nothing, empty head.
    touch(in(QStringLiteral("leer.nc")), "");
    const std::optional<NcFileHash> empty =
        hashNcFile(folder, listNcProgramFiles(folder).value(QStringLiteral("leer.nc")));
    // An empty file is a valid result and must not be confused with the empty optional that stands
    // for a changed file.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->hash, Sha256::hex(QByteArray()));
    EXPECT_TRUE(empty->head.isEmpty());
}

TEST_F(NcFolderReaderTest, HashingNeverLeavesTheFolderOrBlocks) {
    touch(in(QStringLiteral("sub/a.nc")), "inside");
    // This entry is taken while sub is still a real folder and is used for both checks below, as
    // if the disk had changed between listing and hashing.
    const NcFoundFile file = listNcProgramFiles(folder).value(QStringLiteral("sub/a.nc"));
    // The subfolder is replaced by a link to a folder outside holding a file of the same name.
    touch(outside + QStringLiteral("/a.nc"), "inside");
    ASSERT_TRUE(QDir(in(QStringLiteral("sub"))).removeRecursively());
    ASSERT_TRUE(QFile::link(outside, in(QStringLiteral("sub"))));
    EXPECT_FALSE(hashNcFile(folder, file));

    // A pipe in place of a file is not read (which would wait forever).
    ASSERT_TRUE(QFile::remove(in(QStringLiteral("sub"))));
    QDir().mkpath(in(QStringLiteral("sub")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(in(QStringLiteral("sub/a.nc"))).constData(), 0600), 0);
    EXPECT_FALSE(hashNcFile(folder, file));
    // The pipe bears a program's name, yet the listing leaves it out because it is not a regular
    // file.
    EXPECT_TRUE(listNcProgramFiles(folder).isEmpty());
}
