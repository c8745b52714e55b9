// Start-up: from process start to the first painted shell, against a bare QApplication with an
// empty QMainWindow, both measured in the same run as child processes of this program.
//   The shell child builds the program's look (style, fonts, German texts, palette), a scope
//   with the root values on an empty encrypted database, and the navigation shell with its pages,
//   banners and watchers. A child that fails ends the benchmark with an error.

#include "core/root_providers.h"
#include "core/scope.h"
#include "design/theme_runtime.h"
#include "features/shell/app_shell.h"
#include "shell_scope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstring>
#include <optional>

using namespace tervix;

namespace {

// Ends the child's event loop right after the first paint of the watched widget.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _seen = false;
};

int runChild(int argc, char** argv, bool shell) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QMainWindow window;
    FirstPaint spy;
    std::unique_ptr<Scope> scope;
    if (shell) {
        installAppLook(app);
        scope = bench::emptyShellScope(QString::fromLocal8Bit(argv[2]));
        auto* appShell = new AppShell(*scope);
        window.setCentralWidget(appShell);
        appShell->installEventFilter(&spy);
    } else {
        window.installEventFilter(&spy);
    }
    window.resize(1280, 720);
    window.show();
    const int rc = QApplication::exec();
    delete window.takeCentralWidget();
    return rc;
}

QString self;
QString dataFolder; // holds the empty database every shell child opens

// The seconds from starting the child to its end; nothing when it did not end well.
std::optional<double> runOnce(const char* mode) {
    QElapsedTimer timer;
    timer.start();
    QProcess child;
    child.start(self, {QString::fromLatin1(mode), dataFolder});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return std::nullopt;
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_StartToFirstPaint(benchmark::State& state) {
    double bare = 0;
    double shell = 0;
    for (auto _ : state) {
        const std::optional<double> b = runOnce("--child=bare");
        const std::optional<double> s = runOnce("--child=shell");
        if (!b || !s) {
            state.SkipWithError(b ? "shell child failed" : "bare child failed");
            return;
        }
        bare += *b;
        shell += *s;
        state.SetIterationTime(*s);
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = bare / n * 1000;
    state.counters["shell_ms"] = shell / n * 1000;
    state.counters["ratio"] = shell / bare;
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child=bare") == 0)
        return runChild(argc, argv, false);
    if (argc > 2 && std::strcmp(argv[1], "--child=shell") == 0)
        return runChild(argc, argv, true);
    QCoreApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath();
    QTemporaryDir folder;
    dataFolder = folder.path();
    bench::createEmptyDatabase(dataFolder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
