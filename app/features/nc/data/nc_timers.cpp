/*
 * Runs callbacks from the Qt event loop. Each start returns an object that owns one running
 * QTimer, and destroying that object stops it, even from inside its own callback. The provider
 * hands this implementation to the code that asks for timers.
 */
#include "features/nc/data/nc_timers.h"

#include <QTimer>

namespace tervix {

namespace {

class EventLoopTimer : public NcTimer {
public:
    EventLoopTimer(std::chrono::milliseconds delay, bool repeating, std::function<void()> callback)
        : _timer(new QTimer), _callback(std::move(callback)) {
        _timer->setSingleShot(!repeating);
        QObject::connect(_timer, &QTimer::timeout, _timer, [this] {
            // The callback may destroy this timer: the QTimer then goes with the next turn of
            // the event loop instead of under its own signal.
            const std::shared_ptr<bool> gone = _gone;
            // Destroying the timer also destroys _callback, so a copy runs and its captures last
            // until it returns.
            const std::function<void()> callback = _callback;
            _firing = true;
            callback();
            // The object may be gone by now, so the shared flag is read before any member is
            // touched.
            if (!*gone)
                _firing = false;
        });
        _timer->start(delay);
    }
    ~EventLoopTimer() override {
        *_gone = true;
        _timer->stop();
        QObject::disconnect(_timer, nullptr, nullptr, nullptr);
        if (_firing)
            _timer->deleteLater();
        else
            delete _timer;
    }

private:
    QTimer* _timer;
    std::function<void()> _callback;
    // Shared with a running timeout handler, which can outlive this object.
    std::shared_ptr<bool> _gone = std::make_shared<bool>(false);
    bool _firing = false;
};

} // namespace

std::unique_ptr<NcTimer> EventLoopNcTimers::start(std::chrono::milliseconds delay, bool repeating,
                                                  std::function<void()> callback) {
    return std::make_unique<EventLoopTimer>(delay, repeating, std::move(callback));
}

const Provider<std::shared_ptr<NcTimers>>
    ncTimersProvider(QStringLiteral("ncTimersProvider"), [](Ref&) -> std::shared_ptr<NcTimers> {
        return std::make_shared<EventLoopNcTimers>();
    });

} // namespace tervix
