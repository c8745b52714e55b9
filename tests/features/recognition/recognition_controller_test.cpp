/*
 * Checks when the controller starts runs over the mails, what its status shows meanwhile, and
 * where its token comes from. The fixture replaces the mail side: a run is recorded in mails->runs
 * and stays open until the test calls finishRun, with or without an error. That lets a test look
 * at the state in the middle of a run. Runs start through the event loop, so a test waits for the
 * run to appear before it finishes it; finishing an index that is not there yet would not work.
 */
#include "features/recognition/recognition_fixture.h"

#include <gtest/gtest.h>

namespace tervix {
namespace {

using testing::await;
using testing::waitUntil;
using RecognitionControllerTest = RecognitionFixture;

TEST_F(RecognitionControllerTest, TheStatusFollowsTheConfigurationAndTheSwitch) {
    // The values are, in order: a service is configured, switched off, running, and the last
    // error.
    EXPECT_EQ(*controller(url)->status(), (RecognitionStatus{true, false, false, std::nullopt}));
    EXPECT_EQ(*controller(std::nullopt)->status(),
              (RecognitionStatus{false, false, false, std::nullopt}));
    // The switch lives in the database, so a controller created afterwards finds it there and
    // starts out switched off.
    await(db->setMeta(QStringLiteral("recognition_off"), QStringLiteral("1")));
    EXPECT_EQ(*controller(url)->status(), (RecognitionStatus{true, true, false, std::nullopt}));

    // Neither without a service nor switched off does a run start.
    await(controller(url)->analyze());
    await(controller(std::nullopt)->analyze());
    // Awaiting both calls returned although nobody finished a run, so they ended at once without
    // starting one.
    EXPECT_TRUE(mails->runs.isEmpty());
}

TEST_F(RecognitionControllerTest, CallsDuringARunCollapseIntoOneMoreRun) {
    auto recognition = controller(url);
    QFuture<void> first = recognition->analyze();
    // The run must be open before the further calls are made; otherwise they would not meet a
    // running one.
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 1; }));
    EXPECT_TRUE(recognition->status()->running);
    // These calls return while the first run is still open. They only note that one more run is
    // wanted, so three calls give 2 runs in total and not 4.
    for (int i = 0; i < 3; ++i)
        await(recognition->analyze());
    EXPECT_EQ(mails->runs.size(), 1);

    mails->finishRun(0);
    // The further run begins only after the first has ended; two never go side by side. It picks
    // up what arrived during the first.
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 2; }));
    EXPECT_FALSE(first.isFinished()); // the first call waits for the further run too
    mails->finishRun(1);
    await(first);
    EXPECT_EQ(mails->runs.size(), 2);
    EXPECT_FALSE(recognition->status()->running);
}

TEST_F(RecognitionControllerTest, AFailedRunLeavesItsMessageUntilARunSucceeds) {
    auto recognition = controller(url);
    // The cases build on each other with one controller: the second begins with the message of the
    // first, and the last clears that of the second. A RecognitionException shows its own message,
    // any other exception gets the German prefix before its text.
    const struct Case {
        std::exception_ptr failure;
        std::optional<QString> error;
    } cases[] = {
        {std::make_exception_ptr(RecognitionException(QStringLiteral("Zu viele Mails."), true)),
         QStringLiteral("Zu viele Mails.")},
        {std::make_exception_ptr(std::runtime_error("Datenbank weg")),
         QStringLiteral("Die Auftragserkennung ist fehlgeschlagen: Datenbank weg")},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Taken before the run starts, to compare with the status during the run.
        const QString before = recognition->status()->error.value_or(QString());
        QFuture<void> run = recognition->analyze();
        ASSERT_TRUE(waitUntil([&] { return recognition->status()->running; }));
        // The last error stays visible while the next run goes.
        EXPECT_EQ(recognition->status()->error.value_or(QString()), before);
        // The newest run is the open one, as each round finishes its own.
        mails->finishRun(mails->runs.size() - 1, c.failure);
        await(run);
        EXPECT_EQ(recognition->status()->error, c.error);
        EXPECT_FALSE(recognition->status()->running);
    }
}

TEST_F(RecognitionControllerTest, SwitchedOffDuringARunTheRunsResultChangesNothing) {
    auto recognition = controller(url);
    QFuture<void> run = recognition->analyze();
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 1; }));
    // Switching off completes without waiting for the open run, which goes on until it is finished
    // below.
    await(recognition->setSwitchedOff(true));
    EXPECT_EQ(await(db->getMeta(QStringLiteral("recognition_off"))), QStringLiteral("1"));
    EXPECT_TRUE(recognition->status()->switchedOff);
    // Still running: a second run cannot start beside it.
    EXPECT_TRUE(recognition->status()->running);

    // The run fails on purpose: its message "x" would show up in the status if the result still
    // counted after switching off.
    mails->finishRun(0, std::make_exception_ptr(RecognitionException(QStringLiteral("x"), true)));
    await(run);
    EXPECT_EQ(*recognition->status(), (RecognitionStatus{true, true, false, std::nullopt}));

    // Switched on again, a run starts by itself.
    await(recognition->setSwitchedOff(false));
    // Switching on removes the entry instead of storing another value, so a missing entry means
    // switched on.
    EXPECT_FALSE(await(db->getMeta(QStringLiteral("recognition_off"))).has_value());
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 2; }));
    // Closes the run that switching on has started, so that none is left open at the end of the
    // test.
    mails->finishRun(1);
}

TEST_F(RecognitionControllerTest, AnInstallationGetsOneTokenKeptInTheCredentialStore) {
    auto recognition = controller(url);
    // Two runs in a row with one controller: the first has to create the token, the second has to
    // find it again.
    for (qsizetype i = 0; i < 2; ++i) {
        QFuture<void> run = recognition->analyze();
        ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == i + 1; }));
        mails->finishRun(i);
        await(run);
    }
    ASSERT_EQ(tokens.size(), 2);
    // A lower bound on the length only; the token itself is generated and cannot be compared with
    // a fixed value.
    EXPECT_GE(tokens[0].size(), 40);
    EXPECT_EQ(tokens[1], tokens[0]);
    // The store holds the same token as UTF-8 bytes under this key, so a later start would find
    // it.
    EXPECT_EQ(secrets->values.value(QStringLiteral("account-token")), tokens[0].toUtf8());

    // A stored token is used as it is; a store that cannot be read ends the run with its error.
    secrets->values.insert(QStringLiteral("account-token"), QByteArray("ausgegeben-4711"));
    QFuture<void> run = recognition->analyze();
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 3; }));
    mails->finishRun(2);
    await(run);
    EXPECT_EQ(tokens.last(), QStringLiteral("ausgegeben-4711"));

    secrets->failing = true;
    // No finishRun is needed here, because the failure to read the token ends the call before a
    // run over the mails begins. The count therefore stays at 3.
    await(recognition->analyze());
    EXPECT_EQ(mails->runs.size(), 3);
    ASSERT_TRUE(recognition->status()->error.has_value());
    EXPECT_TRUE(recognition->status()->error->startsWith(
        QStringLiteral("Die Auftragserkennung ist fehlgeschlagen: ")));
    // The message is shown to the user, so the token must not appear in it.
    EXPECT_FALSE(recognition->status()->error->contains(QStringLiteral("ausgegeben-4711")));
}

TEST_F(RecognitionControllerTest, AnalysingAgainResetsTheMailAndRuns) {
    auto recognition = controller(url);
    QFuture<void> again = recognition->analyzeAgain(QStringLiteral("mail-1"));
    ASSERT_TRUE(waitUntil([&] { return mails->runs.size() == 1; }));
    // The mail is already reset when the run appears, so this run can take it up again.
    EXPECT_EQ(mails->again, QStringList{QStringLiteral("mail-1")});
    mails->finishRun(0);
    await(again);
}

} // namespace
} // namespace tervix
