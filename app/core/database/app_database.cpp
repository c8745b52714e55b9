/*
 * Passes database calls to one worker and returns their results as futures. The worker gets an
 * opener, which fetches the key, unlocks the file and prepares the schema, and a sink, which
 * queues committed table changes back to this object's thread. There the changes become signals
 * and re-run the watched queries whose tables they touch. Destroying the object waits for the
 * worker, because the sink holds a raw pointer to it.
 */
#include "core/database/app_database.h"

#include "core/database/database_key.h"
#include "core/database/database_worker.h"
#include "core/database/meta_values.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <sqlite3.h>
#include <utility>

namespace tervix {

namespace {

// Holds the hex key until the worker takes it for its one unlock; wipes what is left.
class KeyText {
public:
    // detach() ends the sharing with other copies of the array, so the wipe works on this object's
    // own bytes.
    explicit KeyText(QByteArray text) : _text(std::move(text)) { _text.detach(); }
    ~KeyText() { wipe(_text); }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
    // Leaves an empty array behind, so a second call returns an empty key.
    QByteArray take() { return std::exchange(_text, QByteArray()); }

private:
    QByteArray _text;
};

} // namespace

void WatchedQueryBase::tablesChanged(const QSet<QString>& tables) {
    // Before the first result the tables are unknown: run again to be safe.
    if (_hasValue && !_tables.intersects(tables))
        return;
    // A change during a run is just noted. Three commits in that time lead to one further run, not
    // three.
    if (_running) {
        _dirty = true;
        return;
    }
    _running = true;
    start();
}

void WatchedQueryBase::finishRun(const QSet<QString>& tables, const QString& error, bool hasValue) {
    _running = false;
    // After a failure the caller passes the previous tables back in, so the query still reacts to
    // the tables of its last good run.
    _tables = tables;
    if (hasValue) {
        _hasValue = true;
        _errorMessage.clear();
    } else {
        _errorMessage = error;
    }
    // The further run is started before the signal goes out, so _running is already set if a
    // receiver causes another change, which is then noted instead of starting a second run beside
    // it.
    if (_dirty) {
        _dirty = false;
        _running = true;
        start();
    }
    if (hasValue)
        Q_EMIT changed();
    else
        Q_EMIT failed(error);
}

// KeySource is a std::function and needs a copyable callable, but KeyText cannot be copied, so the
// lambda shares it through a pointer.
AppDatabase::AppDatabase(QString path, QByteArray hexKey, UnlinkedOrdersLinker linker,
                         QObject* parent)
    : AppDatabase(std::move(path), KeySource([key = std::make_shared<KeyText>(std::move(hexKey))] {
                      return key->take();
                  }),
                  std::move(linker), parent) {}

AppDatabase::AppDatabase(QString path, KeySource key, UnlinkedOrdersLinker linker, QObject* parent)
    : QObject(parent), _path(std::move(path)) {
    const QString file = _path;
    // The worker ends (in the destructor) before this object goes away, and Qt drops events
    // queued to a deleted object, so the raw pointer is safe here.
    AppDatabase* self = this;
    auto opener = [key = std::move(key), file, linker = std::move(linker)]() {
        QByteArray hex = key();
        std::unique_ptr<SqlConnection> connection;
        try {
            connection = std::make_unique<SqlConnection>(file);
            // The key has to be set before a statement reads the encrypted file, so this comes
            // directly after opening.
            unlockDatabase(connection->handle(), hex);
        } catch (...) {
            wipe(hex);
            throw;
        }
        // The key is wiped before the schema work, which can take long in an upgrade; the catch
        // block covers the failing path.
        wipe(hex);
        // Every page that leaves the cache is encrypted on the way out and decrypted again on
        // the way back: a page cache of up to 32 MiB (instead of 2) keeps a large order book and
        // a long linking run in memory. It is only filled as pages are used.
        connection->executeScript(QStringLiteral("PRAGMA cache_size = -32768"));
        prepareSchema(*connection, linker);
        return connection;
    };
    // Called by the worker. The queued call carries its own copy of the changes into this object's
    // thread, where the signals and watches are handled.
    auto sink = [self](const TableChanges& changes) {
        QMetaObject::invokeMethod(
            self, [self, changes] { self->onTablesChanged(changes); }, Qt::QueuedConnection);
    };
    _worker = std::make_unique<DatabaseWorker>(std::move(opener), std::move(sink));
}

AppDatabase::~AppDatabase() {
    // Waits for the worker: queued work finishes and the connection closes.
    _worker.reset();
}

void AppDatabase::post(quint64 executor, std::function<void(SqlConnection&)> run,
                       std::function<void(std::exception_ptr)> done, bool outside,
                       const void* tag) {
    _worker->post(DatabaseWorker::Task{std::move(run), std::move(done), executor, outside, tag});
}

// Posts a task that does nothing: the worker has to open the file before it can run it, so done
// receives the outcome of the opening.
void AppDatabase::open(std::function<void(std::exception_ptr)> done) {
    post(
        0, [](SqlConnection&) {}, std::move(done), false, nullptr);
}

bool AppDatabase::withdraw(const void* tag) {
    return _worker->withdraw(tag);
}

std::optional<std::chrono::steady_clock::time_point> AppDatabase::ownWorkWaitingSince() const {
    return _worker->ownWorkWaitingSince();
}

QFuture<quint64> AppDatabase::hold(HoldKind kind, quint64 parent,
                                   std::chrono::milliseconds idleLimit) {
    HeldLimits limits;
    limits.idle = idleLimit;
    return hold(kind, parent, limits);
}

QFuture<quint64> AppDatabase::hold(HoldKind kind, quint64 parent, HeldLimits limits) {
    // Numbers start at 1 because 0 stands for the main executor. A number is used up even when the
    // hold fails.
    const quint64 id = _nextHeld++;
    // QPromise can only be moved, while the callback has to be copyable, so both share the promise
    // through a pointer.
    auto promise = std::make_shared<QPromise<quint64>>();
    QFuture<quint64> future = promise->future();
    promise->start();
    _worker->hold(parent, id, kind, limits, [promise, id](std::exception_ptr failure) {
        if (failure)
            promise->setException(failure);
        else
            promise->addResult(id);
        promise->finish();
    });
    return future;
}

QFuture<void> AppDatabase::release(quint64 executor, bool commit) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    _worker->release(executor, commit, [promise](std::exception_ptr failure) {
        if (failure)
            promise->setException(failure);
        promise->finish();
    });
    return future;
}

QFuture<SqlRows> AppDatabase::select(const QString& sql, const SqlArgs& args) {
    return run([sql, args](SqlConnection& c) { return c.select(sql, args); });
}

QFuture<int> AppDatabase::execute(const QString& sql, const SqlArgs& args) {
    return run([sql, args](SqlConnection& c) { return c.execute(sql, args); });
}

QFuture<void> AppDatabase::customStatement(const QString& sql, const SqlArgs& args) {
    return run([sql, args](SqlConnection& c) { c.execute(sql, args); });
}

// build runs at once in the caller's thread and merely collects. The steps then run in the order
// they were added, and one that throws rolls back those before it.
QFuture<void> AppDatabase::batch(const std::function<void(Batch&)>& build) {
    auto steps = std::make_shared<Batch>();
    build(*steps);
    return transaction([steps](SqlConnection& c) {
        for (const auto& step : steps->_steps)
            step(c);
    });
}

std::shared_ptr<WatchedQuery<SqlRows>> AppDatabase::watchSelect(const QString& sql,
                                                                const SqlArgs& args) {
    return watch([sql, args](SqlConnection& c) { return c.select(sql, args); });
}

// The list holds guarded pointers, so a watch lives as long as its caller keeps it, and entries of
// destroyed ones are dropped here.
void AppDatabase::registerWatch(WatchedQueryBase* query) {
    std::erase_if(_watches, [](const QPointer<WatchedQueryBase>& p) { return p.isNull(); });
    _watches.emplace_back(query);
    // Set before the start, so that a commit arriving during the first run is noted and leads to
    // another run.
    query->_running = true;
    query->start();
}

void AppDatabase::onTablesChanged(const TableChanges& changes) {
    const QSet<QString>& tables = changes.tables;
    Q_EMIT changesCommitted(changes);
    Q_EMIT tablesChanged(tables);
    std::erase_if(_watches, [](const QPointer<WatchedQueryBase>& p) { return p.isNull(); });
    // Loops over a copy, because a watch registered meanwhile would change the list under the
    // loop. The test inside skips watches destroyed since the copy was made.
    const auto watches = _watches;
    for (const auto& watch : watches) {
        if (watch)
            watch->tablesChanged(tables);
    }
}

// Passes an empty set of row ids, since just the table names are known. It runs directly in the
// calling thread, unlike the worker's queued reports.
void AppDatabase::notifyUpdates(const QSet<QString>& tables) {
    if (!tables.isEmpty())
        onTablesChanged(TableChanges{tables, {}});
}

QFuture<std::optional<QString>> AppDatabase::getMeta(const QString& key) {
    return run([key](SqlConnection& c) { return readMeta(c, key); });
}

QFuture<void> AppDatabase::setMeta(const QString& key, const QString& value) {
    return run([key, value](SqlConnection& c) { writeMeta(c, key, value); });
}

QFuture<void> AppDatabase::deleteMeta(const QString& key) {
    // The namespace is needed because the member of the same name hides the free function.
    return run([key](SqlConnection& c) { tervix::deleteMeta(c, key); });
}

QFuture<void> AppDatabase::close() {
    return _worker->close();
}

bool AppDatabase::isClosed() const {
    return _worker->isClosed();
}

} // namespace tervix
