#pragma once

// The resident memory of this process, measured by the kernel: its peak since a reset, for
// tests that bound what an operation takes. Linux only (/proc/self).
//
// Memory figures are the plain build's: under AddressSanitizer the resident memory holds its
// shadow and quarantine, not the program's own. A test asserts its figure through
// memoryWithin, which holds in a sanitized build; the behaviour around it runs in every build.

#include <QByteArray>
#include <QFile>
#include <QtGlobal>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define TERVIX_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TERVIX_ADDRESS_SANITIZED 1
#endif
#endif

namespace tervix::testing {

// True where a process's memory is its own to measure (the plain build).
#if defined(TERVIX_ADDRESS_SANITIZED)
inline constexpr bool memoryFiguresHold = false;
#else
inline constexpr bool memoryFiguresHold = true;
#endif

// A memory figure in bytes against its bound, in the plain build; always true when sanitized.
//     EXPECT_TRUE(testing::memoryWithin(peak - before, 64 << 20)) << what;
inline ::testing::AssertionResult memoryWithin(qint64 bytes, qint64 bound) {
    if (!memoryFiguresHold || bytes < bound)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << bytes << " bytes (" << double(bytes) / (1 << 20) << " MiB), bound " << bound
           << " bytes (" << double(bound) / (1 << 20) << " MiB)";
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline qint64 processStatusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            const QByteArray kib = line.mid(prefix.size()).trimmed().split(' ').value(0);
            bool ok = false;
            const qint64 value = kib.toLongLong(&ok);
            return ok ? value * 1024 : -1;
        }
    }
    return -1;
}

// Watches the peak of the resident memory from its construction on: peakGrowth() is how far the
// peak rose above the memory resident at the start.
class PeakMemory {
public:
    PeakMemory() {
        // Resets the kernel's peak to what is resident now.
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        _reset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        _start = processStatusBytes("VmRSS");
    }
    // False where the kernel does not let the peak be reset; the measure is meaningless then.
    // Under AddressSanitizer the resident memory holds its shadow and quarantine, not the
    // program's own: there is nothing to measure.
    bool valid() const { return memoryFiguresHold && _reset && _start >= 0; }
    qint64 peakGrowth() const { return processStatusBytes("VmHWM") - _start; }
    static double mib(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

private:
    bool _reset = false;
    qint64 _start = -1;
};

} // namespace tervix::testing
