#include "core/object_continuation.h"
#include "support/event_loop_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tervix {
namespace {

using testing::await;
using testing::waitUntil;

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

bool onTheUiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(ObjectContinuation, RunsOnTheUiThreadWithTheValueWhileItsObjectLives) {
    QObject object;
    QPromise<int> promise;
    promise.start();
    bool ranOnUi = false;
    QFuture<QString> described =
        onUi(promise.future())
            .then(&object,
                  [&](int n) {
                      ranOnUi = onTheUiThread();
                      return 2 * n;
                  })
            .then(&object, [](QFuture<int> f) { return QString::number(f.result()); });
    finishOnWorker(promise, 21);
    EXPECT_EQ(await(described), QStringLiteral("42"));
    EXPECT_TRUE(ranOnUi);
}

TEST(ObjectContinuation, AFailureSkipsTheValueStepsAndReachesTheFailureHandler) {
    QObject object;
    QPromise<void> promise;
    promise.start();
    QString seen;
    QFuture<void> handled = onUi(promise.future())
                                .then(&object, [] { ADD_FAILURE() << "ran after a failure"; })
                                .then([] { ADD_FAILURE() << "ran after a failure"; })
                                .onFailed(&object, [&](const std::runtime_error& e) {
                                    seen = QString::fromUtf8(e.what());
                                });
    promise.setException(std::make_exception_ptr(std::runtime_error("Festplatte voll")));
    finishOnWorker(promise);
    await(handled);
    EXPECT_EQ(seen, QStringLiteral("Festplatte voll"));
}

TEST(ObjectContinuation, ACancellationSkipsTheValueStepsAndReachesTheCancelHandler) {
    QObject object;
    QPromise<int> promise;
    promise.start();
    promise.future().cancel();
    bool canceled = false;
    QFuture<int> handled = onUi(promise.future())
                               .then(&object,
                                     [](int) {
                                         ADD_FAILURE() << "ran after a cancellation";
                                         return 0;
                                     })
                               .onCanceled(&object, [&] {
                                   canceled = true;
                                   return -1;
                               });
    finishOnWorker(promise);
    EXPECT_EQ(await(handled), -1);
    EXPECT_TRUE(canceled);
}

TEST(ObjectContinuation, AContinuationOfADeletedObjectDoesNotRunAndWhatFollowsIsSkipped) {
    auto object = std::make_unique<QObject>();
    QPromise<int> promise;
    promise.start();
    bool ran = false;
    bool followed = false;
    QFuture<void> after = onUi(promise.future())
                              .then(object.get(),
                                    [&](int n) {
                                        ran = true;
                                        return n;
                                    })
                              .then([&](int) { followed = true; });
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

TEST(ObjectContinuation, AMoveOnlyResultReachesItsContinuation) {
    QPromise<std::unique_ptr<int>> promise;
    promise.start();
    QFuture<int> read = onUi(promise.future()).then([](QFuture<std::unique_ptr<int>> f) {
        return *f.takeResult();
    });
    std::thread([&] {
        promise.addResult(std::make_unique<int>(7));
        promise.finish();
    }).join();
    EXPECT_EQ(await(read), 7);
}

TEST(ObjectContinuation, AContinuationAttachedOnAWorkerRunsOnTheUiThread) {
    QObject object;
    QPromise<int> promise;
    promise.start();
    bool ranOnUi = false;
    QFuture<void> done;
    std::thread([&] {
        done = onUi(promise.future()).then(&object, [&](int) { ranOnUi = onTheUiThread(); });
        promise.addResult(1);
        promise.finish();
    }).join();
    await(done);
    EXPECT_TRUE(ranOnUi);
}

TEST(ObjectContinuation, UnwrapGivesTheInnerFuturesValueOrFailure) {
    QObject object;
    QPromise<int> inner;
    inner.start();
    QFuture<int> value =
        onUi(QtFuture::makeReadyFuture()).then(&object, [&] { return inner.future(); }).unwrap();
    finishOnWorker(inner, 5);
    EXPECT_EQ(await(value), 5);

    QPromise<int> failing;
    failing.start();
    QFuture<int> failure =
        onUi(QtFuture::makeReadyFuture()).then(&object, [&] { return failing.future(); }).unwrap();
    failing.setException(std::make_exception_ptr(std::runtime_error("weg")));
    finishOnWorker(failing);
    EXPECT_STREQ(testing::awaitFailure<std::runtime_error>(failure).what(), "weg");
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
        onUi(promise.future()).then(object, [&ran, deleted] {
            EXPECT_FALSE(*deleted);
            ++ran;
        });
        std::atomic<int> ready{0};
        std::thread worker([&] {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            promise.finish();
        });
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        delete object;
        *deleted = true;
        worker.join();
        QCoreApplication::processEvents();
    }
    testing::settle();
    EXPECT_EQ(ran, 0);
}

// The UI thread attaches a continuation at the moment a worker finishes the future, round after
// round, with a value, a failure and a cancellation in turn. Qt's own then, onFailed and
// onCanceled ran a continuation twice when the attaching fell between the worker's switch to
// Finished and its running of the stored continuation (a crash in QPromise::start, or a count
// of two).
TEST(ObjectContinuation, AContinuationAttachedWhileAWorkerFinishesItsFutureRunsOnce) {
    // Qt's forms crashed in every run of this size, in both builds (the sanitized one hits the
    // window less often).
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kRounds = 300000;
#else
    constexpr int kRounds = 150000;
#endif
    QObject owner;
    std::vector<unsigned char> runs(kRounds, 0);
    int total = 0;
    std::atomic<QPromise<int>*> slot{nullptr};
    std::atomic<int> phase{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        int round = 0;
        while (!stop.load()) {
            QPromise<int>* promise = slot.exchange(nullptr);
            if (!promise) {
                std::this_thread::yield();
                continue;
            }
            // Spinning at first: the finishing is to start right when the UI thread attaches.
            for (int spin = 0; phase.load() == 0; ++spin) {
                if (spin > 100000)
                    std::this_thread::yield();
            }
            switch (round++ % 3) {
            case 0:
                promise->addResult(1);
                break;
            case 1:
                promise->setException(std::make_exception_ptr(std::runtime_error("kaputt")));
                break;
            default:
                promise->future().cancel();
            }
            promise->finish();
            phase = 2;
        }
    });
    // A machine shared with other work hands over between the threads far more slowly: the
    // rounds end after a while however many there were (each still checked).
    QElapsedTimer elapsed;
    elapsed.start();
    int rounds = 0;
    for (int round = 0; round < kRounds && elapsed.elapsed() < 20000; ++round, ++rounds) {
        QPromise<int> promise;
        promise.start();
        QFuture<int> future = promise.future();
        phase = 0;
        slot = &promise;
        while (slot.load() != nullptr)
            std::this_thread::yield();
        phase = 1; // the worker finishes now; attach at the same moment
        // A little later from round to round, so that the attaching sweeps over the worker's
        // steps.
        for (int spin = round % 64; spin > 0; --spin)
            phase.load();
        auto count = [&runs, &total, round] {
            ++runs[size_t(round)];
            ++total;
            return 0;
        };
        switch (round % 3) {
        case 0:
            onUi(future).then(&owner, [count](int) { return count(); });
            break;
        case 1:
            onUi(future).onFailed(&owner, [count](const std::runtime_error&) { return count(); });
            break;
        default:
            onUi(future).onCanceled(&owner, count);
        }
        while (phase.load() != 2)
            std::this_thread::yield();
        QCoreApplication::processEvents();
    }
    stop = true;
    worker.join();
    EXPECT_TRUE(waitUntil([&] { return total >= rounds; }));
    testing::settle();
    int wrong = 0;
    for (int round = 0; round < rounds; ++round)
        wrong += runs[size_t(round)] != 1 ? 1 : 0;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(total, rounds);
}

} // namespace
} // namespace tervix
