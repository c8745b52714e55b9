// The vault's sealing, reading and exporting against libsodium's one-shot ChaCha20-Poly1305 of the
// same bytes into the same kind of destination, measured alternately in the same iteration; and
// the peak memory of adding, reading and exporting a 200 MiB file.
//
// Both sides work in a RAM-backed folder (/dev/shm when present):
//   Seal/<MiB>   vault: sealToFile through the blob store (partial file, fsync, rename, folder
//                sync); baseline: encrypt into a buffer and write it to a new file with fsync.
//   Read/<MiB>   vault: openFile of the sealed file into bytes; baseline: decrypt the sealed
//                bytes, already in memory, into a newly allocated buffer.
//   Export/<MiB> vault: openFileTo into a partial file renamed into place (the export path);
//                baseline: decrypt the sealed bytes in memory into a buffer and write it to a
//                new file with fsync.
// Counters: "ratio" = baseline time / vault time (1.0 = as fast as the bare cipher; the aim is
// at least 0.8). "*_peak_x_file" = peak resident memory added by the operation / file size;
// "*_peak_x_piece" = the same in 128 KiB pieces.

#include "bench_support.h"
#include "core/clock.h"
#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/durable_file.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/local_blob_store.h"
#include "features/attachments/data/sealed_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace tervix;
using tervix::bench::median;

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

const QString benchId = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");

// Writes the bytes to a new file with fsync, as any program that saves a file.
void writeNewFile(const QString& path, const char* header, std::size_t headerSize,
                  const QByteArray& bytes) {
    const durable::Descriptor file =
        durable::Descriptor::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (headerSize > 0)
        durable::writeAll(file.get(), QByteArrayView(header, qsizetype(headerSize)), path);
    durable::writeAll(file.get(), bytes, path);
    durable::syncFile(file.get(), path);
}

// Runs baseline and vault once each per iteration, in turns changing order so neither always
// finds the caches warmed by the other. "ratio" is over all iterations, "ratio_min" and
// "ratio_median" over the iterations' own ratios.
template <typename Baseline, typename Vault>
void alternate(benchmark::State& state, Baseline baseline, Vault vault) {
    double baselineTime = 0;
    double vaultTime = 0;
    std::vector<double> ratios;
    bool baselineFirst = true;
    for (auto _ : state) {
        double baselineElapsed = 0;
        double elapsed = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBaseline = (turn == 0) == baselineFirst;
            const auto start = std::chrono::steady_clock::now();
            if (runBaseline) {
                baseline();
                baselineElapsed = seconds(start);
                baselineTime += baselineElapsed;
            } else {
                vault();
                elapsed = seconds(start);
                vaultTime += elapsed;
            }
        }
        baselineFirst = !baselineFirst;
        ratios.push_back(baselineElapsed / elapsed);
        state.SetIterationTime(elapsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * mib);
    state.counters["ratio"] = baselineTime / vaultTime;
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = median(ratios);
}

void Seal(benchmark::State& state) {
    const qint64 size = state.range(0) * mib;
    const QByteArray plain = randomBytes(size);
    const FilesKey key = FilesKey::random();
    const QByteArray associated = sealedAssociatedData(benchId);
    const LocalBlobStore store(ramFolder());
    durable::makeFolder(store.folder());
    const QString baselinePath = store.folder() + QStringLiteral("/baseline.enc");
    QByteArray out(size, Qt::Uninitialized);
    alternate(
        state,
        [&] {
            unsigned char header[32] = {'Z', 'V', 'F', '1'};
            randombytes_buf(header + 4, 12);
            crypto_aead_chacha20poly1305_ietf_encrypt_detached(
                reinterpret_cast<unsigned char*>(out.data()), header + 16, nullptr,
                reinterpret_cast<const unsigned char*>(plain.constData()), std::size_t(size),
                reinterpret_cast<const unsigned char*>(associated.constData()),
                std::size_t(associated.size()), nullptr, header + 4, key.data());
            writeNewFile(baselinePath, reinterpret_cast<const char*>(header), sizeof header, out);
        },
        [&] {
            const QString path = store.file(benchId);
            store.writeWith(benchId, [&](int fd) { sealToFile(fd, path, plain, key, benchId); });
        });
    QDir(store.folder()).removeRecursively();
}

// A sealed file of the size in the RAM folder, and its bytes in memory.
struct SealedFixture {
    explicit SealedFixture(qint64 size)
        : key(FilesKey::random()), store(ramFolder()), path(store.file(benchId)) {
        const QByteArray plain = randomBytes(size);
        store.writeWith(benchId, [&](int fd) { sealToFile(fd, path, plain, key, benchId); });
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        sealed = file.readAll();
    }
    ~SealedFixture() { QDir(store.folder()).removeRecursively(); }
    int decryptInto(QByteArray& out) const {
        const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
        const QByteArray associated = sealedAssociatedData(benchId);
        return crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            reinterpret_cast<unsigned char*>(out.data()), nullptr, in + 32,
            std::size_t(sealed.size() - 32), in + 16,
            reinterpret_cast<const unsigned char*>(associated.constData()),
            std::size_t(associated.size()), in + 4, key.data());
    }

    FilesKey key;
    LocalBlobStore store;
    QString path;
    QByteArray sealed;
};

void Read(benchmark::State& state) {
    const SealedFixture fixture(state.range(0) * mib);
    const qsizetype size = fixture.sealed.size() - 32;
    alternate(
        state,
        [&] {
            QByteArray out(size, Qt::Uninitialized);
            if (fixture.decryptInto(out) != 0)
                state.SkipWithError("baseline does not authenticate");
            benchmark::DoNotOptimize(out.constData());
        },
        [&] {
            const QByteArray opened = openFile(fixture.path, fixture.key, benchId);
            benchmark::DoNotOptimize(opened.constData());
        });
}

void Export(benchmark::State& state) {
    const SealedFixture fixture(state.range(0) * mib);
    const QString baselinePath = fixture.store.folder() + QStringLiteral("/baseline.pdf");
    const QString copy = fixture.store.folder() + QStringLiteral("/Plan.pdf");
    QByteArray out(fixture.sealed.size() - 32, Qt::Uninitialized);
    alternate(
        state,
        [&] {
            if (fixture.decryptInto(out) != 0)
                state.SkipWithError("baseline does not authenticate");
            writeNewFile(baselinePath, nullptr, 0, out);
        },
        [&] {
            durable::writeFile(
                copy, [&](int fd) { openFileTo(fixture.path, fixture.key, benchId, fd, copy); },
                0600);
        });
}

// At least seven alternating rounds each, so min and median mean something.
BENCHMARK(Seal)->Arg(1)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Read)->Arg(1)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Arg(1)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Peak memory, measured in a child process of its own so earlier work does not count ----

long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Resets the peak resident size (VmHWM) to the present one, so each operation's peak is its own.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

template <typename T> T wait(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// The resident memory that running the operation added at its peak, in bytes.
template <typename Operation> double peakGrowth(Operation operation) {
    resetPeak();
    const long before = statusKiB("VmRSS:");
    operation();
    return double(statusKiB("VmHWM:") - before) * 1024;
}

// Runs in the child: adds a 200 MiB file from disk through the whole vault (read, hash, seal,
// write, row), reads it back into bytes and exports it; prints the peak growth of each.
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
    // Key, folder, worker threads and their pieces: set up before anything is measured.
    wait(vault.storeBlob(QStringLiteral("warm"), "x"));
    wait(vault.exportBlob(QStringLiteral("warm"), QStringLiteral("w"), dir.filePath("warm")));

    AddResult added;
    const double add = peakGrowth([&] { added = wait(vault.add(source, QStringLiteral("p"))); });
    const double read = peakGrowth([&] {
        const QByteArray plain = wait(vault.read(added.attachment));
        benchmark::DoNotOptimize(plain.constData());
    });
    const double exported = peakGrowth([&] {
        wait(vault.exportBlob(added.attachment.id, QStringLiteral("gross.pdf"),
                              dir.filePath(QStringLiteral("export"))));
    });
    std::printf("%f %f %f\n", add / double(size), read / double(size), exported / double(size));
    wait(database->close());
    return 0;
}

void PeakMemory200MiB(benchmark::State& state) {
    double add = 0;
    double read = 0;
    double exported = 0;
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
        if (got <= 0 || std::sscanf(buffer, "%lf %lf %lf", &add, &read, &exported) != 3) {
            state.SkipWithError("child failed");
            return;
        }
    }
    const double pieces = double(200 * mib) / (128 * 1024);
    state.counters["add_peak_x_file"] = add;
    state.counters["read_peak_x_file"] = read;
    state.counters["export_peak_x_file"] = exported;
    state.counters["export_peak_x_piece"] = exported * pieces;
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
