// The NC program library's scan of the watched folder, on real files, the real vault and the
// real encrypted database (all in one temporary folder on the same file system).
//
// NcRescanUnchanged: 10,000 unchanged program files in nested folders (10 × 10 folders of 100),
// scanned again after a first scan. Baseline: a bare recursive std::filesystem walk of the same
// tree with one stat (size and time) per file. Counter "ratio" = scan time / walk time (aim ≤ 3).
//
// NcFirstScan/<MiB>: the first scan of that many MiB of program files (64 KiB to 4 MiB each) into
// an empty library: hashing, sealing into the vault, one transaction per batch. Baseline: the
// same files read, hashed with OpenSSL's SHA-256 and encrypted with the fastest one-thread
// ChaCha20-Poly1305 of this machine (OpenSSL's EVP, aead_baseline.h) into a buffer, written with
// header to a new file and synced, one thread per core; none of the vault's own code. Counter
// "ratio" = baseline time / scan time, i.e. the scan's throughput as a share of the bare one
// (aim ≥ 0.7).
//
// Iterations alternate baseline and scan; each figure is the sum over the iterations.

#include "aead_baseline.h"
#include "bench_support.h"
#include "core/clock.h"
#include "core/database/app_database.h"
#include "core/uuid_v7.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/data/local_blob_store.h"
#include "features/attachments/data/sealed_file.h"
#include "features/nc/data/database_nc_store.h"
#include "features/nc/data/nc_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tervix;

namespace {

template <typename T> T wait(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// The library of one data folder: database, vault and scan.
struct Library {
    explicit Library(const QString& folder)
        : db(std::make_shared<AppDatabase>(folder + QStringLiteral("/daten.db"),
                                           QByteArray(64, 'a'))),
          vault(std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(db),
                                            folder + QStringLiteral("/dateien"), &systemTime)),
          library(std::make_shared<DatabaseNcStore>(db), vault, &systemTime) {
        wait(db->select(QStringLiteral("SELECT 1"))); // opened and unlocked before any timing
    }
    ~Library() { wait(db->close()); }

    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<FileVault> vault;
    NcLibrary library;
};

// The bare walk: every regular file below the folder, one stat each.
qint64 walk(const std::filesystem::path& root) {
    qint64 sum = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            sum += info.st_size + info.st_mtim.tv_nsec;
    }
    return sum;
}

// The bare seal of one file: the fastest cipher into a buffer, header and ciphertext written to a
// new file and synced.
bool bareSeal(const QString& path, const QByteArray& plain, const FilesKey& key,
              const QString& id) {
    QByteArray sealed(32 + plain.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, "ZVF1", 4);
    secureNonce(out + 4, 12);
    if (!bench::fastSeal(key.data(), out + 4, sealedAssociatedData(id),
                         reinterpret_cast<const unsigned char*>(plain.constData()),
                         std::size_t(plain.size()), out + 32, out + 16))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, sealed.constData(), std::size_t(sealed.size())) == ssize_t(sealed.size()) &&
        ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

void NcRescanUnchanged(benchmark::State& state) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("nc"));
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int f = 0; f < 100; ++f) {
                const int n = (a * 10 + b) * 100 + f;
                writeBytes(
                    QStringLiteral("%1/Maschine%2/Kunde%3/O%4.nc").arg(folder).arg(a).arg(b).arg(n),
                    QStringLiteral("%\nO%1\nN10 G0 X%2 Y%3\nN20 G1 Z-1 F200\nM30\n")
                        .arg(n)
                        .arg(a)
                        .arg(b)
                        .toUtf8());
            }
        }
    }
    QDir().mkpath(dir.filePath(QStringLiteral("daten")));
    Library library(dir.filePath(QStringLiteral("daten")));
    wait(library.library.scan(folder)); // the first scan stores all 10,000
    const std::filesystem::path root(folder.toStdString());
    double bare = 0;
    double scan = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(walk(root));
        bare += seconds(start);

        start = std::chrono::steady_clock::now();
        wait(library.library.scan(folder));
        const double elapsed = seconds(start);
        scan += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = scan / bare;
    state.counters["walk_ms"] = bare / double(state.iterations()) * 1000;
}

void NcFirstScan(benchmark::State& state) {
    const qint64 total = state.range(0) * 1024 * 1024;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("nc"));
    QStringList files;
    QRandomGenerator random(4711);
    const qint64 sizes[] = {64 * 1024, 256 * 1024, 1024 * 1024, 4 * 1024 * 1024};
    qint64 written = 0;
    for (int n = 0; written < total; ++n) {
        const qint64 size = std::min(sizes[n % 4], total - written);
        QByteArray bytes(size, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        const QString path = QStringLiteral("%1/Maschine%2/O%3.nc").arg(folder).arg(n % 8).arg(n);
        writeBytes(path, bytes);
        files.append(path);
        written += size;
    }
    const FilesKey key = FilesKey::random();
    {
        const unsigned char nonce[12] = {7};
        if (!bench::sameAsLibsodium(key.data(), nonce, sealedAssociatedData(QStringLiteral("x")),
                                    QByteArray(100000, 'n'))) {
            state.SkipWithError("OpenSSL and libsodium give different bytes");
            return;
        }
    }
    const int cores = std::max(1, QThread::idealThreadCount());
    double bare = 0;
    double scan = 0;
    std::vector<double> ratios;
    int round = 0;
    for (auto _ : state) {
        // Bare: read, hash and seal every file, the files shared out over one thread per core.
        const LocalBlobStore blobs(dir.filePath(QStringLiteral("bare")));
        QDir().mkpath(blobs.folder());
        auto start = std::chrono::steady_clock::now();
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < cores; ++t) {
            threads.emplace_back([&] {
                for (int i = next++; i < files.size(); i = next++) {
                    QFile file(files.at(i));
                    if (!file.open(QIODevice::ReadOnly))
                        std::abort();
                    const QByteArray bytes = file.readAll();
                    unsigned char digest[32];
                    EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, nullptr,
                               EVP_sha256(), nullptr);
                    benchmark::DoNotOptimize(digest);
                    const QString id = newUuidV7();
                    if (!bareSeal(blobs.file(id), bytes, key, id))
                        std::abort();
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        const double bareElapsed = seconds(start);
        bare += bareElapsed;
        QDir(blobs.folder()).removeRecursively();

        // The scan into a fresh library.
        const QString data = dir.filePath(QStringLiteral("daten%1").arg(round++));
        QDir().mkpath(data);
        {
            Library library(data);
            start = std::chrono::steady_clock::now();
            wait(library.library.scan(folder));
            const double elapsed = seconds(start);
            scan += elapsed;
            ratios.push_back(bareElapsed / elapsed);
            state.SetIterationTime(elapsed);
            if (wait(library.db->select(QStringLiteral("SELECT COUNT(*) FROM nc_versions")))
                    .front()
                    .value(0)
                    .toInt() != files.size())
                state.SkipWithError("not every file was stored");
        }
        QDir(data).removeRecursively();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    state.counters["ratio"] = bare / scan;
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = bench::median(ratios);
    state.counters["files"] = double(files.size());
    state.counters["threads"] = cores;
}

BENCHMARK(NcRescanUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(NcFirstScan)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
