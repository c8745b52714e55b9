#include "core/database/database_worker.h"

#include "core/database/database_errors.h"
#include "core/database/sql_connection.h"

#include <QPromise>
#include <optional>

namespace tervix {

namespace {

using Clock = std::chrono::steady_clock;

std::exception_ptr closedFailure() {
    return std::make_exception_ptr(
        DatabaseStateException(QStringLiteral("Die Datenbank ist geschlossen.")));
}

} // namespace

struct DatabaseWorker::Held {
    quint64 id;
    HoldKind kind;
    std::optional<SqlConnection::Level> level;
    std::chrono::milliseconds idleLimit;
    Clock::time_point lastUse;
};

DatabaseWorker::DatabaseWorker(Opener opener, ChangeSink sink)
    : _opener(std::move(opener)), _sink(std::move(sink)),
      _closePromise(std::make_shared<QPromise<void>>()) {
    _closed = _closePromise->future();
    _closePromise->start();
    _thread = std::thread([this] { loop(); });
}

DatabaseWorker::~DatabaseWorker() {
    close();
    if (_thread.joinable())
        _thread.join();
}

void DatabaseWorker::enqueue(Entry entry) {
    {
        const std::lock_guard lock(_mutex);
        if (!_closing) {
            _queue.push_back(std::move(entry));
            _wake.notify_one();
            return;
        }
    }
    if (entry.task.done)
        entry.task.done(closedFailure());
}

void DatabaseWorker::post(Task task) {
    Entry entry;
    entry.task = std::move(task);
    enqueue(std::move(entry));
}

void DatabaseWorker::hold(quint64 parent, quint64 id, HoldKind kind,
                          std::chrono::milliseconds idleLimit, Done done) {
    Entry entry;
    entry.op = Op::hold;
    entry.task.executor = parent;
    entry.task.done = std::move(done);
    entry.id = id;
    entry.kind = kind;
    entry.idleLimit = idleLimit;
    enqueue(std::move(entry));
}

void DatabaseWorker::release(quint64 id, bool commit, Done done) {
    Entry entry;
    entry.op = Op::release;
    entry.task.executor = id;
    entry.task.done = std::move(done);
    entry.commit = commit;
    enqueue(std::move(entry));
}

QFuture<void> DatabaseWorker::close() {
    const std::lock_guard lock(_mutex);
    _closing = true;
    _wake.notify_one();
    return _closed;
}

bool DatabaseWorker::isClosed() const {
    const std::lock_guard lock(_mutex);
    return _closing;
}

quint64 DatabaseWorker::top() const {
    return _held.empty() ? 0 : _held.back()->id;
}

bool DatabaseWorker::isHeld(quint64 id) const {
    for (const auto& held : _held) {
        if (held->id == id)
            return true;
    }
    return false;
}

std::deque<DatabaseWorker::Entry>::iterator DatabaseWorker::firstRunnable() {
    const quint64 current = top();
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        const quint64 executor = it->task.executor;
        // The top executor's work runs; work of an executor that has ended fails at once;
        // everything else waits for the executors above it.
        if (executor == current || (executor != 0 && !isHeld(executor)))
            return it;
    }
    return _queue.end();
}

std::exception_ptr DatabaseWorker::endedFailure(quint64 id) const {
    const auto it = _ended.find(id);
    return std::make_exception_ptr(DatabaseStateException(
        it != _ended.end() ? it->second : QStringLiteral("Diese Transaktion ist schon beendet.")));
}

void DatabaseWorker::loop() {
    for (;;) {
        Entry entry;
        bool abandon = false;
        bool finished = false;
        QString reason;
        {
            std::unique_lock lock(_mutex);
            for (;;) {
                const auto it = firstRunnable();
                if (it != _queue.end()) {
                    entry = std::move(*it);
                    _queue.erase(it);
                    break;
                }
                if (_closing && _held.empty() && _queue.empty()) {
                    finished = true;
                    break;
                }
                if (_closing) {
                    // Only work that waits for held executors is left.
                    abandon = true;
                    reason = QStringLiteral(
                        "Die Transaktion wurde zurückgerollt, weil die Datenbank geschlossen "
                        "wird.");
                    break;
                }
                if (_held.empty()) {
                    _wake.wait(lock);
                    continue;
                }
                const Held& held = *_held.back();
                const Clock::time_point deadline = held.lastUse + held.idleLimit;
                if (Clock::now() >= deadline) {
                    abandon = true;
                    reason = QStringLiteral("Die Transaktion wurde nach %1 s ohne Auftrag "
                                            "zurückgerollt.")
                                 .arg(double(held.idleLimit.count()) / 1000.0);
                    break;
                }
                _wake.wait_until(lock, deadline);
            }
        }
        if (abandon) {
            abandonTop(reason);
            continue;
        }
        if (finished)
            break;

        std::exception_ptr failure;
        if (!_connection && !_openFailure) {
            try {
                _connection = _opener();
            } catch (...) {
                _openFailure = std::current_exception();
            }
            // The opener holds the key text: it is dropped (and wiped) after its one use.
            _opener = nullptr;
        }
        if (_openFailure) {
            failure = _openFailure;
        } else if (entry.task.executor != 0 && !isHeld(entry.task.executor)) {
            failure = endedFailure(entry.task.executor);
        } else {
            try {
                runEntry(entry);
            } catch (...) {
                failure = std::current_exception();
            }
            const TableChanges changed = _connection->takeCommittedTableChanges();
            if (!changed.isEmpty() && _sink)
                _sink(changed);
        }
        if (entry.task.done)
            entry.task.done(failure);
    }
    _opener = nullptr;
    _connection.reset();
    _closePromise->finish();
}

void DatabaseWorker::runEntry(Entry& entry) {
    switch (entry.op) {
    case Op::work:
        try {
            entry.task.run(*_connection);
        } catch (...) {
            if (!_held.empty())
                _held.back()->lastUse = Clock::now();
            dropLostTransaction();
            throw;
        }
        if (!_held.empty())
            _held.back()->lastUse = Clock::now();
        dropLostTransaction();
        return;
    case Op::hold: {
        auto held = std::make_unique<Held>();
        held->id = entry.id;
        held->kind = entry.kind;
        held->idleLimit = entry.idleLimit;
        if (entry.kind == HoldKind::transaction)
            held->level = _connection->beginLevel();
        held->lastUse = Clock::now();
        if (!_held.empty())
            _held.back()->lastUse = held->lastUse;
        _held.push_back(std::move(held));
        return;
    }
    case Op::release: {
        std::unique_ptr<Held> held = std::move(_held.back());
        _held.pop_back();
        if (!_held.empty())
            _held.back()->lastUse = Clock::now();
        if (!held->level)
            return;
        if (!entry.commit) {
            _connection->rollbackLevel(*held->level);
            return;
        }
        try {
            _connection->commitLevel(*held->level);
        } catch (...) {
            _connection->rollbackLevel(*held->level);
            throw;
        }
        return;
    }
    }
}

void DatabaseWorker::dropLostTransaction() {
    // SQLite rolls the whole transaction back when a writing statement is interrupted (or runs
    // out of memory or disk): the held executors that stood on it have lost their work, and
    // what follows must not run outside a transaction as if nothing had happened.
    if (_connection->inTransaction())
        return;
    std::size_t lowest = 0;
    while (lowest < _held.size() && !_held[lowest]->level)
        ++lowest;
    if (lowest == _held.size())
        return;
    const QString reason = QStringLiteral(
        "Die Transaktion wurde zurückgerollt, weil eine Anweisung abgebrochen wurde.");
    while (_held.size() > lowest)
        abandonTop(reason);
}

void DatabaseWorker::abandonTop(const QString& reason) {
    std::unique_ptr<Held> held = std::move(_held.back());
    _held.pop_back();
    // The executor below starts its own idle time now.
    if (!_held.empty())
        _held.back()->lastUse = Clock::now();
    // Only abandoned executors are remembered (rare), so a later task learns why.
    _ended[held->id] = reason;
    if (held->level && _connection)
        _connection->rollbackLevel(*held->level);
}

} // namespace tervix
