#pragma once

// Helpers of the NC tests: timers moved by hand, and files with a chosen modification time.

#include "features/nc/data/nc_timers.h"
#include "support/event_loop_wait.h"
#include "support/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace tervix::testing {

// Timers that fire only when the test moves the time on.
class ManualTimers : public NcTimers {
public:
    struct Entry {
        qint64 due;
        qint64 interval; // 0: one shot
        std::function<void()> callback;
        bool alive = true;
    };
    class Handle : public NcTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
        ~Handle() override { _entry->alive = false; }

    private:
        std::shared_ptr<Entry> _entry;
    };

    std::unique_ptr<NcTimer> start(std::chrono::milliseconds delay, bool repeating,
                                   std::function<void()> callback) override {
        auto entry = std::make_shared<Entry>(
            Entry{now + delay.count(), repeating ? qint64(delay.count()) : 0, std::move(callback)});
        _entries.push_back(entry);
        ++started;
        return std::make_unique<Handle>(entry);
    }

    // Moves the time on, firing every timer that comes due, in time order.
    void advance(qint64 milliseconds) {
        const qint64 target = now + milliseconds;
        while (true) {
            std::shared_ptr<Entry> next;
            for (const auto& entry : _entries) {
                if (entry->alive && entry->due <= target && (!next || entry->due < next->due))
                    next = entry;
            }
            if (!next)
                break;
            now = next->due;
            if (next->interval > 0)
                next->due += next->interval;
            else
                next->alive = false;
            const std::function<void()> callback = next->callback;
            callback();
        }
        now = target;
    }
    int pending() const {
        int n = 0;
        for (const auto& entry : _entries)
            n += entry->alive ? 1 : 0;
        return n;
    }

    qint64 now = 0;
    int started = 0;

private:
    std::vector<std::shared_ptr<Entry>> _entries;
};

// Sets the modification time (milliseconds since the epoch).
inline void setModified(const QString& path, qint64 millis) {
    struct timespec times[2];
    times[0].tv_sec = millis / 1000;
    times[0].tv_nsec = (millis % 1000) * 1'000'000;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace tervix::testing
