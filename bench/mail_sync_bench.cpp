// The mail intake at the size of a busy shop.
//
// InboxKeystroke: one real key (key_frames.h) in a search field over the inbox's list of 20,000
// mails in a shown window — the search index narrowed by the query and the list's rows set anew —
// to the end of the window's next frame. Counters "frame_ms" / "frame_max_ms" = mean and longest
// key (aim: inside a 60 Hz frame, 16 ms), "frame_per_16ms" = mean / 16.7 ms. The whole inbox
// page of the program, on the real start, is typed into by startup_bench's BM_TypingAtScale.
//
// FirstSync/<mails>: the first sync of a mailbox from the test Dovecot (scripts/services/
// dovecot.start; the benchmark finds it through TERVIX_TEST_IMAP like the tests), a tenth of the
// mails with a 1 MB PDF: connect, log in, search, fetch every message one by one, parse it, seal
// the attachments and store the rows in a fresh database. Baseline: a bare fetch of the same
// messages' BODY.PEEK[] by a plain blocking TLS client of OpenSSL on this thread (connect, log
// in, select, one UID FETCH per message, each answer only read and its literal's bytes counted),
// without the program's IMAP client, parsing or storing. Counters: "ratio" = sync time / bare
// fetch time (aim ≤ 2.5); "peak_mib" = the highest growth of the resident memory during a sync
// (VmHWM reset before it), to be compared between the two mailbox sizes.
//
//   work=$(mktemp -d) && bash scripts/services/dovecot.start "$work" &&
//   (set -a; . "$work/services.env"; build/bench/mail_sync_bench); bash
//   scripts/services/dovecot.stop "$work"

#include "bench_support.h"
#include "core/clock.h"
#include "core/database/app_database.h"
#include "features/attachments/data/app_vault_database.h"
#include "features/attachments/data/file_vault.h"
#include "features/mail/data/imap_client.h"
#include "features/mail/data/mail_connection.h"
#include "features/mail/data/mail_inbox.h"
#include "features/mail/domain/inbox_filter.h"
#include "features/mail/widgets/mail_list.h"
#include "key_frames.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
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

const QStringList kWords = {
    QStringLiteral("Angebot"),   QStringLiteral("Zeichnung"),    QStringLiteral("Flansch"),
    QStringLiteral("Stückzahl"), QStringLiteral("Liefertermin"), QStringLiteral("bitte"),
    QStringLiteral("Welle"),     QStringLiteral("Material"),     QStringLiteral("1.4404"),
    QStringLiteral("Grüße"),     QStringLiteral("Anfrage"),      QStringLiteral("Bohrung"),
    QStringLiteral("Toleranz"),  QStringLiteral("Oberfläche"),   QStringLiteral("eloxiert"),
    QStringLiteral("Rückfrage"), QStringLiteral("Auftrag"),      QStringLiteral("Lagerdeckel")};

QString words(QRandomGenerator& random, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(kWords.at(int(random.bounded(kWords.size()))));
    return out.join(QLatin1Char(' '));
}

QList<InboxMail> makeMails(int n) {
    QRandomGenerator random(2026);
    QList<InboxMail> mails;
    mails.reserve(n);
    const QDateTime start(QDate(2026, 12, 14), QTime(9, 0));
    for (int i = 0; i < n; ++i) {
        InboxMail mail;
        mail.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        mail.fromName = QStringLiteral("Einkauf Kunde %1").arg(i % 700);
        mail.fromAddress = QStringLiteral("einkauf%1@kunde%2.de").arg(i % 13).arg(i % 700);
        mail.subject = QStringLiteral("Anfrage %1 ").arg(10000 + i) + words(random, 4);
        mail.receivedAt = start.addSecs(-qint64(i) * 600);
        mail.body = words(random, 150 + int(random.bounded(250)));
        mail.state = i % 3 == 0 ? MailState::done : MailState::open;
        if (i % 4 == 0)
            mail.attachments.append({QUuid::createUuid().toString(QUuid::WithoutBraces),
                                     QStringLiteral("Zeichnung-%1.pdf").arg(20000 + i), 250000,
                                     std::nullopt});
        mails.append(mail);
    }
    return mails;
}

void InboxKeystroke(benchmark::State& state) {
    const QList<InboxMail> mails = makeMails(int(state.range(0)));
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 30));
    InboxSearch search;
    search.setMails(mails);
    // The search field over the list, in one shown window; each key narrows the list's rows.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    field->setFixedWidth(320);
    auto* list = new MailList;
    column->addWidget(field);
    column->addWidget(list, 1);
    window.resize(900, 800);
    window.show();
    list->setMails(mails, search.select(InboxFilter::all, QString()), now);
    QObject::connect(field, &QLineEdit::textChanged, list, [&](const QString& text) {
        list->setIndices(search.select(InboxFilter::all, text));
    });
    window.activateWindow();
    field->setFocus(Qt::OtherFocusReason);
    bench::runEventsFor(300);
    const bench::FrameCounter counter(&window);
    // A user typing and correcting a search, then clearing it.
    const std::vector<Qt::Key> typed = {Qt::Key_Z,         Qt::Key_E,         Qt::Key_I,
                                        Qt::Key_C,         Qt::Key_Backspace, Qt::Key_Backspace,
                                        Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_1,
                                        Qt::Key_2,         Qt::Key_3,         Qt::Key_Backspace,
                                        Qt::Key_Backspace, Qt::Key_Backspace};
    std::size_t k = 0;
    double total = 0;
    double longest = 0;
    for (auto _ : state) {
        const double ms = bench::keyToFrameMs(&window, counter, typed[k++ % typed.size()]);
        total += ms;
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1000);
    }
    const double n = double(state.iterations());
    state.counters["frame_ms"] = total / n;
    state.counters["frame_max_ms"] = longest;
    state.counters["frame_per_16ms"] = total / n / (1000.0 / 60);
}

BENCHMARK(InboxKeystroke)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(56);

// ---- The first sync against the test Dovecot ----

struct TestServer {
    QString base;
    quint16 port = 0;
    QString password;
    QList<QSslCertificate> ca;

    static std::optional<TestServer> find() {
        const QString base = qEnvironmentVariable("TERVIX_TEST_IMAP");
        if (base.isEmpty() || !QFile::exists(base + QStringLiteral("/port")))
            return std::nullopt;
        TestServer server;
        server.base = base;
        server.port = quint16(read(base + QStringLiteral("/port")).toUInt());
        server.password = QString::fromUtf8(read(base + QStringLiteral("/password")));
        server.ca = QSslCertificate::fromPath(base + QStringLiteral("/tls/ca.pem"));
        return server;
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    ImapOptions options() const {
        ImapOptions options;
        options.caCertificates = ca;
        return options;
    }
    // Puts the messages into a new user's Maildir, as arrived now; gives the user.
    QString fill(const QList<QByteArray>& messages) const {
        const QString user =
            QStringLiteral("b") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        const QString home = base + QStringLiteral("/mail/") + user;
        const QString maildir = home + QStringLiteral("/Maildir");
        for (const QString& folder :
             {home, maildir, maildir + QStringLiteral("/new"), maildir + QStringLiteral("/cur"),
              maildir + QStringLiteral("/tmp")}) {
            QDir().mkpath(folder);
            if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
                return {};
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QString path =
                maildir + QStringLiteral("/new/%1.M%2P%3.bench").arg(now).arg(i).arg(::getpid());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(messages.at(i)) != messages.at(i).size())
                return {};
            file.close();
            if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
                return {};
        }
        return user;
    }
    MailAccount account(const QString& user) const {
        MailAccount account;
        account.address = user + QStringLiteral("@beispiel.de");
        account.host = QStringLiteral("localhost");
        account.port = port;
        account.username = user;
        account.since = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0));
        return account;
    }
};

// A mail of a customer; with pdf, a 1 MB drawing attached in Base64.
QByteArray customerMail(int i, QRandomGenerator& random, bool pdf) {
    const QByteArray boundary = "----=_Teil_" + QByteArray::number(i);
    QByteArray text = words(random, 120 + int(random.bounded(200))).toUtf8();
    QByteArray mail =
        "From: Einkauf <einkauf" + QByteArray::number(i % 40) +
        "@kunde.de>\r\nTo: werkstatt@beispiel.de\r\nSubject: Anfrage " +
        QByteArray::number(10000 + i) + "\r\nMessage-ID: <bench-" + QByteArray::number(i) + "-" +
        QUuid::createUuid().toString(QUuid::Id128).toLatin1() +
        "@kunde.de>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0100\r\nMIME-Version: 1.0\r\n";
    if (!pdf)
        return mail +
               "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
               "8bit\r\n\r\n" +
               text + "\r\n";
    QByteArray drawing("%PDF-1.4\n");
    drawing.resize(1'000'000);
    random.fillRange(reinterpret_cast<quint32*>(drawing.data() + 12), (1'000'000 - 12) / 4);
    QByteArray encoded = drawing.toBase64();
    QByteArray wrapped;
    wrapped.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        wrapped += encoded.mid(at, 76) + "\r\n";
    return mail + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
           boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n--" +
           boundary +
           "\r\nContent-Type: application/pdf; name=\"Zeichnung.pdf\"\r\nContent-Disposition: "
           "attachment; filename=\"Zeichnung-" +
           QByteArray::number(i) + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrapped +
           "--" + boundary + "--\r\n";
}

// VmRSS or VmHWM of this process in KiB.
long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Lets VmHWM start again from the present resident size.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A plain IMAP client over a blocking TLS socket of OpenSSL, which does no more than send
// commands and read their answers: the least any client must do to fetch the messages.
class BareImap {
public:
    ~BareImap() {
        if (_ssl) {
            SSL_shutdown(_ssl);
            SSL_free(_ssl);
        }
        if (_context)
            SSL_CTX_free(_context);
        if (_fd >= 0)
            ::close(_fd);
    }
    // Connects to the loopback port, checks the server's certificate against the CA and reads the
    // greeting.
    bool connect(quint16 port, const QString& caFile) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        if (_fd < 0 || ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        _context = SSL_CTX_new(TLS_client_method());
        if (!_context || SSL_CTX_load_verify_locations(
                             _context, QFile::encodeName(caFile).constData(), nullptr) != 1)
            return false;
        SSL_CTX_set_verify(_context, SSL_VERIFY_PEER, nullptr);
        _ssl = SSL_new(_context);
        return _ssl && SSL_set1_host(_ssl, "localhost") == 1 &&
               SSL_set_tlsext_host_name(_ssl, "localhost") == 1 && SSL_set_fd(_ssl, _fd) == 1 &&
               SSL_connect(_ssl) == 1 && line().startsWith("* OK");
    }
    // Sends the command under a new tag and reads the answer up to its tagged line; gives the
    // bytes of the literals it carried, or -1 when the answer is not OK.
    qint64 command(const QByteArray& text) {
        const QByteArray tag = "b" + QByteArray::number(++_tags);
        const QByteArray sent = tag + ' ' + text + "\r\n";
        if (SSL_write(_ssl, sent.constData(), int(sent.size())) != int(sent.size()))
            return -1;
        qint64 literals = 0;
        while (true) {
            const QByteArray got = line();
            if (got.isEmpty())
                return -1;
            if (got.startsWith(tag + ' '))
                return got.startsWith(tag + " OK") ? literals : -1;
            // A literal "{n}" at the end of a line: n bytes follow, then the line goes on.
            if (got.endsWith("}\r\n")) {
                const qsizetype open = got.lastIndexOf('{');
                const qint64 n = got.mid(open + 1, got.size() - open - 4).toLongLong();
                if (!skip(n))
                    return -1;
                literals += n;
            }
        }
    }

private:
    bool fill() {
        if (_at > 0) {
            _buffer.remove(0, _at);
            _at = 0;
        }
        char piece[64 * 1024];
        const int n = SSL_read(_ssl, piece, int(sizeof piece));
        if (n <= 0)
            return false;
        _buffer.append(piece, n);
        return true;
    }
    QByteArray line() {
        while (true) {
            const qsizetype end = _buffer.indexOf("\r\n", _at);
            if (end >= 0) {
                const QByteArray got = _buffer.mid(_at, end + 2 - _at);
                _at = end + 2;
                return got;
            }
            if (!fill())
                return {};
        }
    }
    bool skip(qint64 n) {
        while (n > 0) {
            const qint64 held = _buffer.size() - _at;
            if (held >= n) {
                _at += qsizetype(n);
                return true;
            }
            n -= held;
            _buffer.clear();
            _at = 0;
            if (!fill())
                return false;
        }
        return true;
    }

    int _fd = -1;
    SSL_CTX* _context = nullptr;
    SSL* _ssl = nullptr;
    QByteArray _buffer;
    qsizetype _at = 0;
    int _tags = 0;
};

QByteArray quoted(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + bytes + '"';
}

// The bare fetch: every message's BODY.PEEK[] over the plain TLS client, one command each;
// gives the bytes fetched, or -1.
qint64 bareFetch(const TestServer& server, const QString& user, int count) {
    BareImap client;
    if (!client.connect(server.port, server.base + QStringLiteral("/tls/ca.pem")) ||
        client.command("LOGIN " + quoted(user) + ' ' + quoted(server.password)) < 0 ||
        client.command("SELECT INBOX") < 0)
        return -1;
    qint64 bytes = 0;
    for (int uid = 1; uid <= count; ++uid) {
        const qint64 got = client.command("UID FETCH " + QByteArray::number(uid) + " BODY.PEEK[]");
        if (got < 0)
            return -1;
        bytes += got;
    }
    client.command("LOGOUT");
    return bytes;
}

void FirstSync(benchmark::State& state) {
    const std::optional<TestServer> server = TestServer::find();
    if (!server) {
        state.SkipWithError("TERVIX_TEST_IMAP fehlt: Dovecot mit scripts/services/dovecot.start "
                            "starten");
        return;
    }
    const int count = int(state.range(0));
    QRandomGenerator random(1987);
    QList<QByteArray> messages;
    qint64 size = 0;
    for (int i = 0; i < count; ++i) {
        messages.append(customerMail(i, random, i % 10 == 0));
        size += messages.last().size();
    }
    const QString user = server->fill(messages);
    messages.clear();
    if (user.isEmpty()) {
        state.SkipWithError("Maildir not written");
        return;
    }
    // Dovecot indexes the new mailbox on the first access: not part of any figure.
    if (bareFetch(*server, user, 1) <= 0) {
        state.SkipWithError("bare fetch found no message");
        return;
    }
    const MailAccount account = server->account(user);
    double bare = 0;
    double sync = 0;
    long peak = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (bareFetch(*server, user, count) <= 0)
            state.SkipWithError("bare fetch failed");
        const double bareElapsed = seconds(start);
        bare += bareElapsed;

        QTemporaryDir dir;
        auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("daten.db")),
                                                QByteArray(64, 'a'));
        wait(db->select(QStringLiteral("SELECT 1")));
        auto vault =
            std::make_shared<FileVault>(std::make_shared<AppVaultDatabase>(db),
                                        dir.filePath(QStringLiteral("dateien")), &systemTime);
        MailInbox inbox(db, vault, &systemTime);
        ImapMailConnector connector(server->options());
        const long before = statusKiB("VmRSS:");
        resetPeak();
        start = std::chrono::steady_clock::now();
        std::shared_ptr<MailConnection> connection =
            wait(connector.connect(account, server->password));
        const FetchResult result = wait(inbox.fetchNew(connection, account));
        wait(connection->close());
        const double elapsed = seconds(start);
        peak = std::max(peak, statusKiB("VmHWM:") - before);
        sync += elapsed;
        ratios.push_back(elapsed / bareElapsed);
        state.SetIterationTime(elapsed);
        connection.reset();
        wait(db->close());
        if (result.added != count)
            state.SkipWithError("not every mail was stored");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["ratio"] = sync / bare;
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = tervix::bench::median(ratios);
    state.counters["peak_mib"] = double(peak) / 1024;
    state.counters["mailbox_mib"] = double(size) / 1024 / 1024;
}

BENCHMARK(FirstSync)
    ->Arg(200)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
