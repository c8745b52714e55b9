// The baseline of the start-up benchmark: a bare Qt program (QApplication and an empty
// QMainWindow) that does not load the application library. It prints the nanoseconds from the
// monotonic time given as its argument to its window's first paint, then ends.

#include "bench_support.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(long long startedAt) : _startedAt(startedAt) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            std::printf("%lld\n", tervix::bench::monotonicNs() - _startedAt);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long _startedAt;
    bool _seen = false;
};

} // namespace

int main(int argc, char** argv) {
    const long long startedAt = argc > 1 ? std::atoll(argv[1]) : 0;
    QApplication application(argc, argv);
    QMainWindow window;
    FirstPaint spy(startedAt);
    window.installEventFilter(&spy);
    window.setGeometry(10, 10, 1280, 720);
    window.show();
    return QApplication::exec();
}
