// The phone link end to end: the device server on the UI thread with the real database, files
// and sealed link, phones of the tests' own making on loopback. Every figure is a ratio against
// a baseline measured alternately in the same run:
//  - RemoteSelect: SELECT of 10,000 orders by a phone (request sealed, the statement on the
//    database worker, the rows encoded, sealed, sent, opened and decoded by the phone) over the
//    same SELECT through our SQL layer on the PC. Counter "remote_over_local_*" (aim ≤ 3).
//  - FileRange/<MiB per range>/<ranges in flight>: 100 MiB of a stored file fetched by
//    "blob.read" on a phone thread, against one thread sealing 100 MiB in 4 MiB pieces with the
//    fastest one-thread ChaCha20-Poly1305 of this machine (OpenSSL's EVP, aead_baseline.h; checked
//    to give libsodium's bytes, which the link is defined by). Counter "ratio_*" = sealing time /
//    fetch time (aim ≥ 0.5).
//  - Handshake: connect, "hello", challenge, "ready", "welcome", against connect and a greeting
//    the server refuses (one plain round trip). Counters "hello_ms", "over_plain_*".
//  - TwentyPhones: 20 phones on threads of their own shake hands and each run 10 SELECTs of
//    500 orders and fetch 8 MiB in ranges; the longest gap between two turns of the UI thread's
//    event loop, against the longest gap while it idles for as long. Counters "stall_ms",
//    "idle_stall_ms" (medians), "stall_ms_max".

#include "aead_baseline.h"
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/uuid_v7.h"
#include "features/devices/data/device_server.h"
#include "features/devices/test_phone.h"
#include "support/in_memory_secret_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <sodium.h>
#include <vector>

using namespace tervix;
using bench::await;
using tervix::bench::median;
using namespace tervix::testing;

namespace {

constexpr qint64 mib = 1024 * 1024;
const QString version = QStringLiteral("0.1.16");
const QString pcId = QStringLiteral("0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b");

// A phone's thread, with an event loop of its own for its socket.
std::unique_ptr<QThread> phoneThread(std::function<void()> work) {
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->start();
    return thread;
}

// Serves on the UI thread's loop until the phone thread has finished.
void joinServing(QThread& phone) {
    QEventLoop loop;
    QObject::connect(&phone, &QThread::finished, &loop, &QEventLoop::quit);
    if (!phone.isFinished())
        loop.exec();
    phone.wait();
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

quint16 freePortBlock() {
    for (quint16 base = 41000; base < 60000; base += 17) {
        bool free = true;
        for (int i = 0; i < 10 && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (free)
            return base;
    }
    return 0;
}

LinkValue n(qint64 value) {
    return LinkValue(value);
}

LinkValue select(const QString& sql) {
    return LinkValue(LinkList{n(3), n(3), LinkValue(sql), LinkValue(LinkList{}), LinkValue()});
}

// The PC: an encrypted database with 10,000 orders, a file of 100 MiB in the file folder, the
// device server on loopback and 20 paired phones.
struct Pc {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::unique_ptr<DeviceServer> server;
    QString fileId = newUuidV7();
    quint16 port = 0;
    std::vector<PairedAnswer> phones;

    Pc() {
        db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("daten.db")),
                                           QByteArray(64, 'a'));
        await(db->transaction([](SqlConnection& c) {
            const QString now = QStringLiteral("2025-03-14T08:00:00.000Z");
            for (int i = 0; i < 10000; ++i)
                c.execute(QStringLiteral("INSERT INTO orders (id, created_at, updated_at, "
                                         "customer, part_name, drawing_number, quantity, "
                                         "material, due_date, status) VALUES "
                                         "(?, ?, ?, ?, ?, ?, ?, '1.4301', '2025-04-01', ?)"),
                          {newUuidV7(), now, now, QStringLiteral("Kunde %1").arg(i % 300),
                           QStringLiteral("Teil %1").arg(i), QStringLiteral("Z-%1").arg(i),
                           1 + i % 50,
                           i % 2 ? QStringLiteral("inquiry") : QStringLiteral("quote")});
        }));
        const QString files = dir.filePath(QStringLiteral("dateien"));
        QDir().mkpath(files);
        QFile file(files + QLatin1Char('/') + fileId + QStringLiteral(".enc"));
        file.open(QIODevice::WriteOnly);
        QByteArray block(mib, Qt::Uninitialized);
        for (int i = 0; i < 100; ++i) {
            randombytes_buf(block.data(), std::size_t(block.size()));
            file.write(block);
        }
        file.close();

        DeviceServerSettings settings;
        settings.pcId = pcId;
        settings.pcName = QStringLiteral("Werkstatt-PC");
        settings.version = version;
        settings.firstPort = freePortBlock();
        QUdpSocket udp;
        udp.bind(QHostAddress::LocalHost, 0);
        settings.discoveryPort = udp.localPort();
        udp.close();
        settings.bindAddress = QHostAddress(QHostAddress::LocalHost);
        settings.localAddresses = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
        settings.log = [](const QString&) {};
        settings.failureLimit = 1'000'000;
        // Twenty phones on loopback share one address.
        settings.maxHandshakesPerAddress = 32;
        settings.database.executorsPerConnection = 64;
        server = std::make_unique<DeviceServer>(db, std::make_shared<PairedDevices>(db, secrets),
                                                LocalBlobStore(files), settings);
        server->start();
        port = server->port();
        for (int i = 0; i < 20; ++i) {
            const std::optional<QrOffer> offer = readQr(server->offerPairing().toQr());
            TestPhone phone(quint16(offer->p));
            phones.push_back(*phone.pair(*offer, QStringLiteral("Handy %1").arg(i), version));
            phone.waitClosed();
        }
    }
    ~Pc() {
        await(server->stop());
        server.reset();
        await(db->close());
    }
    // A phone with its session open, on the calling thread; the greeting on the database
    // channel is read.
    std::unique_ptr<TestPhone> session(int which = 0) {
        auto phone = std::make_unique<TestPhone>(port);
        const PairedAnswer& paired = phones.at(std::size_t(which));
        if (!phone->hello(pcId, version, paired.device, paired.key))
            return nullptr;
        phone->receiveOn(1);
        return phone;
    }
    static Pc& shared() {
        std::unique_ptr<Pc>& pc = instance();
        if (!pc)
            pc = std::make_unique<Pc>();
        return *pc;
    }
    // Ends the shared PC while the application object still exists: stopping its server and
    // closing its database complete through the event loop, which is gone once main() returns
    // (a PC left to the end of the process waited for them forever).
    static void release() { instance().reset(); }

private:
    static std::unique_ptr<Pc>& instance() {
        static std::unique_ptr<Pc> pc;
        return pc;
    }
};

// Fetches `total` bytes of the file in ranges of `length` with up to `window` requests in
// flight; the bytes received, or -1 on a failure.
qint64 fetch(TestPhone& phone, const QString& id, qint64 total, qint64 length, int window) {
    std::deque<qint64> inFlight;
    qint64 requested = 0;
    qint64 received = 0;
    while (received < total) {
        while (requested < total && int(inFlight.size()) < window) {
            inFlight.push_back(phone.sendCall(
                QStringLiteral("blob.read"),
                LinkValue(LinkMap{{QStringLiteral("id"), LinkValue(id)},
                                  {QStringLiteral("offset"), n(requested % (100 * mib))},
                                  {QStringLiteral("length"), n(length)}})));
            requested += length;
        }
        const std::optional<std::pair<bool, LinkValue>> answer =
            phone.callAnswer(inFlight.front(), 30000);
        inFlight.pop_front();
        if (!answer || !answer->first || !answer->second.asBytes())
            return -1;
        received += answer->second.asBytes()->size();
    }
    return received;
}

void RemoteSelect(benchmark::State& state) {
    Pc& pc = Pc::shared();
    std::unique_ptr<TestPhone> phone = pc.session();
    const QString sql = QStringLiteral("SELECT * FROM orders");
    std::vector<double> ratios;
    std::vector<double> remote;
    std::vector<double> local;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const SqlRows rows = await(pc.db->select(sql));
        local.push_back(since(start));
        benchmark::DoNotOptimize(rows.size());

        start = std::chrono::steady_clock::now();
        const std::optional<LinkValue> answer = phone->database(select(sql), 60000);
        remote.push_back(since(start));
        // [11, columns, names…, rows, values…]
        const LinkList* result =
            answer && answer->asList() ? answer->asList()->at(2).asList() : nullptr;
        if (!result || result->size() < 2 ||
            *result->at(qsizetype(2 + *result->at(1).asInt())).asInt() != qint64(rows.size()))
            state.SkipWithError("Die Antwort des PCs fehlt oder stimmt nicht.");
        state.SetIterationTime(remote.back());
        ratios.push_back(remote.back() / local.back());
    }
    state.counters["remote_over_local_min"] = minimum(ratios);
    state.counters["remote_over_local_median"] = median(ratios);
    state.counters["remote_ms"] = median(remote) * 1000;
    state.counters["local_ms"] = median(local) * 1000;
}

void FileRange(benchmark::State& state) {
    Pc& pc = Pc::shared();
    const qint64 total = 100 * mib;
    const qint64 length = state.range(0) * mib;
    const int window = int(state.range(1));
    const QByteArray key(32, 'k');
    QByteArray plain(4 * mib, Qt::Uninitialized);
    randombytes_buf(plain.data(), std::size_t(plain.size()));
    QByteArray out(plain.size(), Qt::Uninitialized);
    unsigned char tag[16];
    unsigned char nonce[12] = {};
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    if (!bench::sameAsLibsodium(k, nonce, {}, plain)) {
        state.SkipWithError("OpenSSL and libsodium give different bytes");
        return;
    }
    std::vector<double> ratios;
    std::vector<double> speeds;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (qint64 done = 0; done < total; done += plain.size()) {
            ++nonce[11];
            bench::fastSeal(k, nonce, {}, reinterpret_cast<const unsigned char*>(plain.constData()),
                            std::size_t(plain.size()), reinterpret_cast<unsigned char*>(out.data()),
                            tag);
            benchmark::DoNotOptimize(out.data());
        }
        const double baseline = since(start);

        std::atomic<qint64> received{0};
        double linkTime = 0;
        std::unique_ptr<QThread> phone = phoneThread([&] {
            {
                std::unique_ptr<TestPhone> session = pc.session();
                if (session) {
                    const auto begin = std::chrono::steady_clock::now();
                    received = fetch(*session, pc.fileId, total, length, window);
                    linkTime = since(begin);
                }
            }
        });
        joinServing(*phone);
        if (received.load() != total)
            state.SkipWithError("Die Datei kam nicht ganz an.");
        state.SetIterationTime(linkTime);
        ratios.push_back(baseline / linkTime);
        speeds.push_back(double(total) / mib / linkTime);
    }
    state.counters["ratio_min"] = minimum(ratios);
    state.counters["ratio_median"] = median(ratios);
    state.counters["link_MiBps"] = median(speeds);
}

// Where the time of one request goes: one "blob.read" of the given KiB at a time (0 = "ping"),
// the median round trip, against sealing and opening the same bytes once each with the fastest
// one-thread ChaCha20-Poly1305 (aead_baseline.h). Counter "round_trip_ms", "crypto_ms",
// "over_crypto".
void RangeRoundTrip(benchmark::State& state) {
    Pc& pc = Pc::shared();
    const qint64 length = state.range(0) * 1024;
    QByteArray bytes(qMax<qint64>(length, 1), Qt::Uninitialized);
    randombytes_buf(bytes.data(), std::size_t(bytes.size()));
    const QByteArray key(32, 'k');
    unsigned char tag[16];
    const unsigned char nonce[12] = {};
    std::vector<double> trips;
    std::vector<double> crypto;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto* data = reinterpret_cast<unsigned char*>(bytes.data());
        const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
        if (!bench::fastSeal(k, nonce, {}, data, std::size_t(length), data, tag) ||
            !bench::fastOpen(k, nonce, {}, data, std::size_t(length), data, tag))
            state.SkipWithError("Öffnen misslang.");
        crypto.push_back(since(start));
        double trip = 0;
        std::unique_ptr<QThread> phone = phoneThread([&] {
            std::unique_ptr<TestPhone> session = pc.session();
            if (!session)
                return;
            for (int i = 0; i < 9; ++i) {
                const auto begin = std::chrono::steady_clock::now();
                if (length == 0)
                    session->call(QStringLiteral("ping"), LinkValue());
                else
                    session->call(QStringLiteral("blob.read"),
                                  LinkValue(LinkMap{{QStringLiteral("id"), LinkValue(pc.fileId)},
                                                    {QStringLiteral("offset"), n(i * length)},
                                                    {QStringLiteral("length"), n(length)}}),
                                  30000);
                trip += since(begin) / 9;
            }
        });
        joinServing(*phone);
        trips.push_back(trip);
        state.SetIterationTime(trip);
    }
    state.counters["round_trip_ms"] = median(trips) * 1000;
    state.counters["crypto_ms"] = median(crypto) * 1000;
    state.counters["over_crypto"] = median(trips) / median(crypto);
}

void Handshake(benchmark::State& state) {
    Pc& pc = Pc::shared();
    std::vector<double> hello;
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            TestPhone phone(pc.port);
            phone.greet(QStringLiteral("0.0.0"), pcId, QStringLiteral("hello"),
                        LinkValue(pc.phones[0].device));
        }
        const double plain = since(start);
        start = std::chrono::steady_clock::now();
        {
            TestPhone phone(pc.port);
            if (!phone.hello(pcId, version, pc.phones[0].device, pc.phones[0].key))
                state.SkipWithError("Der Handschlag misslang.");
            hello.push_back(since(start));
        }
        ratios.push_back(hello.back() / plain);
        state.SetIterationTime(hello.back());
        QCoreApplication::processEvents();
    }
    state.counters["hello_ms"] = median(hello) * 1000;
    state.counters["over_plain_min"] = minimum(ratios);
    state.counters["over_plain_median"] = median(ratios);
}

// Serves on the UI thread's loop until `finished` says so; the longest gap between two turns of
// the loop, seen by a timer that wants to run every millisecond.
double longestGap(const std::function<bool()>& finished) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (finished())
            loop.quit();
    });
    tick.start();
    loop.exec();
    return double(longest) / 1e6;
}

void TwentyPhones(benchmark::State& state) {
    Pc& pc = Pc::shared();
    std::vector<double> stalls;
    std::vector<double> idle;
    for (auto _ : state) {
        std::atomic<int> finished{0};
        std::atomic<int> failed{0};
        std::vector<std::unique_ptr<QThread>> phones;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
            phones.push_back(phoneThread([&, i] {
                std::unique_ptr<TestPhone> phone = pc.session(i);
                bool ok = phone != nullptr;
                for (int q = 0; ok && q < 10; ++q) {
                    const std::optional<LinkValue> rows = phone->database(
                        select(QStringLiteral("SELECT * FROM orders LIMIT 500 OFFSET %1")
                                   .arg((i * 10 + q) * 37 % 9000)),
                        60000);
                    ok = rows && *rows->asList()->at(0).asInt() == 1;
                }
                ok = ok && fetch(*phone, pc.fileId, 8 * mib, mib, 2) == 8 * mib;
                if (!ok)
                    ++failed;
                ++finished;
            }));
        const double stall = longestGap([&] { return finished.load() == 20; });
        const double busy = since(start);
        for (const std::unique_ptr<QThread>& phone : phones)
            phone->wait();
        if (failed.load() > 0)
            state.SkipWithError("Nicht jedes Handy kam durch.");
        stalls.push_back(stall);
        const auto quiet = std::chrono::steady_clock::now();
        idle.push_back(longestGap([&] { return since(quiet) >= busy; }));
        state.SetIterationTime(busy);
    }
    state.counters["stall_ms"] = median(stalls);
    state.counters["stall_ms_max"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters["idle_stall_ms"] = median(idle);
}

BENCHMARK(RemoteSelect)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FileRange)
    ->Args({4, 1})
    ->Args({4, 4})
    ->Args({1, 8})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RangeRoundTrip)
    ->Arg(0)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(4096)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Handshake)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TwentyPhones)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Pc::release();
    return 0;
}
