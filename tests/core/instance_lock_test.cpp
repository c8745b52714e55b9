/*
 * Checks that a data folder has one lock holder at a time and that a later start can wake that
 * holder. The lock lives as long as the object acquire returns; a null result means someone else
 * holds it, while a lock file that can't be used throws. Each test works in temporary folders of
 * its own.
 */
#include "core/instance_lock.h"
#include "support/event_loop_wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tervix {
namespace {

TEST(InstanceLock, OneHolderPerDataFolderAndFreeAgainWhenReleased) {
    QTemporaryDir folder;
    std::unique_ptr<InstanceLock> first = InstanceLock::acquire(folder.path());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(InstanceLock::acquire(folder.path()), nullptr);

    QTemporaryDir other;
    // The lock belongs to the folder: a second folder is free while the first is held.
    EXPECT_NE(InstanceLock::acquire(other.path()), nullptr);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(InstanceLock::lockFilePath(folder.path())).constData(), &st),
              0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    first.reset();
    EXPECT_NE(InstanceLock::acquire(folder.path()), nullptr);
}

TEST(InstanceLock, ALinkInPlaceOfTheLockFileIsRefused) {
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("fremd"));
    // The link's target doesn't exist, so opening through the link with creation would make it.
    // The last check shows that nothing was created there.
    ASSERT_TRUE(QFile::link(target, InstanceLock::lockFilePath(folder.path())));
    EXPECT_THROW(InstanceLock::acquire(folder.path()), std::runtime_error);
    EXPECT_FALSE(QFile::exists(target));
}

TEST(InstanceLock, ALaterStartWakesTheHolder) {
    QTemporaryDir folder;
    std::unique_ptr<InstanceLock> lock = InstanceLock::acquire(folder.path());
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(InstanceLock::wakeRunning(folder.path())); // nobody listens yet

    // A socket file left by a holder that died is no obstacle.
    QFile stale(InstanceLock::wakeSocketPath(folder.path()));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    QObject context;
    int woken = 0;
    lock->listenForWake(&context, [&woken] { ++woken; });
    EXPECT_TRUE(InstanceLock::wakeRunning(folder.path()));
    // The call may arrive only once the event loop runs, hence the wait.
    EXPECT_TRUE(testing::waitUntil([&] { return woken == 1; }));
}

} // namespace
} // namespace tervix
