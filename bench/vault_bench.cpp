// The vault's sealing, reading and exporting against the fastest one-thread ChaCha20-Poly1305 on
// this machine (OpenSSL's EVP, bench/aead_baseline.h; checked to give libsodium's bytes) of the
// same bytes into the same kind of destination, measured alternately in the same iteration; and
// the peak memory of adding, reading and exporting a 200 MiB file.
//
// Both sides work in a RAM-backed folder (/dev/shm when present). The vault's side goes through
// the vault's API (FileVault, its database for the files key, its worker and its future):
//   Seal/<MiB>   vault: storeBlob (key read, worker, partial file, fsync, rename, folder sync);
//                baseline: the cipher alone, encrypting into a buffer faulted in before the
//                first round (no file: what the vault's file costs is part of its figure).
//   Read/<MiB>   vault: readBlob of the sealed file into bytes; baseline: decrypt the sealed
//                bytes, already in memory, into a newly allocated buffer (readied as the vault
//                readies its results: huge pages, faulted in by one call).
//   Export/<MiB> vault: exportBlob (a partial file renamed into place); baseline: decrypt the
//                sealed bytes in memory into a buffer and write it to a new file with fsync.
// SealToFile, OpenFile and OpenFileTo measure the same work one level down, the sealed-file
// functions called directly on this thread, against the same baselines: the gap between the two
// levels is what the worker, the key read and the future cost. OpenFile also gives "copy_floor":
// the baseline's time over the baseline's plus a bare copy of the sealed file from the page cache
// into memory already faulted in, the best ratio any read of the file into bytes can reach.
// Counters: "ratio" = baseline time / vault time (1.0 = as fast as the bare cipher; the aim is
// at least 0.8). "*_peak_x_file" = peak resident memory added by the operation / file size;
// "*_peak_x_piece" = the same in 128 KiB pieces.

#include "aead_baseline.h"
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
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

const unsigned char* bytesOf(const QByteArray& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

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

// A vault over an encrypted database with its files key, in the RAM folder.
struct Vault {
    QTemporaryDir dir{ramFolder() + QStringLiteral("-api-XXXXXX")};
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(
        dir.filePath(QStringLiteral("daten.db")), hexKey(randomKey()));
    FileVault vault{std::make_shared<AppVaultDatabase>(database),
                    dir.filePath(QStringLiteral("dateien")), &systemTime};

    Vault() {
        // The key, the folder and the worker threads exist before anything is measured.
        bench::await(vault.storeBlob(QStringLiteral("warm"), "x"));
    }
    ~Vault() { bench::await(database->close()); }
    FilesKey key() {
        const std::optional<QString> hex = bench::await(database->getMeta(FileVault::filesKeyName));
        return *FilesKey::fromHex(*hex);
    }
};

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

// The baseline's checks: the sealed file's tag is libsodium's, and the fast cipher gives the same
// bytes as libsodium on this key, nonce and data.
bool baselineAgrees(benchmark::State& state, const FilesKey& key, const QByteArray& plain) {
    const unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    if (bench::sameAsLibsodium(key.data(), nonce, sealedAssociatedData(benchId), plain))
        return true;
    state.SkipWithError("OpenSSL and libsodium give different bytes");
    return false;
}

// The baseline of a seal: the cipher alone, encrypting into a buffer whose pages are already
// there (out is faulted in before the first round), writing nothing.
void baselineSeal(const QByteArray& plain, QByteArray& out, const FilesKey& key) {
    unsigned char header[32] = {'Z', 'V', 'F', '1'};
    randombytes_buf(header + 4, 12);
    bench::fastSeal(key.data(), header + 4, sealedAssociatedData(benchId), bytesOf(plain),
                    std::size_t(plain.size()), reinterpret_cast<unsigned char*>(out.data()),
                    header + 16);
    benchmark::DoNotOptimize(out.constData());
}

// A sealed file of the size in the blob store, and its bytes in memory.
struct SealedFixture {
    SealedFixture(const LocalBlobStore& store, const FilesKey& key, qint64 size)
        : key(key), store(store), path(store.file(benchId)) {
        plain = randomBytes(size);
        durable::makeFolder(store.folder());
        store.writeWith(benchId, [&](int fd) { sealToFile(fd, path, plain, key, benchId); });
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        sealed = file.readAll();
    }
    // Decrypts the sealed bytes in memory into out; false when they do not authenticate.
    bool decryptInto(QByteArray& out) const {
        const unsigned char* in = bytesOf(sealed);
        return bench::fastOpen(key.data(), in + 4, sealedAssociatedData(benchId), in + 32,
                               std::size_t(sealed.size() - 32),
                               reinterpret_cast<unsigned char*>(out.data()), in + 16);
    }

    FilesKey key;
    LocalBlobStore store;
    QString path;
    QByteArray plain;
    QByteArray sealed;
};

// Seal, read and export, either through the vault's API or with the sealed-file functions.
enum class Level { api, function };

void sealAt(benchmark::State& state, Level level) {
    const qint64 size = state.range(0) * mib;
    const QByteArray plain = randomBytes(size);
    Vault api;
    const FilesKey key = api.key();
    if (!baselineAgrees(state, key, plain.left(4 * mib)))
        return;
    const LocalBlobStore& store = api.vault.blobStore();
    // Every page of the baseline's output is faulted in before anything is timed.
    QByteArray out(size, Qt::Uninitialized);
    std::memset(out.data(), 0, std::size_t(size));
    alternate(
        state, [&] { baselineSeal(plain, out, key); },
        [&] {
            if (level == Level::api) {
                bench::awaitAsleep(api.vault.storeBlob(benchId, plain));
                return;
            }
            const QString path = store.file(benchId);
            store.writeWith(benchId, [&](int fd) { sealToFile(fd, path, plain, key, benchId); });
        });
}

void readAt(benchmark::State& state, Level level) {
    Vault api;
    const SealedFixture fixture(api.vault.blobStore(), api.key(), state.range(0) * mib);
    if (!baselineAgrees(state, fixture.key, fixture.plain.left(4 * mib)))
        return;
    const qsizetype size = fixture.sealed.size() - 32;
    const auto baseline = [&] {
        QByteArray out(size, Qt::Uninitialized);
        // The vault readies its results the same way.
        prepareFreshBuffer(out.data(), std::size_t(size));
        if (!fixture.decryptInto(out))
            state.SkipWithError("baseline does not authenticate");
        benchmark::DoNotOptimize(out.constData());
    };
    alternate(state, baseline, [&] {
        const QByteArray opened =
            level == Level::api
                ? bench::awaitAsleep(api.vault.readBlob(benchId, QStringLiteral("Plan.pdf")))
                : openFile(fixture.path, fixture.key, benchId);
        if (opened.size() != size)
            state.SkipWithError("vault read the wrong size");
        benchmark::DoNotOptimize(opened.constData());
    });
    if (level == Level::function) {
        // The floor of any read of a file into bytes: its bytes must come from the page cache
        // once. "copy_floor" = baseline / (baseline + that copy into memory already faulted).
        QByteArray copy(fixture.sealed.size(), Qt::Uninitialized);
        std::memset(copy.data(), 0, std::size_t(copy.size()));
        std::vector<double> floors;
        for (int round = 0; round < 7; ++round) {
            auto start = std::chrono::steady_clock::now();
            baseline();
            const double base = seconds(start);
            start = std::chrono::steady_clock::now();
            const durable::Descriptor file = durable::Descriptor::open(fixture.path, O_RDONLY);
            durable::readFull(file.get(), copy.data(), std::size_t(copy.size()), fixture.path);
            floors.push_back(base / (base + seconds(start)));
        }
        state.counters["copy_floor_min"] = *std::min_element(floors.begin(), floors.end());
        state.counters["copy_floor_median"] = median(floors);
    }
}

void exportAt(benchmark::State& state, Level level) {
    Vault api;
    const SealedFixture fixture(api.vault.blobStore(), api.key(), state.range(0) * mib);
    if (!baselineAgrees(state, fixture.key, fixture.plain.left(4 * mib)))
        return;
    const QString folder = api.dir.filePath(QStringLiteral("export"));
    const QString baselinePath = api.dir.filePath(QStringLiteral("baseline.pdf"));
    const QString copy = api.dir.filePath(QStringLiteral("Plan.pdf"));
    QByteArray out(fixture.sealed.size() - 32, Qt::Uninitialized);
    std::memset(out.data(), 0, std::size_t(out.size())); // faulted in before anything is timed
    alternate(
        state,
        [&] {
            if (!fixture.decryptInto(out))
                state.SkipWithError("baseline does not authenticate");
            writeNewFile(baselinePath, nullptr, 0, out);
        },
        [&] {
            if (level == Level::api) {
                bench::awaitAsleep(
                    api.vault.exportBlob(benchId, QStringLiteral("Plan.pdf"), folder));
                return;
            }
            durable::writeFile(
                copy, [&](int fd) { openFileTo(fixture.path, fixture.key, benchId, fd, copy); },
                0600);
        });
}

void Seal(benchmark::State& state) {
    sealAt(state, Level::api);
}
void Read(benchmark::State& state) {
    readAt(state, Level::api);
}
void Export(benchmark::State& state) {
    exportAt(state, Level::api);
}
void SealToFile(benchmark::State& state) {
    sealAt(state, Level::function);
}
void OpenFile(benchmark::State& state) {
    readAt(state, Level::function);
}
void OpenFileTo(benchmark::State& state) {
    exportAt(state, Level::function);
}

// At least seven alternating rounds each, so min and median mean something.
BENCHMARK(Seal)->Arg(1)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Read)->Arg(1)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Arg(1)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SealToFile)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OpenFile)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OpenFileTo)->Arg(100)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    bench::await(database->customStatement(
        QStringLiteral("INSERT INTO customers (id, created_at, updated_at, name) VALUES ('c', "
                       "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'Kunde')")));
    bench::await(database->customStatement(QStringLiteral(
        "INSERT INTO parts (id, created_at, updated_at, customer_id, name) VALUES ('p', "
        "'2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'c', 'Teil')")));
    FileVault vault(std::make_shared<AppVaultDatabase>(database),
                    dir.filePath(QStringLiteral("dateien")), &systemTime);
    // Key, folder, worker threads and their pieces: set up before anything is measured.
    bench::await(vault.storeBlob(QStringLiteral("warm"), "x"));
    bench::await(
        vault.exportBlob(QStringLiteral("warm"), QStringLiteral("w"), dir.filePath("warm")));

    AddResult added;
    const double add =
        peakGrowth([&] { added = bench::await(vault.add(source, QStringLiteral("p"))); });
    const double read = peakGrowth([&] {
        const QByteArray plain = bench::await(vault.read(added.attachment));
        benchmark::DoNotOptimize(plain.constData());
    });
    const double exported = peakGrowth([&] {
        bench::await(vault.exportBlob(added.attachment.id, QStringLiteral("gross.pdf"),
                                      dir.filePath(QStringLiteral("export"))));
    });
    std::printf("%f %f %f\n", add / double(size), read / double(size), exported / double(size));
    bench::await(database->close());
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
    // The vault's futures continue on the thread of the application object.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
