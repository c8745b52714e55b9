#pragma once

// Real keys to the end of the next frame: a key is typed into a shown window through its
// platform window (QTest::keyClick on the QWindow, delivered as the windowing system delivers
// it: the window's focus widget gets it), and timed until the window's next frame has ended,
// that is until its update request (the paint of every widget marked since and the flush to the
// platform) has been handled.

#include "bench_support.h"

#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tervix::bench {

// Counts the frames of one top-level widget.
class FrameCounter : public QObject {
public:
    explicit FrameCounter(QWidget* window) : _window(window) { window->installEventFilter(this); }
    ~FrameCounter() override { _window->removeEventFilter(this); }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _window || event->type() != QEvent::UpdateRequest || _inFrame)
            return false;
        // The frame is handled here, so that it is counted once it has ended.
        _inFrame = true;
        static_cast<QObject*>(_window)->event(event);
        _inFrame = false;
        ++_frames;
        return true;
    }
    int frames() const { return _frames; }

private:
    QWidget* _window;
    int _frames = 0;
    bool _inFrame = false;
};

// Runs the event loop for the milliseconds, asleep between events.
inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Types the key into the counter's window and gives the milliseconds from the key to the end of
// the window's next frame.
inline double keyToFrameMs(QWidget* window, const FrameCounter& counter, Qt::Key key) {
    const int before = counter.frames();
    const long long start = monotonicNs();
    QTest::keyClick(window->windowHandle(), key, Qt::NoModifier);
    // Asleep until the frame (or the deadline's timer) comes.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(10000);
    while (counter.frames() == before && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(monotonicNs() - start) / 1e6;
}

} // namespace tervix::bench
