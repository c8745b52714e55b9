#pragma once

// Timers of the folder watcher behind an interface, so tests drive the 2 s debounce, the 5 s
// start delay and the 300 s period without waiting.

#include "core/scope.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace tervix {

// A running timer; destroying it cancels it.
class NcTimer {
public:
    virtual ~NcTimer() = default;
};

class NcTimers {
public:
    virtual ~NcTimers() = default;
    // Calls back after the delay (and every delay after that when repeating), on the calling
    // thread, until the returned timer is destroyed.
    virtual std::unique_ptr<NcTimer> start(std::chrono::milliseconds delay, bool repeating,
                                           std::function<void()> callback) = 0;
};

// Timers of the event loop (QTimer).
class EventLoopNcTimers : public NcTimers {
public:
    std::unique_ptr<NcTimer> start(std::chrono::milliseconds delay, bool repeating,
                                   std::function<void()> callback) override;
};

extern const Provider<std::shared_ptr<NcTimers>> ncTimersProvider;

} // namespace tervix
