#include "core/object_continuation.h"
#include "support/event_loop_wait.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace tervix {
namespace {

using testing::await;

// Finishes the promise on a thread of its own, the way a worker finishes a query.
template <typename T> void finishOnWorker(QPromise<T>& promise) {
    std::thread([&] { promise.finish(); }).join();
}
void finishOnWorker(QPromise<int>& promise, int value) {
    std::thread([&] {
        promise.addResult(value);
        promise.finish();
    }).join();
}

TEST(ObjectContinuation, RunsOnTheUiThreadWithTheValueWhileItsObjectLives) {
    QObject object;
    QPromise<int> promise;
    promise.start();
    QThread* ranOn = nullptr;
    QFuture<int> doubled = promise.future().then(uiThread(), whileAlive(&object, [&](int n) {
                                                     ranOn = QThread::currentThread();
                                                     return 2 * n;
                                                 }));
    QFuture<QString> described = doubled.then(uiThread(), whileAlive(&object, [](QFuture<int> f) {
                                                  return QString::number(f.result());
                                              }));
    finishOnWorker(promise, 21);
    EXPECT_EQ(await(described), QStringLiteral("42"));
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(ObjectContinuation, AFailureReachesTheFailureHandlerOfALivingObject) {
    QObject object;
    QPromise<void> promise;
    promise.start();
    QString seen;
    QFuture<void> handled =
        promise.future()
            .then(uiThread(), whileAlive(&object, [] { ADD_FAILURE() << "ran after a failure"; }))
            .onFailed(uiThread(), whileAlive(&object, [&](const std::runtime_error& e) {
                          seen = QString::fromUtf8(e.what());
                      }));
    promise.setException(std::make_exception_ptr(std::runtime_error("Festplatte voll")));
    finishOnWorker(promise);
    await(handled);
    EXPECT_EQ(seen, QStringLiteral("Festplatte voll"));
}

TEST(ObjectContinuation, AContinuationOfADeletedObjectDoesNotRunAndWhatFollowsIsSkipped) {
    auto object = std::make_unique<QObject>();
    QPromise<int> promise;
    promise.start();
    bool ran = false;
    bool followed = false;
    QFuture<int> mine = promise.future().then(uiThread(), whileAlive(object.get(), [&](int n) {
                                                  ran = true;
                                                  return n;
                                              }));
    QFuture<void> after = mine.then([&](int) { followed = true; });
    object.reset();
    finishOnWorker(promise, 1);
    try {
        await(after);
        ADD_FAILURE() << "no failure";
    } catch (const ObjectGone& e) {
        EXPECT_STREQ(e.what(), "Der Vorgang wurde abgebrochen.");
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(followed);
}

// A worker finishes the future at the very moment the object is deleted on the UI thread. With
// the object itself as Qt's context, the worker could find it alive and post the continuation to
// it after the UI thread had deleted it: the event went to freed memory (a crash under
// AddressSanitizer within a few thousand rounds).
TEST(ObjectContinuation, AnObjectDeletedWhileAWorkerFinishesItsFutureGetsNothing) {
    int ran = 0;
    for (int round = 0; round < 3000; ++round) {
        auto* object = new QObject;
        QPromise<void> promise;
        promise.start();
        auto deleted = std::make_shared<bool>(false);
        promise.future().then(uiThread(), whileAlive(object, [&ran, deleted] {
                                  EXPECT_FALSE(*deleted);
                                  ++ran;
                              }));
        std::atomic<int> ready{0};
        std::thread worker([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            promise.finish();
        });
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        delete object;
        *deleted = true;
        worker.join();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace tervix
