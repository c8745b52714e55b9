// Start-up: from starting the process to the first painted shell, against a bare Qt program (a
// QApplication with an empty QMainWindow, bench/startup_bare.cpp, which does not load the
// application library). Both are child processes of this program, run in turns in the same
// iteration; each child reports the time from just before it was started to its first paint.
//
// The program's child does the real start as the host does it: the product configuration, the
// instance lock, the preferences, the database key from the system keyring, the opening and
// unlocking of the encrypted database (the key proven on the connection that is then used), the
// welcome check and the shell with its pages, banners and watchers, until the shell is painted. It
// runs in a private D-Bus session with its own unlocked gnome-keyring and empty XDG folders (the
// benchmark starts them when it is not in one yet), on a database made and past its welcome page
// before the first iteration.
//
// Counters: bare_ms and start_ms (the medians), ratio_min and ratio_median over the iterations'
// ratios start / bare (the aim is at most 2). A second benchmark measures the start's database path
// alone the same way (below).

#include "bench_support.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/database/app_database.h"
#include "core/product_info.h"
#include "core/secrets/keyring_secret_store.h"
#include "features/orders/data/sample_data.h"
#include "host_channels.h"
#include "host_identity.h"
#include "host_window.h"
#include "root/app_main.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace tervix;
using tervix::bench::median;
using tervix::bench::monotonicNs;

namespace {

// Prints the time since startedAt at the first paint of the shell, then ends the event loop.
class FirstShellPaint : public QObject {
public:
    explicit FirstShellPaint(long long startedAt) : _startedAt(startedAt) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen && watched->inherits("tervix::AppShell")) {
            _seen = true;
            std::printf("%lld\n", monotonicNs() - _startedAt);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long _startedAt;
    bool _seen = false;
};

// The start of host/main.cpp, watched for the first painted shell.
int startChild(int argc, char** argv) {
    const long long startedAt = std::atoll(argv[2]);
    startBeforeApplication();
    QApplication application(argc, argv);
    FirstShellPaint spy(startedAt);
    application.installEventFilter(&spy);
    startReadingFonts();
    host::startConnectingBuses();
    const HostIdentity identity = host::buildIdentity();
    QApplication::setOrganizationName(identity.companyName);
    QApplication::setApplicationName(identity.productName);
    host::HostWindow window;
    HostContext context;
    context.identity = identity;
    context.window = &window;
    context.channels = host::createChannels(&window);
    if (const std::optional<int> exitCode = appMain(context))
        return *exitCode == 0 ? 3 : *exitCode; // no shell was painted
    host::installHostHandlers(context.channels, &window);
    QApplication::setWindowIcon(applicationIcon());
    window.show();
    return QApplication::exec();
}

template <typename T> T wait(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.result();
}

// Makes the database and its key as the first start does, and marks the welcome page done, so
// that every measured start ends in the shell.
void prepareData() {
    const ProductInfo info = ProductInfo::load();
    const QString folder = dataFolder(host::buildIdentity());
    const std::shared_ptr<AppDatabase> database = wait(openEncryptedDatabase(
        QDir(folder).filePath(kDatabaseFileName), platformSecretStore(info), {}));
    QFuture<void> started = SampleData(database, &systemTime).start(false);
    while (!started.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    started.waitForFinished();
    QFuture<void> closing = database->close();
    while (!closing.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString benchFolder;

// Nanoseconds from starting the child to its first paint; nothing when it failed.
std::optional<double> runChild(const QString& program, const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long startedAt = monotonicNs();
    child.start(program, arguments + QStringList{QString::number(startedAt)});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double ns = child.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(ns) : std::nullopt;
}

// Runs the given child and the bare program in turns (which one first alternates), each
// iteration's time being the child's; counters: bare_ms, <name>_ms, ratio_min and ratio_median
// over the iterations' ratios child / bare.
void alternateWithBare(benchmark::State& state, const QString& program,
                       const QStringList& arguments, const std::string& name) {
    const QString bare =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-helpers/startup_bare");
    std::vector<double> bareMs;
    std::vector<double> childMs;
    std::vector<double> ratios;
    bool bareFirst = true;
    for (auto _ : state) {
        std::optional<double> b;
        std::optional<double> c;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == bareFirst)
                b = runChild(bare, {});
            else
                c = runChild(program, arguments);
        }
        bareFirst = !bareFirst;
        if (!b || !c) {
            state.SkipWithError(b ? "the measured child failed" : "the bare child failed");
            return;
        }
        bareMs.push_back(*b / 1e6);
        childMs.push_back(*c / 1e6);
        ratios.push_back(*c / *b);
        state.SetIterationTime(*c / 1e9);
    }
    state.counters["bare_ms"] = median(bareMs);
    state.counters[name + "_ms"] = median(childMs);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = median(ratios);
}

void BM_StartToFirstPaint(benchmark::State& state) {
    alternateWithBare(state, QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child=start")}, "start");
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The start's database path alone (bench-helpers/startup_key_alone): the key read from the
// keyring with its encrypted session and the page key derived, in a process without Qt's
// window or the application library. The shell is shown only once the database is open, so this
// is what a start pays at least before its shell; its ratio to the bare window bounds the start's.
void BM_KeyAndPageKeyAlone(benchmark::State& state) {
    alternateWithBare(state,
                      QCoreApplication::applicationDirPath() +
                          QStringLiteral("/../bench-helpers/startup_key_alone"),
                      {ProductInfo::load().executableName,
                       QDir(dataFolder(host::buildIdentity())).filePath(kDatabaseFileName)},
                      "key");
}
BENCHMARK(BM_KeyAndPageKeyAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Runs the benchmark in a private session: empty XDG folders and an unlocked gnome-keyring.
int runInSession(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        qputenv(name, QFile::encodeName(folder));
    }
    QProcess keyring;
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                   QStringLiteral("--daemonize")});
    keyring.write("tervix-bench");
    keyring.closeWriteChannel();
    if (!keyring.waitForFinished(30000)) {
        std::fprintf(stderr, "gnome-keyring-daemon did not start\n");
        return 1;
    }
    qint64 keyringPid = 0;
    for (const QByteArray& line : keyring.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        qputenv(line.left(eq).constData(), line.mid(eq + 1));
        if (line.startsWith("GNOME_KEYRING_PID="))
            keyringPid = line.mid(eq + 1).toLongLong();
    }
    // The daemon may print its environment before it owns its name on the bus; a request before
    // that would make the bus start another daemon, one without the password, which then asks
    // for it (and no one can answer).
    QElapsedTimer waited;
    waited.start();
    while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(
               QStringLiteral("org.freedesktop.secrets")) &&
           waited.elapsed() < 10000)
        QThread::msleep(20);
    int rc = 0;
    try {
        prepareData();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preparing the data failed: %s\n", e.what());
        rc = 1;
    }
    if (keyringPid > 0)
        ::kill(pid_t(keyringPid), SIGTERM);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--child=start") == 0)
        return startChild(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsSet("TERVIX_BENCH_SESSION"))
        return runInSession(argc, argv);
    // Not in a session of our own yet: run again inside one.
    qputenv("TERVIX_BENCH_SESSION", "1");
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    std::vector<char*> arguments{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                                 self};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    ::execvp("dbus-run-session", arguments.data());
    std::perror("dbus-run-session");
    return 1;
}
