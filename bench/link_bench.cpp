// Throughput of the sealed phone link against the fastest bare ChaCha20-Poly1305 of this machine
// (OpenSSL's EVP, aead_baseline.h), measured alternately in the same run.
//
// Link: the PC's SecureLink sends 100 MiB as 25 messages of 4 MiB (byte arrays) over a loopback
// TCP connection; a phone thread reads the frames with a blocking socket and opens each one with
// the baseline's construction under the keys it derives itself (a phone app takes its platform's
// fastest; a wrong byte of the PC's fails the opening). The time runs from the first send until the
// phone has opened the last byte. Baseline: the same 100 MiB sealed in 4 MiB pieces by one thread,
// checked first to give libsodium's bytes.
//
// Counters: "ratio_min" / "ratio_median" = baseline time / link time over the iterations (1.0 =
// the link moves data as fast as one thread can seal it); "link_MiBps" the median link speed.

#include "aead_baseline.h"
#include "bench_support.h"
#include "features/devices/link/frame_socket.h"
#include "features/devices/link/secure_link.h"
#include "features/devices/link/value_codec.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tervix;
using tervix::bench::median;

namespace {

constexpr qint64 mib = 1024 * 1024;
constexpr int messages = 25;
constexpr qint64 messageSize = 4 * mib;

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool readExactly(int fd, char* out, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::recv(fd, out, count, 0);
        if (got <= 0)
            return false;
        out += got;
        count -= std::size_t(got);
    }
    return true;
}

// The phone: connects, then opens every frame it gets under its receive key, counting bytes.
class Phone {
public:
    Phone(quint16 port, QByteArray receiveKey) : _key(std::move(receiveKey)) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        _thread = std::thread([this] { run(); });
    }
    ~Phone() {
        ::shutdown(_fd, SHUT_RDWR);
        _thread.join();
        ::close(_fd);
    }
    qint64 opened() const { return _opened.load(); }
    bool failed() const { return _failed.load(); }

private:
    void run() {
        QByteArray frame;
        for (quint64 counter = 0;; ++counter) {
            char header[4];
            if (!readExactly(_fd, header, 4))
                return;
            const quint32 length = qFromBigEndian<quint32>(header);
            frame.resize(length);
            if (!readExactly(_fd, frame.data(), length))
                return;
            unsigned char nonce[12] = {};
            qToBigEndian(counter, nonce + 4);
            auto* data = reinterpret_cast<unsigned char*>(frame.data());
            if (!bench::fastOpen(reinterpret_cast<const unsigned char*>(_key.constData()), nonce,
                                 {}, data, length - 16, data, data + length - 16)) {
                _failed = true;
                return;
            }
            // Tag, count and the byte array's own header are not payload.
            _opened += qint64(length) - 16 - 5;
        }
    }

    QByteArray _key;
    int _fd = -1;
    std::thread _thread;
    std::atomic<qint64> _opened{0};
    std::atomic<bool> _failed{false};
};

void LinkThroughput(benchmark::State& state) {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const QByteArray key(32, 'k');
    const QByteArray phoneNonce(32, 'p');
    const QByteArray pcNonce(32, 'c');
    const QByteArray phoneKey =
        hkdfSha256(key, phoneNonce + pcNonce, "quenlor1-session-pc-to-phone", 32);

    QByteArray payload(messageSize, Qt::Uninitialized);
    randombytes_buf(payload.data(), std::size_t(payload.size()));
    const LinkValue message(payload);
    QByteArray out(messageSize, Qt::Uninitialized);
    unsigned char tag[16];
    unsigned char nonce[12] = {};

    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    if (!bench::sameAsLibsodium(keyBytes, nonce, {}, payload)) {
        state.SkipWithError("Die Vergleichsverschlüsselung weicht von libsodium ab.");
        return;
    }

    std::vector<double> ratios;
    std::vector<double> speeds;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < messages; ++i) {
            nonce[11] = static_cast<unsigned char>(i);
            bench::fastSeal(
                keyBytes, nonce, {}, reinterpret_cast<const unsigned char*>(payload.constData()),
                std::size_t(messageSize), reinterpret_cast<unsigned char*>(out.data()), tag);
            benchmark::DoNotOptimize(out.data());
        }
        const double baseline = since(start);

        Phone phone(server.serverPort(), phoneKey);
        while (!server.hasPendingConnections())
            server.waitForNewConnection(100);
        auto link = SecureLink::start(new FrameSocket(server.nextPendingConnection()), pcNonce,
                                      phoneNonce, LinkMode::session, key);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < messages; ++i)
            link->send(message);
        while (phone.opened() < messages * messageSize && !phone.failed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double linkTime = since(start);
        if (phone.failed())
            state.SkipWithError("Der Empfänger konnte einen Rahmen nicht öffnen.");
        link->close();
        link.reset();
        QCoreApplication::processEvents();

        state.SetIterationTime(linkTime);
        ratios.push_back(baseline / linkTime);
        speeds.push_back(double(messages * messageSize) / mib / linkTime);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * messages * messageSize);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = median(ratios);
    state.counters["link_MiBps"] = median(speeds);
}

BENCHMARK(LinkThroughput)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
