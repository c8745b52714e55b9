/*
 * Checks the private folder for files that are opened for viewing: where it lies, who may enter it
 * and how it is emptied. The place comes from XDG_RUNTIME_DIR if that folder is fit for use,
 * otherwise from the user's cache. The tests set this variable for the whole process and put the
 * earlier value back at the end. The rest work on a temporary folder and make sure that links are
 * neither followed nor accepted in place of the folder.
 */
#include "core/view_folder.h"
#include "support/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervix {
namespace {

using namespace tervix::testing;

// Looks at the entry itself and not at a link's target. The struct starts zeroed, so a missing
// entry gives mode 0 and fails the comparisons below.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

TEST(ViewFolder, LiesInTheRuntimeFolderUnderTheExecutableName) {
    TemporaryFolder runtime;
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ProductInfo info;
    info.executableName = QStringLiteral("tervix");
    EXPECT_EQ(viewFolderFor(info), runtime.path() + QStringLiteral("/tervix-ansicht"));
    qputenv("XDG_RUNTIME_DIR", before);
}

TEST(ViewFolder, ARuntimeFolderThatIsNotTheUsersOwnIsNotUsed) {
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    ProductInfo info;
    info.executableName = QStringLiteral("tervix");
    // The expected answer for the refused folders. It depends on the cache location, not on the
    // runtime variable that the cases change.
    const QString fallback =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/tervix-ansicht");
    struct Case {
        const char* what;
        std::function<QString(const QString&)> make; // gives the value of XDG_RUNTIME_DIR
    };
    const Case cases[] = {
        {"open to everyone",
         [](const QString& dir) {
             ::chmod(QFile::encodeName(dir).constData(), 0777);
             return dir;
         }},
        {"a link",
         [](const QString& dir) {
             // The folder behind the link is a good one, so the link alone must be the reason for
             // the refusal.
             const QString link = dir + QStringLiteral("-link");
             QFile::link(dir, link);
             return link;
         }},
        {"another user's",
         [](const QString& dir) {
             // An id one above the user's own is surely someone else. Without the right to change
             // owners this returns an empty text and the loop passes over the case.
             if (::chown(QFile::encodeName(dir).constData(), ::geteuid() + 1, ::getegid()) != 0)
                 return QString(); // only root may give a folder away
             return dir;
         }},
        {"relative", [](const QString&) { return QStringLiteral("laufzeit"); }},
    };
    for (const Case& c : cases) {
        TemporaryFolder runtime;
        const QString value = c.make(runtime.path());
        if (value.isEmpty())
            continue;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));
        EXPECT_EQ(viewFolderFor(info), fallback) << c.what;
        // The link lies beside the temporary folder and not in it, so it is taken away here. In
        // the other cases there is nothing to remove and the call has no effect.
        QFile::remove(runtime.path() + QStringLiteral("-link"));
    }
    qputenv("XDG_RUNTIME_DIR", before);
}

TEST(ViewFolder, IsMadePrivateAndTightenedWhenTooOpen) {
    TemporaryFolder base;
    const QString folder = base.path() + QStringLiteral("/tervix-ansicht");
    // The folder does not exist yet, so this call creates it; the one further down meets an
    // existing folder.
    ensureViewFolder(folder);
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // 0755 lets others list and enter the folder. An existing folder must be brought back to 0700,
    // not just accepted.
    ensureViewFolder(folder);
    EXPECT_EQ(modeOf(folder), mode_t(0700));
}

TEST(ViewFolder, CleaningDeletesEntriesButNeverFollowsLinks) {
    TemporaryFolder base;
    const QString folder = base.path() + QStringLiteral("/tervix-ansicht");
    const QString outside = base.path() + QStringLiteral("/fremd");
    touch(outside + QStringLiteral("/wichtig.txt"));
    ensureViewFolder(folder);
    touch(folder + QStringLiteral("/zeichnung.pdf"));
    touch(folder + QStringLiteral("/.versteckt"));
    touch(folder + QStringLiteral("/unter/tief/a.png"));
    // Links to a folder, to a file and one deeper down: the links have to go, while what they
    // point to stays.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link-auf-ordner")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/wichtig.txt"),
                            folder + QStringLiteral("/link-auf-datei")));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/unter/link")));

    cleanViewFolder(folder);

    // Hidden is needed to notice ".versteckt" and System to notice broken links. Without
    // NoDotAndDotDot the entries "." and ".." would count and the folder would never be empty.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/wichtig.txt")));
}

TEST(ViewFolder, AMissingFolderIsNoErrorAndALinkIsRefused) {
    TemporaryFolder base;
    // Nothing to clean is a success, so a first start needs no special case.
    EXPECT_NO_THROW(cleanViewFolder(base.path() + QStringLiteral("/gibt-es-nicht")));

    const QString target = base.path() + QStringLiteral("/ziel");
    touch(target + QStringLiteral("/bleibt.txt"));
    const QString link = base.path() + QStringLiteral("/tervix-ansicht");
    ASSERT_TRUE(QFile::link(target, link));
    // Here the link stands in the place of the folder itself. Both calls must refuse it, and the
    // file behind it must still be there afterwards.
    EXPECT_THROW(cleanViewFolder(link), ViewFolderException);
    EXPECT_THROW(ensureViewFolder(link), ViewFolderException);
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/bleibt.txt")));

    const QString file = base.path() + QStringLiteral("/datei");
    touch(file);
    // A plain file under the folder's name is an error, unlike a name that does not exist.
    EXPECT_THROW(cleanViewFolder(file), ViewFolderException);
}

} // namespace
} // namespace tervix
