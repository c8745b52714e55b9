#include "features/recognition/recognition_fixture.h"
#include "features/recognition/recognition_providers.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::settle;
using testing::waitUntil;
using RecognitionWatcherTest = RecognitionFixture;

TEST_F(RecognitionWatcherTest, RunsWhenSwitchedOnAndAfterEachNewFetch) {
    auto recognition = controller(url);
    std::optional<QDateTime> lastFetch;
    RecognitionWatcher watcher(recognition, [&] { return lastFetch; });

    // On: one run at once.
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 1; }));
    mails->finishRun(0);
    ASSERT_TRUE(waitUntil([&] { return !recognition->status()->running; }));

    // A status change without a new fetch time starts nothing; a new time does.
    watcher.fetchStatusChanged();
    lastFetch = QDateTime(QDate(2025, 3, 7), QTime(9, 0));
    watcher.fetchStatusChanged();
    watcher.fetchStatusChanged();
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 2; }));
    mails->finishRun(1);
    settle();
    EXPECT_EQ(mails->runs.size(), 2);

    // Switched off, fetches start nothing; switched on again, a run starts at once.
    await(recognition->setSwitchedOff(true));
    lastFetch = lastFetch->addSecs(120);
    watcher.fetchStatusChanged();
    settle();
    EXPECT_EQ(mails->runs.size(), 2);
    await(recognition->setSwitchedOff(false));
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 3; }));
    // The switch and the watcher both ask for a run: the second comes after the first.
    mails->finishRun(2);
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 4; }));
    mails->finishRun(3);
    ASSERT_TRUE(waitUntil([&] { return !recognition->status()->running; }));
    // The fetch seen while off is covered by those runs.
    watcher.fetchStatusChanged();
    settle();
    EXPECT_EQ(mails->runs.size(), 4);
}

TEST_F(RecognitionWatcherTest, WithoutAServiceNothingRuns) {
    auto recognition = controller(std::nullopt);
    std::optional<QDateTime> lastFetch = QDateTime(QDate(2025, 3, 7), QTime(9, 0));
    RecognitionWatcher watcher(recognition, [&] { return lastFetch; });
    lastFetch = lastFetch->addSecs(60);
    watcher.fetchStatusChanged();
    settle();
    EXPECT_TRUE(mails->runs.isEmpty());
}

} // namespace
} // namespace tervix
