// Backup benchmarks.
//
// Argon2idUnlock: opening a backup's password slot (Argon2id with 64 MiB, 3 passes, 1 lane,
// then ChaCha20-Poly1305) against libsodium's own Argon2id with the same parameters, the two
// alternating in every iteration. Counters: "unlock_ms" = time of one unlock; "ratio" = unlock
// time / libsodium's derivation time (1.0 = as fast as the bare key derivation).
//
// BackupVsZip/<MiB>: one backup run of a store with <MiB> of sealed files and a database of a
// tenth of that (VACUUM INTO, re-key, integrity check, archive, fsync, rename, pruning) against
// two copy floors of the same database file and sealed files, alternating in every iteration:
// the files stored into a ZIP with libzip directly (ZIP_CM_STORE, zlib's CRC-32) plus an fsync,
// and "zip -0" (Info-ZIP) plus an fsync. libzip's is the faster floor here ("zip -0" spends
// most of its time in a CRC-32 of its own), so "ratio" = backup time / libzip store time;
// "ratio_zip0" = backup time / "zip -0" time, the floor the aim was first stated against. Both
// with "_min" and "_median" over the iterations' own ratios; "store_s", "zip_s" the floors.
//
// RestoreVsUnzip/<MiB>: unlocking that backup with the recovery code (extract with all bounds,
// re-key, integrity check, order count) against extracting the same archive with libzip
// directly. "ratio" = unlock time / extract time.
//
// BackupPeakMemory/<MiB>: the growth of the peak resident size (VmHWM) of a child process
// during one backup run, in MiB ("peak_mib"): it stays the same for 256 MiB and 2 GiB stores.
//
// The stores lie in /dev/shm/tervix-backup-bench/<MiB> (RAM, so a busy shared disk does not
// decide the figures) and are made once per machine start. Every benchmark runs five
// repetitions (BackupVsZip five iterations, with "ratio_min" and "ratio_median" over the
// iterations' own ratios); the aggregates include the minimum and the median.

#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/product_info.h"
#include "core/secrets/secret_store.h"
#include "features/backup/data/app_backup_database.h"
#include "features/backup/data/backup_service.h"
#include "features/backup/data/restore_service.h"
#include "features/backup/domain/key_slot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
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
#include <zip.h>

extern char** environ;

using namespace tervix;

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Argon2idUnlock(benchmark::State& state) {
    if (sodium_init() < 0)
        state.SkipWithError("libsodium");
    QByteArray dataKey(32, Qt::Uninitialized);
    randombytes_buf(dataKey.data(), 32);
    const QString password = QStringLiteral("Unser Betrieb seit 1987 gut");
    const QList<KeySlot> slots{KeySlots::forPassword(dataKey, password)};
    const QByteArray secret = password.toUtf8();
    const QByteArray& salt = slots.first().salt;
    unsigned char derived[32];
    double baseline = 0;
    double unlock = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (crypto_pwhash(derived, sizeof derived, secret.constData(),
                          static_cast<unsigned long long>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), 3,
                          size_t(65536) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
            state.SkipWithError("crypto_pwhash");
        benchmark::DoNotOptimize(derived);
        baseline += seconds(start);

        start = std::chrono::steady_clock::now();
        const auto opened = KeySlots::open(slots, KeySlotType::password, password);
        const double once = seconds(start);
        if (!opened || *opened != dataKey)
            state.SkipWithError("slot did not open");
        unlock += once;
        state.SetIterationTime(once);
    }
    state.counters["unlock_ms"] = unlock / double(state.iterations()) * 1000;
    state.counters["ratio"] = unlock / baseline;
}

constexpr qint64 mib = 1024 * 1024;
const QString kPassword = QStringLiteral("Unser Betrieb seit 1987 gut");

class MemorySecrets : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& name) override {
        const auto it = _values.constFind(name);
        return it == _values.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    void write(const QString& name, const QByteArray& bytes) override { _values[name] = bytes; }
    void remove(const QString& name) override { _values.remove(name); }

private:
    QHash<QString, QByteArray> _values;
};

QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), std::size_t(size));
    return bytes;
}

long maxRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// A RAM-backed folder (/dev/shm when present): the figures compare the work, not the waits of
// a shared disk for its syncs.
QString benchFolder() {
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return base + QStringLiteral("/tervix-backup-bench");
}

// A store of sealedMiB of sealed files (2 MiB each) and a database of a tenth of that, with
// backups set up; made once and kept for later runs.
struct Store {
    QString folder;
    QString database;
    QString target;
    QByteArray key;
    QString code;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<BackupService> service;

    static ProductInfo product() {
        ProductInfo info;
        info.name = QStringLiteral("Quenlor Tervix");
        info.executableName = QStringLiteral("tervix");
        return info;
    }

    explicit Store(qint64 sealedMiB) {
        folder = benchFolder() + QStringLiteral("/%1").arg(sealedMiB);
        database = folder + QStringLiteral("/daten.db");
        target = folder + QStringLiteral("/ziel");
        QDir().mkpath(target);
        QFile keyFile(folder + QStringLiteral("/schluessel"));
        const bool made = keyFile.exists();
        if (made) {
            keyFile.open(QIODevice::ReadOnly);
            const QList<QByteArray> lines = keyFile.readAll().split('\n');
            key = QByteArray::fromHex(lines.value(0));
            code = QString::fromLatin1(lines.value(1));
        } else {
            QDir(folder).removeRecursively();
            QDir().mkpath(target);
            key = randomKey();
            code = RecoveryCode::generate();
        }
        secrets->write(QStringLiteral("database-key"), key);
        db = bench::awaitAsleep(openEncryptedDatabase(database, secrets));
        service = std::make_unique<BackupService>(
            std::make_shared<AppBackupDatabase>(db), database, folder + QStringLiteral("/dateien"),
            secrets, product(), [] { return QDateTime::currentDateTime(); });
        if (made)
            return;
        QDir().mkpath(folder + QStringLiteral("/dateien"));
        for (qint64 i = 0; i < sealedMiB / 2; ++i) {
            QFile file(folder + QStringLiteral("/dateien/0190aaaa-0000-7000-8000-%1.enc")
                                    .arg(i, 12, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(randomBytes(2 * mib));
        }
        const qint64 rows = sealedMiB * mib / 10 / (64 * 1024);
        bench::awaitAsleep(db->transaction([rows](SqlConnection& c) {
            c.executeScript(QStringLiteral("CREATE TABLE ballast (x BLOB)"));
            for (qint64 i = 0; i < rows; ++i)
                c.execute(QStringLiteral("INSERT INTO ballast (x) VALUES (?)"),
                          {randomBytes(64 * 1024)});
        }));
        bench::awaitAsleep(service->configure(kPassword, code, target));
        keyFile.open(QIODevice::WriteOnly);
        keyFile.write(key.toHex() + '\n' + code.toLatin1());
    }
    ~Store() { bench::awaitAsleep(db->close()); }

    QStringList sealedFiles() const {
        QStringList paths;
        for (const QString& name : QDir(folder + QStringLiteral("/dateien")).entryList(QDir::Files))
            paths << folder + QStringLiteral("/dateien/") + name;
        return paths;
    }
};

std::map<qint64, std::unique_ptr<Store>>& stores() {
    static std::map<qint64, std::unique_ptr<Store>> made;
    return made;
}

Store& storeOf(qint64 sealedMiB) {
    auto& store = stores()[sealedMiB];
    if (!store)
        store = std::make_unique<Store>(sealedMiB);
    return *store;
}

// Closes the stores' databases while the application (and its event loop) still exists.
void closeStores() {
    stores().clear();
}

void syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
}

// The same bytes stored into a ZIP by "zip -0" (entry names without folders), then synced.
bool zipZero(const Store& store, const QString& output) {
    std::vector<std::string> arguments{"zip",
                                       "-0",
                                       "-q",
                                       "-X",
                                       "-j",
                                       QFile::encodeName(output).toStdString(),
                                       QFile::encodeName(store.database).toStdString()};
    for (const QString& path : store.sealedFiles())
        arguments.push_back(QFile::encodeName(path).toStdString());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "zip", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    syncFile(output);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same bytes stored into a ZIP with libzip directly, then synced.
void zipStored(const Store& store, const QString& output) {
    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(output).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    const auto add = [&](const QString& name, const QString& path) {
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, 0);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    };
    add(QStringLiteral("database.db"), store.database);
    for (const QString& path : store.sealedFiles())
        add(QStringLiteral("files/") + QFileInfo(path).fileName(), path);
    zip_close(archive);
    syncFile(output);
}

// Every entry of the archive into files of the folder, with libzip directly.
void unzipDirectly(const QString& archivePath, const QString& folder) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        const int fd =
            ::open(QFile::encodeName(folder + QLatin1Char('/') +
                                     QString(name).replace(QLatin1Char('/'), QLatin1Char('_')))
                       .constData(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
        zip_int64_t n = 0;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0)
            if (::write(fd, buffer.data(), size_t(n)) != n)
                break;
        ::close(fd);
        zip_fclose(file);
    }
    zip_discard(archive);
    ::syncfs(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY));
}

void BackupVsZip(benchmark::State& state) {
    Store& store = storeOf(state.range(0));
    const QString direct = store.folder + QStringLiteral("/direkt.zip");
    double baseline = 0;
    double stored = 0;
    double backup = 0;
    std::vector<double> ratios;
    std::vector<double> storeRatios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!zipZero(store, direct))
            state.SkipWithError("zip -0 failed (is the zip package installed?)");
        const double zipOnce = seconds(start);
        baseline += zipOnce;
        QFile::remove(direct);

        start = std::chrono::steady_clock::now();
        zipStored(store, direct);
        const double storeOnce = seconds(start);
        stored += storeOnce;
        QFile::remove(direct);

        start = std::chrono::steady_clock::now();
        const QString written = bench::awaitAsleep(store.service->runBackup());
        const double once = seconds(start);
        backup += once;
        ratios.push_back(once / zipOnce);
        storeRatios.push_back(once / storeOnce);
        state.SetIterationTime(once);
        QFile::remove(written);
    }
    state.counters["ratio"] = backup / stored;
    state.counters["ratio_min"] = minimum(storeRatios);
    state.counters["ratio_median"] = median(storeRatios);
    state.counters["ratio_zip0"] = backup / baseline;
    state.counters["ratio_zip0_min"] = minimum(ratios);
    state.counters["ratio_zip0_median"] = median(ratios);
    state.counters["store_s"] = stored / double(state.iterations());
    state.counters["zip_s"] = baseline / double(state.iterations());
}

void RestoreVsUnzip(benchmark::State& state) {
    Store& store = storeOf(state.range(0));
    const QString backup = bench::awaitAsleep(store.service->runBackup());
    RestoreService restorer(store.folder + QStringLiteral("/pc/daten.db"), store.secrets,
                            [] { return QDateTime::currentDateTime(); });
    double baseline = 0;
    double restore = 0;
    for (auto _ : state) {
        QTemporaryDir out(store.folder + QStringLiteral("/aus-XXXXXX"));
        auto start = std::chrono::steady_clock::now();
        unzipDirectly(backup, out.path());
        baseline += seconds(start);
        out.remove();

        start = std::chrono::steady_clock::now();
        const auto prepared =
            bench::awaitAsleep(restorer.unlock(backup, KeySlotType::recoveryCode, store.code));
        const double once = seconds(start);
        if (!prepared)
            state.SkipWithError("backup did not unlock");
        restore += once;
        state.SetIterationTime(once);
        bench::awaitAsleep(restorer.discard(*prepared));
    }
    QFile::remove(backup);
    state.counters["ratio"] = restore / baseline;
    state.counters["unzip_s"] = baseline / double(state.iterations());
}

// In a child: one backup run of the store, printing the growth of the peak resident size.
int peakMemoryChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Store& store = storeOf(std::atoll(argv[2]));
    bench::awaitAsleep(store.service->runBackup()); // threads, caches and the library warm
    const long before = maxRssKiB();
    const QString written = bench::awaitAsleep(store.service->runBackup());
    const long after = maxRssKiB();
    QFile::remove(written);
    std::printf("%f\n", double(after - before) / 1024);
    std::fflush(stdout);
    closeStores();
    return 0;
}

void BackupPeakMemory(benchmark::State& state) {
    double peak = 0;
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
        char flag[] = "--peak-memory-child";
        std::string size = std::to_string(state.range(0));
        char* argv[] = {self, flag, size.data(), nullptr};
        pid_t child = 0;
        posix_spawn(&child, self, &actions, nullptr, argv, environ);
        ::close(pipeFds[1]);
        char buffer[256] = {};
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (got <= 0 || std::sscanf(buffer, "%lf", &peak) != 1) {
            state.SkipWithError("child failed");
            return;
        }
    }
    state.counters["peak_mib"] = peak;
}

} // namespace

BENCHMARK(BackupVsZip)
    ->Arg(256)
    ->Arg(2048)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(RestoreVsUnzip)
    ->Arg(256)
    ->Arg(2048)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BackupPeakMemory)->Arg(256)->Arg(2048)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(Argon2idUnlock)
    ->Iterations(4)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--peak-memory-child") == 0)
        return peakMemoryChild(argc, argv);
    if (sodium_init() < 0)
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeStores();
    return 0;
}
