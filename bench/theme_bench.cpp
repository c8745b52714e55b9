// One frame of the animated change of preset on the shell (interpolate the palette, hand Qt the
// new palette, repaint the window), against repainting the same window without a change.

#include "core/root_providers.h"
#include "core/scope.h"
#include "design/theme_presets.h"
#include "design/theme_runtime.h"
#include "features/shell/app_shell.h"
#include "shell_scope.h"

#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace tervix;

namespace {

struct ShellFixture {
    QTemporaryDir folder;
    std::unique_ptr<Scope> scope;
    QMainWindow window;
    ShellFixture() {
        scope = bench::emptyShellScope(folder.path());
        window.setCentralWidget(new AppShell(*scope));
        window.resize(1280, 720);
        window.show();
        QApplication::processEvents();
    }
    ~ShellFixture() { delete window.takeCentralWidget(); }
};

// Made by the first benchmark, ended before the application object (its temporary folder with
// the database goes with it).
std::unique_ptr<ShellFixture>& fixtureHolder() {
    static std::unique_ptr<ShellFixture> holder;
    return holder;
}

ShellFixture* fixture() {
    if (!fixtureHolder())
        fixtureHolder() = std::make_unique<ShellFixture>();
    return fixtureHolder().get();
}

void BM_RepaintWithoutChange(benchmark::State& state) {
    ShellFixture* f = fixture();
    ThemeRuntime::instance().setPreset(themeById("klar"), false);
    for (auto _ : state) {
        f->window.repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RepaintWithoutChange)->Unit(benchmark::kMicrosecond);

void BM_PresetAnimationFrame(benchmark::State& state) {
    ShellFixture* f = fixture();
    ThemeRuntime& runtime = ThemeRuntime::instance();
    runtime.setPreset(themeById("klar"), false);
    runtime.setPreset(themeById("werkstatt"), true);
    double progress = 0.0;
    for (auto _ : state) {
        progress = progress >= 0.95 ? 0.05 : progress + 0.05;
        runtime.applyFrame(progress);
        f->window.repaint();
        QApplication::processEvents();
    }
    runtime.finish();
}
BENCHMARK(BM_PresetAnimationFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installAppLook(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixtureHolder().reset();
    return 0;
}
