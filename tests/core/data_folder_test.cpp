/*
 * Exercises the data folder on real files in temporary directories: how its name is formed, how it
 * is created, how data moves in from folders of earlier product names, and how leftovers and
 * permissions are tidied. The move tests share the MoveTest fixture, which only prepares paths and
 * names; each test lays out its own files with touch, calls moveDataAfterRename and then looks at
 * both the old and the current place. In these tests the file daten.db decides whether a folder
 * counts as holding data.
 */
#include "core/data_folder.h"
#include "core/platform/host_context.h"
#include "support/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// Creates the parent folders first, because QFile::open does not. A failed ASSERT leaves only this
// helper, so the calling test goes on and fails at its own checks.
void touch(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing file and an empty one both give an empty array; tests that must tell them apart ask
// QFile::exists.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DataFolder, NamesFollowTheLookupRules) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Quenlor Tervix", "Quenlor Tervix"},
        {"A<b>c:d\"e/f\\g|h?i*j", "A_b_c_d_e_f_g_h_i_j"},
        {"Firma GmbH. . ", "Firma GmbH"},
        {"...", ""},
        {"  ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folderNameFor(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // 300 characters are cut to 255.
    EXPECT_EQ(folderNameFor(QString(300, QLatin1Char('a'))).size(), 255);
    // A tab is not replaced like the characters above; it makes the whole name empty.
    EXPECT_EQ(folderNameFor(QStringLiteral("a\tb")), QString());
}

TEST(DataFolder, IsCompanyThenProductAndIsCreated) {
    TemporaryFolder root;
    const HostIdentity identity{
        QStringLiteral("Quenlor"), QStringLiteral("Quenlor Tervix"), 0, 1, 16, 17};
    const QString folder = dataFolderIn(root.path(), identity);
    EXPECT_EQ(folder, root.path() + QStringLiteral("/Quenlor/Quenlor Tervix"));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // An empty company adds no folder level, so the product folder lies directly under the root.
    const HostIdentity noCompany{QString(), QStringLiteral("Tervix"), 0, 0, 0, 0};
    EXPECT_EQ(dataFolderIn(root.path(), noCompany), root.path() + QStringLiteral("/Tervix"));

    // A plain file now occupies the company folder's path, so no directory can be created below
    // it. This has to surface as an exception, as does an empty base path.
    touch(root.path() + QStringLiteral("/Blocked"));
    const HostIdentity blocked{QStringLiteral("Blocked"), QStringLiteral("X"), 0, 0, 0, 0};
    EXPECT_THROW(dataFolderIn(root.path(), blocked), DataFolderException);
    EXPECT_THROW(dataFolderIn(QString(), identity), DataFolderException);
}

// QStringList equality includes the order, so moving an entry fails this test just as adding or
// dropping one does.
TEST(DataFolder, KnownSecretNamesInWipeOrder) {
    EXPECT_EQ(knownSecretNames(),
              (QStringList{"database-key", "mail-password", "account-token", "paired-devices",
                           "accounting-lexwareOffice-token", "accounting-sevdesk-token",
                           "accounting-meinBuero-token", "accounting-lexwareDesktop-token",
                           "accounting-other-token"}));
}

// Each test gets a fresh root. The current folder is not created here, and previousNames pairs the
// product name with its publisher, in the order in which the earlier folders are tried.
class MoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        current = root.path() + QStringLiteral("/Quenlor/Quenlor Tervix");
        info.executableName = QStringLiteral("tervix");
        info.previousNames = {{QStringLiteral("Alt Eins"), QStringLiteral("Altfirma")},
                              {QStringLiteral("Alt Zwei"), QStringLiteral("Altfirma")}};
    }
    // Path below an earlier product's folder; rest starts with a slash, or is left out for the
    // folder itself.
    QString old(const QString& product, const QString& rest = {}) const {
        return root.path() + QStringLiteral("/Altfirma/") + product + rest;
    }

    TemporaryFolder root;
    QString current;
    ProductInfo info;
};

// "Alt Eins" comes first in the list but holds only a note, so "Alt Zwei" is the one that moves.
TEST_F(MoveTest, MovesTheFirstEarlierFolderThatHoldsADatabase) {
    touch(old(QStringLiteral("Alt Eins"), QStringLiteral("/notiz.txt"))); // no database: skipped
    touch(old(QStringLiteral("Alt Zwei"), QStringLiteral("/daten.db")), "db");
    touch(old(QStringLiteral("Alt Zwei"), QStringLiteral("/daten.db-wal")), "wal");
    touch(old(QStringLiteral("Alt Zwei"), QStringLiteral("/dateien/a.enc")), "a");
    touch(old(QStringLiteral("Alt Zwei"), QStringLiteral("/updates/neu.bin")), "neu");
    touch(current + QStringLiteral("/updates/alt.bin"), "alt"); // replaced by the old folder's

    moveDataAfterRename(info, current);

    EXPECT_EQ(contents(current + QStringLiteral("/daten.db")), "db");
    EXPECT_EQ(contents(current + QStringLiteral("/daten.db-wal")), "wal");
    EXPECT_EQ(contents(current + QStringLiteral("/dateien/a.enc")), "a");
    EXPECT_EQ(contents(current + QStringLiteral("/updates/neu.bin")), "neu");
    // The updates folder is replaced as a whole, not merged: alt.bin existed only in the current
    // one and is gone afterwards.
    EXPECT_FALSE(QFile::exists(current + QStringLiteral("/updates/alt.bin")));
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("Alt Zwei"))));
    // The publisher folder still holds the other product, so it stays.
    EXPECT_TRUE(QFile::exists(old(QStringLiteral("Alt Eins"), QStringLiteral("/notiz.txt"))));
}

// Here "Alt Eins" is the publisher's only product, so moving it leaves the publisher folder empty
// and that goes too.
TEST_F(MoveTest, RemovesTheEmptiedPublisherFolder) {
    touch(old(QStringLiteral("Alt Eins"), QStringLiteral("/daten.db")));
    moveDataAfterRename(info, current);
    EXPECT_TRUE(QFile::exists(current + QStringLiteral("/daten.db")));
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/Altfirma")));
}

// A database in the current folder stops the move, and the two files keep their different
// contents.
TEST_F(MoveTest, NeverOverwritesACurrentDatabase) {
    touch(current + QStringLiteral("/daten.db"), "neu");
    touch(old(QStringLiteral("Alt Eins"), QStringLiteral("/daten.db")), "alt");
    moveDataAfterRename(info, current);
    EXPECT_EQ(contents(current + QStringLiteral("/daten.db")), "neu");
    EXPECT_EQ(contents(old(QStringLiteral("Alt Eins"), QStringLiteral("/daten.db"))), "alt");
}

TEST_F(MoveTest, AnInterruptedMoveIsTriedAgainBecauseTheDatabaseGoesLast) {
    touch(old(QStringLiteral("Alt Eins"), QStringLiteral("/daten.db")), "db");
    touch(old(QStringLiteral("Alt Eins"), QStringLiteral("/dateien/a.enc")), "a");
    touch(old(QStringLiteral("Alt Eins"), QStringLiteral("/zz-gesperrt")), "z");

    const auto failOn = [](const QString& name) {
        return [name](const QString& from, const QString& to) {
            return !from.endsWith(name) && QDir().rename(from, to);
        };
    };
    EXPECT_THROW(moveDataAfterRename(info, current, failOn(QStringLiteral("zz-gesperrt"))),
                 DataFolderException);
    // Entries before the failure arrived; the database stayed behind with the rest.
    EXPECT_TRUE(QFile::exists(current + QStringLiteral("/dateien/a.enc")));
    // This state makes the retry possible: with no database in the current folder and one still in
    // the old folder, the next call takes the old folder up again. Had the database gone first,
    // the current folder would look complete and the remaining entries would be left behind.
    EXPECT_FALSE(QFile::exists(current + QStringLiteral("/daten.db")));
    EXPECT_TRUE(QFile::exists(old(QStringLiteral("Alt Eins"), QStringLiteral("/daten.db"))));

    moveDataAfterRename(info, current); // the next start
    EXPECT_EQ(contents(current + QStringLiteral("/daten.db")), "db");
    EXPECT_EQ(contents(current + QStringLiteral("/zz-gesperrt")), "z");
    EXPECT_FALSE(QFileInfo::exists(old(QStringLiteral("Alt Eins"))));
}

// An earlier name equal to the current one makes source and target the same path. Neither that
// entry nor an empty list may throw or touch the file already there.
TEST_F(MoveTest, SkipsTheCurrentFolderItselfAndEmptyLists) {
    info.previousNames = {{QStringLiteral("Quenlor Tervix"), QStringLiteral("Quenlor")}};
    touch(current + QStringLiteral("/dateien/a.enc"));
    EXPECT_NO_THROW(moveDataAfterRename(info, current));
    info.previousNames.clear();
    EXPECT_NO_THROW(moveDataAfterRename(info, current));
    EXPECT_TRUE(QFile::exists(current + QStringLiteral("/dateien/a.enc")));
}

// The two lists differ in small details: "einstellungen.json.Ab12Cd" has a six-character suffix
// and is removed, while the ten characters of "lang-genug" mark a file to keep. Likewise an
// ".enc.partial" file goes and the finished ".enc" beside it stays.
TEST(DataFolder, TidyingRemovesLeftoversAndMakesEverythingPrivate) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Quenlor Tervix"));
    const QStringList leftovers{
        QStringLiteral("daten.db.partial"), QStringLiteral("einstellungen.json.Ab12Cd"),
        QStringLiteral("einstellungen.json.defekt-20250101-101010"),
        QStringLiteral("dateien/0190a1b2-0000-7000-8000-000000000001.enc.partial")};
    const QStringList kept{QStringLiteral("daten.db"), QStringLiteral("einstellungen.json"),
                           QStringLiteral("notiz.txt"),
                           QStringLiteral("einstellungen.json.lang-genug"),
                           QStringLiteral("dateien/0190a1b2-0000-7000-8000-000000000001.enc")};
    for (const QString& name : leftovers + kept)
        touch(folder + QLatin1Char('/') + name);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(folder + QStringLiteral("/daten.db")).constData(), 0644);

    // The folder and the database were opened up to 0755 and 0644 just before, so the modes
    // checked below can only come from this call.
    tidyDataFolder(folder);

    for (const QString& name : leftovers)
        EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // st_mode also carries the file type; the mask leaves the permission bits. The folder keeps
    // the execute bit because its owner could not enter it otherwise, whereas files get 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"daten.db", "einstellungen.json", "notiz.txt"}) {
        ASSERT_EQ(
            ::stat(QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name)).constData(),
                   &st),
            0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// dataFolderIn alone must give a new folder mode 0700, without waiting for tidyDataFolder.
TEST(DataFolder, IsMadePrivate) {
    QTemporaryDir root;
    const QString folder =
        dataFolderIn(root.path(), HostIdentity{QStringLiteral("Quenlor"),
                                               QStringLiteral("Quenlor Tervix"), 0, 1, 0, 0});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
} // namespace tervix
