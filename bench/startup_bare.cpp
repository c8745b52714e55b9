// The baseline of the start-up benchmark: a bare Qt program (QApplication and an empty
// QMainWindow) that does not load the application library. It prints the nanoseconds from the
// monotonic time given as its argument to its window's first paint, then ends.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(long long startedAt) : _startedAt(startedAt) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("%lld\n", now.tv_sec * 1'000'000'000LL + now.tv_nsec - _startedAt);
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
