/*
 * Checks that emptying the view folder removes what lies inside it and nothing that links in it
 * point to. Each test builds its own tree in a temporary base folder, calls
 * FileVault::cleanViewFolder or ensureViewFolder, and then looks at the disk. Data outside the
 * view folder serves as the witness: it must still be there with its bytes unchanged.
 */
#include "core/product_info.h"
#include "core/view_folder.h"
#include "features/attachments/data/file_vault.h"
#include "support/temporary_folder.h"
#include "vault_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tervix;
using namespace tervix::testing;

TEST(ViewFolder, CleaningEmptiesEverythingButFollowsNoLink) {
    TemporaryFolder base;
    const QString folder = base.filePath(QStringLiteral("tervix-ansicht"));
    const QString outside = base.filePath(QStringLiteral("draussen"));
    QDir().mkpath(outside + QStringLiteral("/tief"));
    writeFile(outside + QStringLiteral("/wichtig.txt"), "bleibt");
    ensureViewFolder(folder);
    QDir().mkpath(folder + QStringLiteral("/id1/unter"));
    writeFile(folder + QStringLiteral("/id1/unter/a.pdf"), "x");
    writeFile(folder + QStringLiteral("/lose.txt"), "x");
    // One link leads to a folder from the top level, the other to a file from inside a subfolder,
    // so both kinds are met at different depths.
    QFile::link(outside, folder + QStringLiteral("/link-ordner"));
    QFile::link(outside + QStringLiteral("/wichtig.txt"), folder + QStringLiteral("/id1/link"));

    await(FileVault::cleanViewFolder(folder));

    EXPECT_TRUE(QDir(folder).exists());
    // Hidden and System widen the listing to dot files and dangling links, which a plain listing
    // would leave out and so pass as empty.
    EXPECT_TRUE(
        QDir(folder)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
            .isEmpty());
    EXPECT_EQ(readFile(outside + QStringLiteral("/wichtig.txt")), QByteArray("bleibt"));
    EXPECT_TRUE(QDir(outside + QStringLiteral("/tief")).exists());
}

TEST(ViewFolder, CleaningAMissingFolderDoesNothing) {
    TemporaryFolder base;
    EXPECT_NO_THROW(await(FileVault::cleanViewFolder(base.filePath(QStringLiteral("fehlt")))));
}

TEST(ViewFolder, AViewFolderThatIsALinkIsNeitherEmptiedNorWritten) {
    TemporaryFolder base;
    const QString target = base.filePath(QStringLiteral("fremd"));
    QDir().mkpath(target);
    writeFile(target + QStringLiteral("/daten.txt"), "bleibt");
    const QString folder = base.filePath(QStringLiteral("tervix-ansicht"));
    QFile::link(target, folder);

    // The link itself is refused by both calls, although its target is an ordinary folder that
    // could be listed and written.
    EXPECT_THROW(await(FileVault::cleanViewFolder(folder)), ViewFolderException);
    EXPECT_THROW(ensureViewFolder(folder), ViewFolderException);
    EXPECT_EQ(readFile(target + QStringLiteral("/daten.txt")), QByteArray("bleibt"));
}
