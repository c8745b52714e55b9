// Sealing and opening files of the vault, as a throughput ratio to libsodium's one-shot
// ChaCha20-Poly1305 on the same buffer in memory, measured in the same iteration; and the peak
// memory of adding and reading a 200 MiB file, as a multiple of the file's size.
//
// The vault side writes to (and reads from) a RAM-backed folder (/dev/shm when present), with
// everything a real store does: partial file, fsync, rename, folder sync.
//
// Counters: "ratio" = libsodium in-memory time / vault time (1.0 = as fast as the bare cipher).
// "peak_x_file" = peak resident memory added by the operation / file size.

#include "core/clock.h"
#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/local_blob_store.h"
#include "features/attachments/data/sealed_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tervix;

namespace {

constexpr qint64 mib = 1024 * 1024;

QString ramFolder() {
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return base + QStringLiteral("/tervix-vault-bench-%1").arg(::getpid());
}

QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), std::size_t(size));
    return bytes;
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void Seal(benchmark::State& state) {
    const qint64 size = state.range(0) * mib;
    const QByteArray plain = randomBytes(size);
    const FilesKey key = FilesKey::random();
    const QString id = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");
    const QByteArray associated = sealedAssociatedData(id);
    QByteArray out(size, Qt::Uninitialized);
    unsigned char nonce[12];
    unsigned char tag[16];
    const LocalBlobStore store(ramFolder());
    double baseline = 0;
    double vault = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        randombytes_buf(nonce, sizeof nonce);
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(
            reinterpret_cast<unsigned char*>(out.data()), tag, nullptr,
            reinterpret_cast<const unsigned char*>(plain.constData()), std::size_t(size),
            reinterpret_cast<const unsigned char*>(associated.constData()),
            std::size_t(associated.size()), nullptr, nonce, key.data());
        benchmark::DoNotOptimize(out.data());
        baseline += seconds(start);

        start = std::chrono::steady_clock::now();
        const QString path = store.file(id);
        store.writeWith(id, [&](int fd) { sealToFile(fd, path, plain, key, id); });
        const double elapsed = seconds(start);
        vault += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["ratio"] = baseline / vault;
    QDir(store.folder()).removeRecursively();
}

void Open(benchmark::State& state) {
    const qint64 size = state.range(0) * mib;
    const QByteArray plain = randomBytes(size);
    const FilesKey key = FilesKey::random();
    const QString id = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");
    const QByteArray associated = sealedAssociatedData(id);
    const LocalBlobStore store(ramFolder());
    const QString path = store.file(id);
    store.writeWith(id, [&](int fd) { sealToFile(fd, path, plain, key, id); });
    const QByteArray sealed = [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    QByteArray out(size, Qt::Uninitialized);
    double baseline = 0;
    double vault = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
        const int rc = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            reinterpret_cast<unsigned char*>(out.data()), nullptr, in + 32, std::size_t(size),
            in + 16, reinterpret_cast<const unsigned char*>(associated.constData()),
            std::size_t(associated.size()), in + 4, key.data());
        benchmark::DoNotOptimize(rc);
        baseline += seconds(start);

        start = std::chrono::steady_clock::now();
        const QByteArray opened = openFile(path, key, id);
        benchmark::DoNotOptimize(opened.constData());
        const double elapsed = seconds(start);
        vault += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["ratio"] = baseline / vault;
    QDir(store.folder()).removeRecursively();
}

BENCHMARK(Seal)->Arg(1)->Arg(64)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Open)->Arg(1)->Arg(64)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Peak memory, measured in a child process of its own so earlier work does not count ----

// The peak resident size of this process image in KiB (VmHWM). Unlike ru_maxrss it starts
// afresh with exec, so the parent's big buffers do not count.
long maxRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

template <typename T> T wait(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// Runs in the child: adds a 200 MiB file from disk through the whole vault (read, hash, seal,
// write, row) and then reads it back; prints the peak growth of each as a multiple of the size.
int peakMemoryChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 size = 200 * mib;
    QTemporaryDir dir(ramFolder() + QStringLiteral("-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("gross.pdf"));
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray piece(mib, Qt::Uninitialized);
        for (qint64 i = 0; i < size / mib; ++i) {
            randombytes_buf(piece.data(), std::size_t(piece.size()));
            file.write(piece);
        }
    }
    auto database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("daten.db")),
                                                  hexKey(randomKey()));
    wait(database->customStatement(
        QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) VALUES ('c', "
                       "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'Kunde')")));
    wait(database->customStatement(QStringLiteral(
        "INSERT INTO parts (id, created_at, updated_at, customer_id, name) VALUES ('p', "
        "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'c', 'Teil')")));
    FileVault vault(std::make_shared<AppVaultDatabase>(database),
                    dir.filePath(QStringLiteral("dateien")), &systemTime);
    wait(vault.storeBlob(QStringLiteral("warm"), "x")); // key, folder, worker threads

    const long before = maxRssKiB();
    const AddResult added = wait(vault.add(source, QStringLiteral("p")));
    const long afterAdd = maxRssKiB();
    {
        const QByteArray plain = wait(vault.read(added.attachment));
        benchmark::DoNotOptimize(plain.constData());
    }
    const long afterRead = maxRssKiB();
    std::printf("%f %f\n", double(afterAdd - before) * 1024 / double(size),
                double(afterRead - before) * 1024 / double(size));
    wait(database->close());
    return 0;
}

void PeakMemory200MiB(benchmark::State& state) {
    double add = 0;
    double read = 0;
    for (auto _ : state) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        char arg[] = "--peak-memory-child";
        char* argv[] = {self, arg, nullptr};
        pid_t child = 0;
        posix_spawn(&child, self, &actions, nullptr, argv, environ);
        ::close(pipeFds[1]);
        char buffer[256] = {};
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (got <= 0 || std::sscanf(buffer, "%lf %lf", &add, &read) != 2) {
            state.SkipWithError("child failed");
            return;
        }
    }
    state.counters["add_peak_x_file"] = add;
    state.counters["read_peak_x_file"] = read;
}

BENCHMARK(PeakMemory200MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peak-memory-child") == 0)
        return peakMemoryChild(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
