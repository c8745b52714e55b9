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
//
// BM_FirstCardsAtScale: the same start on a shop with 50,000 orders and 20,000 mails (a tenth
// with two attachment rows, texts of 150 to 400 words), made through the program's tables in a
// data folder of its own under the same key. The child reports the time to the first painted
// shell and to the first painted order card, the resident memory once the order list is loaded
// and the start has settled, and again after the inbox was opened and has settled. Baseline, in
// the same iteration: the shell's own time plus a bare read (the C interface on a fresh, unlocked
// connection) of the rows and counts the board's first screen shows. Counters: ratio_min /
// ratio_median of first card / (shell + bare read) (aim at most 1.5), shell_ms, cards_ms,
// bare_read_ms, rss_start_mb (aim at most 160) and inbox_added_mb (aim at most 60), medians.

#include "bench_support.h"
#include "core/clock.h"
#include "core/data_folder.h"
#include "core/database/app_database.h"
#include "core/database/rows.h"
#include "core/product_info.h"
#include "core/secrets/keyring_secret_store.h"
#include "core/uuid_v7.h"
#include "features/orders/data/order_operations.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/data/sample_data.h"
#include "features/orders/widgets/board_model.h"
#include "features/shell/app_shell.h"
#include "host_channels.h"
#include "host_identity.h"
#include "host_window.h"
#include "key_frames.h"
#include "root/app_main.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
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

// The start of host/main.cpp, every event of the application watched by a Spy made with the
// parent's start time.
template <typename Spy> int hostChild(int argc, char** argv) {
    const long long startedAt = std::atoll(argv[2]);
    startBeforeApplication();
    QApplication application(argc, argv);
    Spy spy(startedAt);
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

// The start, watched for the first painted shell.
int startChild(int argc, char** argv) {
    return hostChild<FirstShellPaint>(argc, argv);
}

// The resident memory of this process in MiB.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Watches the start at scale: the first painted shell and the first painted order card; then,
// once the order list is loaded and the start has had time to settle, the memory, then opens the
// inbox and takes the memory again after it settled. Prints "shell_ns card_ns rss_start
// rss_inbox" and ends the event loop.
class ScaleSpy : public QObject {
public:
    explicit ScaleSpy(long long startedAt) : _startedAt(startedAt) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (_shellNs < 0 && watched->inherits("tervix::AppShell")) {
                _shellNs = monotonicNs() - _startedAt;
                _shell = static_cast<QWidget*>(watched);
            }
            if (_cardNs < 0 && watched->inherits("tervix::OrderCard")) {
                _cardNs = monotonicNs() - _startedAt;
                QTimer::singleShot(50, this, [this] { waitForOrders(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void waitForOrders() {
        Scope* scope = _shell ? Scope::of(_shell) : nullptr;
        if (scope == nullptr || !scope->read(ordersProvider).hasData()) {
            QTimer::singleShot(50, this, [this] { waitForOrders(); });
            return;
        }
        // What the start sets going besides the board (watchers, badges, banners) runs out.
        QTimer::singleShot(2500, this, [this] {
            _rssStart = residentMiB();
            if (auto* shell = qobject_cast<AppShell*>(_shell.data()))
                shell->select(Destination::inbox);
            QTimer::singleShot(4000, this, [this] {
                std::printf("%lld %lld %.1f %.1f\n", _shellNs, _cardNs, _rssStart, residentMiB());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        });
    }

    long long _startedAt;
    long long _shellNs = -1;
    long long _cardNs = -1;
    double _rssStart = 0;
    QPointer<QWidget> _shell;
};

// The start on the large shop, watched by ScaleSpy.
int scaleChild(int argc, char** argv) {
    return hostChild<ScaleSpy>(argc, argv);
}

// The keys typed into a search: first a drawing number that matches one order, taken back
// letter by letter until the search is clear, then twice a word that matches many ("flan" in
// the board, "zeic" in the inbox) taken back the same way.
std::vector<Qt::Key> typedKeys(bool inbox) {
    std::vector<Qt::Key> keys = {Qt::Key_Z, Qt::Key_N, Qt::Key_Minus, Qt::Key_1,
                                 Qt::Key_2, Qt::Key_3, Qt::Key_4};
    keys.insert(keys.end(), 7, Qt::Key_Backspace);
    const std::vector<Qt::Key> word = inbox
                                          ? std::vector{Qt::Key_Z, Qt::Key_E, Qt::Key_I, Qt::Key_C}
                                          : std::vector{Qt::Key_F, Qt::Key_L, Qt::Key_A, Qt::Key_N};
    for (int round = 0; round < 2; ++round) {
        keys.insert(keys.end(), word.begin(), word.end());
        keys.insert(keys.end(), word.size(), Qt::Key_Backspace);
    }
    return keys;
}
// The key that first clears the search.
constexpr std::size_t kFirstClearing = 13;

// The search field with the placeholder among the window's widgets.
QLineEdit* searchField(QWidget* window, const QString& placeholder) {
    for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
        if (field->placeholderText() == placeholder && field->isVisible())
            return field;
    }
    return nullptr;
}

// Types the keys into the field and gives the time of each.
std::vector<double> typeKeys(QWidget* window, QLineEdit* field, const std::vector<Qt::Key>& keys) {
    const bench::FrameCounter counter(window);
    window->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
    // The focus frame and the cursor: painted before the first key is timed.
    bench::runEventsFor(300);
    std::vector<double> ms;
    for (Qt::Key key : keys) {
        ms.push_back(bench::keyToFrameMs(window, counter, key));
        // What a key sets going behind its frame (a search of the mails' texts) runs out before
        // the next, as between a user's keys.
        bench::runEventsFor(60);
    }
    return ms;
}

QString joined(const std::vector<double>& values) {
    QStringList out;
    for (double v : values)
        out.append(QString::number(v, 'f', 3));
    return out.join(u' ');
}

// Watches the start at scale like ScaleSpy; once the order list is loaded and the start has
// settled, types into the board's search with real key events, then the same keys into a bare
// line edit in a window of its own, then into the inbox's search. Prints one line each: "board
// <ms…>", "bare <ms…>", "inbox <ms…>", then ends the event loop.
class TypingSpy : public QObject {
public:
    explicit TypingSpy(long long) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_started && watched->inherits("tervix::AppShell")) {
            _started = true;
            _shell = static_cast<QWidget*>(watched);
            QTimer::singleShot(50, this, [this] { waitForOrders(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void waitForOrders() {
        Scope* scope = _shell ? Scope::of(_shell) : nullptr;
        if (scope == nullptr || !scope->read(ordersProvider).hasData()) {
            QTimer::singleShot(50, this, [this] { waitForOrders(); });
            return;
        }
        QTimer::singleShot(2500, this, [this] { type(); });
    }

    void type() {
        QWidget* window = _shell->window();
        QLineEdit* board =
            searchField(window, QStringLiteral("Kunde, Teil, Zeichnung, Material …"));
        if (board == nullptr) {
            QCoreApplication::exit(4);
            return;
        }
        const std::vector<double> boardMs = typeKeys(window, board, typedKeys(false));
        QWidget bareWindow;
        bareWindow.setWindowTitle(QStringLiteral("bare"));
        auto* bareField = new QLineEdit(&bareWindow);
        bareField->setGeometry(24, 24, 320, 40);
        bareWindow.resize(window->size());
        bareWindow.show();
        // The bare field is typed into once before it is timed: every advantage to the baseline.
        typeKeys(&bareWindow, bareField, typedKeys(false));
        const std::vector<double> bareMs = typeKeys(&bareWindow, bareField, typedKeys(false));
        bareWindow.hide();
        if (auto* shell = qobject_cast<AppShell*>(_shell.data()))
            shell->select(Destination::inbox);
        QElapsedTimer settle;
        settle.start();
        QLineEdit* inbox = nullptr;
        while (settle.elapsed() < 3000 || inbox == nullptr) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            inbox = searchField(window, QStringLiteral("Absender, Betreff, Text …"));
            if (settle.elapsed() > 30000)
                break;
        }
        if (inbox == nullptr) {
            QCoreApplication::exit(5);
            return;
        }
        const std::vector<double> inboxMs = typeKeys(window, inbox, typedKeys(true));
        std::printf("board %s\nbare %s\ninbox %s\n", qPrintable(joined(boardMs)),
                    qPrintable(joined(bareMs)), qPrintable(joined(inboxMs)));
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    bool _started = false;
    QPointer<QWidget> _shell;
};

int typingChild(int argc, char** argv) {
    return hostChild<TypingSpy>(argc, argv);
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

// The large shop: 50,000 orders over twenty years and 20,000 mails, written through the
// program's tables into the database of the data folder under XDG_DATA_HOME `home`.
constexpr int kScaleOrders = 50'000;
constexpr int kScaleMails = 20'000;
constexpr int kScaleCustomers = 300;
constexpr int kPartsPerCustomer = 20;
QString scaleHome;

QString scaleDatabaseFile() {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(scaleHome));
    const QString file = QDir(dataFolder(host::buildIdentity())).filePath(kDatabaseFileName);
    qputenv("XDG_DATA_HOME", saved);
    return file;
}

void prepareScaleData() {
    const ProductInfo info = ProductInfo::load();
    const std::shared_ptr<AppDatabase> database =
        wait(openEncryptedDatabase(scaleDatabaseFile(), platformSecretStore(info), {}));
    const QDateTime now = QDateTime::currentDateTime();
    tervix::bench::await(database->transaction([now](SqlConnection& c) {
        QRandomGenerator random(2026);
        const QDate first = now.date().addYears(-20);
        // Every order is linked to its customer and its part, as every order made in the
        // program is: 300 customers with 20 parts each.
        QStringList customerIds;
        QStringList customerNames;
        for (int k = 0; k < kScaleCustomers; ++k) {
            customerIds.append(newUuidV7());
            customerNames.append(tervix::bench::kCustomers[k % tervix::bench::kCustomers.size()] +
                                 QStringLiteral(" %1").arg(k));
            customersTable.insert(
                c, CustomersCompanion::insert(customerIds.back(), now, now, customerNames.back()));
        }
        std::vector<QStringList> partIds(kScaleCustomers);
        std::vector<QStringList> partNames(kScaleCustomers);
        for (int k = 0; k < kScaleCustomers; ++k) {
            for (int p = 0; p < kPartsPerCustomer; ++p) {
                partIds[std::size_t(k)].append(newUuidV7());
                partNames[std::size_t(k)].append(
                    tervix::bench::kParts[p % tervix::bench::kParts.size()] +
                    QStringLiteral(" %1").arg((k + p / tervix::bench::kParts.size()) % 97));
                partsTable.insert(c, PartsCompanion::insert(partIds[std::size_t(k)].back(), now,
                                                            now, customerIds.at(k),
                                                            partNames[std::size_t(k)].back()));
            }
        }
        for (int i = 0; i < kScaleOrders; ++i) {
            Order o;
            o.id = newUuidV7();
            const int customer = i % kScaleCustomers;
            const int part = (i / kScaleCustomers * 7) % kPartsPerCustomer;
            o.customer = customerNames.at(customer);
            o.customerId = customerIds.at(customer);
            o.partName = partNames[std::size_t(customer)].at(part);
            o.partId = partIds[std::size_t(customer)].at(part);
            if (i % 3 != 0)
                o.drawingNumber = QStringLiteral("ZN-%1").arg(1000 + i);
            o.quantity = 1 + i % 50;
            if (i % 4 != 0)
                o.material = tervix::bench::kMaterials[i % tervix::bench::kMaterials.size()];
            if (i % 5 != 0)
                o.dueDate = first.addDays(i * 7300 / kScaleOrders + int(random.bounded(60)));
            o.status = allOrderStatuses()[std::size_t(i % kStatusCount)];
            o.createdAt = now;
            o.updatedAt = now;
            if (i % 2 == 0)
                o.notes = QStringLiteral("Prüfmaß beachten, Teile entgraten, Los %1").arg(i);
            orderSql::insert(c, o);
        }
        const QStringList words = {
            QStringLiteral("Angebot"),   QStringLiteral("Zeichnung"),    QStringLiteral("Flansch"),
            QStringLiteral("Stückzahl"), QStringLiteral("Liefertermin"), QStringLiteral("bitte"),
            QStringLiteral("Welle"),     QStringLiteral("Material"),     QStringLiteral("Grüße"),
            QStringLiteral("Toleranz"),  QStringLiteral("Oberfläche"),   QStringLiteral("Auftrag")};
        for (int i = 0; i < kScaleMails; ++i) {
            const QString id = newUuidV7();
            const QDateTime at = now.addSecs(-qint64(i) * 1800);
            QStringList body;
            const int count = 150 + int(random.bounded(250));
            for (int w = 0; w < count; ++w)
                body.append(words.at(int(random.bounded(words.size()))));
            MailsCompanion mail = MailsCompanion::insert(
                id, at, at, QStringLiteral("einkauf%1@kunde%2.de").arg(i % 13).arg(i % 700),
                QStringLiteral("Anfrage %1 Flansch").arg(10000 + i), at, body.join(u' '),
                i % 3 == 0 ? QStringLiteral("open") : QStringLiteral("done"), 1, i + 1);
            mail.fromName = std::optional<QString>(QStringLiteral("Einkauf Kunde %1").arg(i % 700));
            mailsTable.insert(c, mail);
            for (int a = 0; a < (i % 10 == 0 ? 2 : 0); ++a)
                mailAttachmentsTable.insert(c,
                                            MailAttachmentsCompanion::insert(
                                                newUuidV7(), at, at, id,
                                                QStringLiteral("Zeichnung-%1-%2.pdf").arg(i).arg(a),
                                                QStringLiteral("application/pdf"), 250000,
                                                QStringLiteral("%1").arg(i * 2 + a)));
        }
    }));
    tervix::bench::await(database->close());
}

// The bare read of what the board's first screen shows, on a fresh connection unlocked with the
// stored key: the first ten orders of each status in board order (due date, undated last) with
// all their columns, the count of each status and the overdue open orders. The table has no
// index, so the fastest way is one pass over the status and due date of the live rows (the
// dates taken as written: the data holds calendar dates only), then the shown rows by rowid.
// Nanoseconds of the reads alone (the unlock belongs to the shell's time).
std::optional<double> bareFirstScreenRead(const QByteArray& path, const QByteArray& hexKey) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return std::nullopt;
    const QByteArray keying = "PRAGMA hexkey = '" + hexKey + "';";
    bool ok = sqlite3_exec(db, keying.constData(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
    const QByteArray todayText = QDate::currentDate().toString(Qt::ISODate).toLatin1();
    const long long start = monotonicNs();
    long long sink = 0;
    constexpr int kShown = 10;
    static const char* const kStatuses[] = {"inquiry", "quote",     "inProgress",
                                            "done",    "delivered", "invoiced"};
    // Per status: (due date or "~" for none, rowid); the count; the overdue open ones.
    std::vector<std::pair<std::string, sqlite3_int64>> places[6];
    long long counts[6] = {};
    long long overdue = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT rowid, status, due_date FROM orders WHERE deleted_at IS NULL",
                           -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const char* status = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            const char* due = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
            for (int i = 0; i < 6; ++i) {
                if (status == nullptr || std::strcmp(status, kStatuses[i]) != 0)
                    continue;
                ++counts[i];
                places[i].emplace_back(due ? due : "~", sqlite3_column_int64(statement, 0));
                if (i < 4 && due && std::strcmp(due, todayText.constData()) < 0)
                    ++overdue;
                break;
            }
        }
    } else {
        ok = false;
    }
    sqlite3_finalize(statement);
    std::string rowIds;
    for (auto& column : places) {
        const auto shown = column.begin() + std::min<std::ptrdiff_t>(kShown, column.size());
        std::partial_sort(column.begin(), shown, column.end());
        for (auto it = column.begin(); it != shown; ++it)
            rowIds += (rowIds.empty() ? "" : ",") + std::to_string(it->second);
    }
    const std::string rows = "SELECT * FROM orders WHERE rowid IN (" + rowIds + ")";
    if (sqlite3_prepare_v2(db, rows.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                sink += sqlite3_column_bytes(statement, column);
        }
    } else {
        ok = false;
    }
    sqlite3_finalize(statement);
    const long long elapsed = monotonicNs() - start;
    sqlite3_close(db);
    for (long long count : counts)
        sink += count;
    sink += overdue;
    benchmark::DoNotOptimize(sink);
    return ok ? std::optional<double>(double(elapsed)) : std::nullopt;
}

QString benchFolder;

// The X server of the starts measured under X: an Xvfb of the benchmark's own, started the first
// time one is measured (scripts/setup.sh installs it) and ended with the benchmark.
std::unique_ptr<QProcess> xServer;
QString xDisplay;

std::optional<QString> startXServer() {
    if (!xDisplay.isEmpty())
        return xDisplay;
    if (xServer || QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return std::nullopt;
    xServer = std::make_unique<QProcess>();
    xServer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -displayfd: the server takes the first free display and writes its number once it takes
    // connections.
    xServer->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1920x1200x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    while (!number.contains('\n') && waited.elapsed() < 30000 &&
           xServer->state() != QProcess::NotRunning) {
        xServer->waitForReadyRead(1000);
        number += xServer->readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return std::nullopt;
    xDisplay = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return xDisplay;
}

void stopXServer() {
    if (!xServer)
        return;
    xServer->terminate();
    if (!xServer->waitForFinished(10000))
        xServer->kill();
    xServer.reset();
}

// Where the children draw: Qt's offscreen platform, or an X server.
enum class Platform { offscreen, x };

// The environment of a child drawing on the platform; none when there is no X server.
std::optional<QProcessEnvironment> childEnvironment(Platform platform) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (platform == Platform::offscreen) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }
    const std::optional<QString> display = startXServer();
    if (!display)
        return std::nullopt;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), *display);
    return environment;
}

// Nanoseconds from starting the child to its first paint; nothing when it failed.
std::optional<double> runChild(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment) {
    QProcess child;
    child.setProcessEnvironment(environment);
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
                       const QStringList& arguments, const std::string& name,
                       Platform platform = Platform::offscreen) {
    const QString bare =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-helpers/startup_bare");
    const std::optional<QProcessEnvironment> environment = childEnvironment(platform);
    if (!environment) {
        state.SkipWithError("no X server (Xvfb) could be started");
        return;
    }
    std::vector<double> bareMs;
    std::vector<double> childMs;
    std::vector<double> ratios;
    bool bareFirst = true;
    for (auto _ : state) {
        std::optional<double> b;
        std::optional<double> c;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == bareFirst)
                b = runChild(bare, {}, *environment);
            else
                c = runChild(program, arguments, *environment);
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

// The same under a real X server (Xvfb): the windows are mapped and their frames put to the
// server, which the offscreen platform skips.
void BM_StartToFirstPaintUnderX(benchmark::State& state) {
    alternateWithBare(state, QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child=start")}, "start", Platform::x);
}
BENCHMARK(BM_StartToFirstPaintUnderX)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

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

void BM_FirstCardsAtScale(benchmark::State& state) {
    const std::optional<QByteArray> key =
        platformSecretStore(ProductInfo::load())->read(QStringLiteral("database-key"));
    if (!key) {
        state.SkipWithError("no database key");
        return;
    }
    const QByteArray hexKey = key->toHex();
    const QByteArray path = QFile::encodeName(scaleDatabaseFile());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scaleHome);
    std::vector<double> shellMs, cardsMs, bareMs, rssStart, inboxAdded, ratios;
    for (auto _ : state) {
        const std::optional<double> bare = bareFirstScreenRead(path, hexKey);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const long long startedAt = monotonicNs();
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child=scale"), QString::number(startedAt)});
        const bool finished = child.waitForFinished(120000);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (!bare || !finished || child.exitCode() != 0 || fields.size() != 4) {
            state.SkipWithError(bare ? "the scale child failed" : "the bare read failed");
            return;
        }
        const double shell = fields[0].toDouble();
        const double card = fields[1].toDouble();
        shellMs.push_back(shell / 1e6);
        cardsMs.push_back(card / 1e6);
        bareMs.push_back(*bare / 1e6);
        rssStart.push_back(fields[2].toDouble());
        inboxAdded.push_back(fields[3].toDouble() - fields[2].toDouble());
        ratios.push_back(card / (shell + *bare));
        state.SetIterationTime(card / 1e9);
    }
    state.counters["shell_ms"] = median(shellMs);
    state.counters["cards_ms"] = median(cardsMs);
    state.counters["bare_read_ms"] = median(bareMs);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = median(ratios);
    state.counters["rss_start_mb_min"] = *std::min_element(rssStart.begin(), rssStart.end());
    state.counters["rss_start_mb_median"] = median(rssStart);
    state.counters["inbox_added_mb_min"] = *std::min_element(inboxAdded.begin(), inboxAdded.end());
    state.counters["inbox_added_mb_median"] = median(inboxAdded);
}
BENCHMARK(BM_FirstCardsAtScale)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

std::vector<double> numbersAfter(const QList<QByteArray>& lines, const QByteArray& name) {
    std::vector<double> values;
    for (const QByteArray& line : lines) {
        QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.value(0) != name)
            continue;
        for (qsizetype i = 1; i < fields.size(); ++i)
            values.push_back(fields[i].toDouble());
    }
    return values;
}

// Typing in the searches at scale, with real key events through the window under X (Xvfb; the
// offscreen platform when there is none, counter "under_x" 0): the start on the large shop, then
// the keys of typedKeys in the board's search, the same keys in a bare line edit in a window of
// its own (typed once before they are timed), and the inbox's keys in the inbox's search. Each
// key is timed to the end of the window's next frame.
// One start per iteration. Counters, in ms: board_key_min / _median over all keys of all starts,
// first_clear_min / _median over the starts (the first clearing of the board's search in a
// start), bare_key_median, inbox_key_min / _median; frame_ratio_min / _median = board key / 16 ms
// (a 60 Hz frame), inbox_frame_ratio_* likewise, bare_ratio_min / _median over the starts of the
// board's median key / the bare line edit's.
void BM_TypingAtScale(benchmark::State& state) {
    std::optional<QProcessEnvironment> environment = childEnvironment(Platform::x);
    const bool underX = environment.has_value();
    if (!environment)
        environment = childEnvironment(Platform::offscreen);
    environment->insert(QStringLiteral("XDG_DATA_HOME"), scaleHome);
    std::vector<double> board, bare, inbox, firstClear, bareRatios;
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(*environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child=typing"), QString::number(monotonicNs())});
        const bool finished = child.waitForFinished(180000);
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        const std::vector<double> b = numbersAfter(lines, "board");
        const std::vector<double> bare1 = numbersAfter(lines, "bare");
        const std::vector<double> i = numbersAfter(lines, "inbox");
        if (!finished || child.exitCode() != 0 || b.size() <= kFirstClearing || bare1.empty() ||
            i.empty()) {
            state.SkipWithError("the typing child failed");
            return;
        }
        firstClear.push_back(b[kFirstClearing]);
        bareRatios.push_back(median(b) / median(bare1));
        board.insert(board.end(), b.begin(), b.end());
        bare.insert(bare.end(), bare1.begin(), bare1.end());
        inbox.insert(inbox.end(), i.begin(), i.end());
        state.SetIterationTime(median(b) / 1e3);
    }
    const auto low = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    state.counters["under_x"] = underX ? 1 : 0;
    state.counters["board_key_min"] = low(board);
    state.counters["board_key_median"] = median(board);
    state.counters["first_clear_min"] = low(firstClear);
    state.counters["first_clear_median"] = median(firstClear);
    state.counters["first_clear_max"] = *std::max_element(firstClear.begin(), firstClear.end());
    state.counters["bare_key_median"] = median(bare);
    state.counters["inbox_key_min"] = low(inbox);
    state.counters["inbox_key_median"] = median(inbox);
    state.counters["frame_ratio_min"] = low(board) / 16.0;
    state.counters["frame_ratio_median"] = median(board) / 16.0;
    state.counters["inbox_frame_ratio_min"] = low(inbox) / 16.0;
    state.counters["inbox_frame_ratio_median"] = median(inbox) / 16.0;
    state.counters["bare_ratio_min"] = low(bareRatios);
    state.counters["bare_ratio_median"] = median(bareRatios);
}
BENCHMARK(BM_TypingAtScale)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
        scaleHome = home.filePath(QStringLiteral("scale-data"));
        QDir().mkpath(scaleHome);
        prepareScaleData();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preparing the data failed: %s\n", e.what());
        rc = 1;
    }
    stopXServer();
    if (keyringPid > 0)
        ::kill(pid_t(keyringPid), SIGTERM);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--child=start") == 0)
        return startChild(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--child=scale") == 0)
        return scaleChild(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--child=typing") == 0)
        return typingChild(argc, argv);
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
