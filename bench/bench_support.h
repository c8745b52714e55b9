#pragma once

// What the benchmarks share.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <ctime>
#include <type_traits>
#include <vector>

namespace tervix::bench {

// Names of a small shop's customers, parts and materials, for orders made up by the benchmarks.
inline const QStringList kCustomers = {
    QStringLiteral("Weber GmbH"), QStringLiteral("Koch KG"), QStringLiteral("Maschinenbau Brandt"),
    QStringLiteral("Hydraulik Sommer"), QStringLiteral("Feinwerktechnik Lutz")};
inline const QStringList kParts = {
    QStringLiteral("Flansch DN50"),        QStringLiteral("Welle Ø20 x 180"),
    QStringLiteral("Lagerdeckel"),         QStringLiteral("Distanzhülse"),
    QStringLiteral("Grundplatte gefräst"), QStringLiteral("Adapterplatte"),
    QStringLiteral("Spannbacke"),          QStringLiteral("Gewindebolzen M12")};
inline const QStringList kMaterials = {QStringLiteral("1.4404"), QStringLiteral("S235JR"),
                                       QStringLiteral("AlMg4,5Mn"), QStringLiteral("42CrMo4"),
                                       QStringLiteral("POM-C")};

// Runs the event loop until the future is finished, then once more for what its end posted, and
// gives its result (or rethrows its failure).
template <typename T> T await(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// Waits for the future asleep in the event loop until its end arrives as an event, as the
// program's UI thread waits, and gives its result: a loop that polls would take a core from the
// workers measured, which on a busy machine the one-thread baseline never has to share.
template <typename T> T awaitAsleep(QFuture<T> future) {
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// The monotonic clock in nanoseconds: the start-up benchmark hands its children the time it
// started them, and each child measures up to its end point against it.
inline long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The middle of the values (the mean of the two middle ones for an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace tervix::bench
