/*
 * Runs all database work on one thread that owns the SQLite connection. Callers queue entries
 * under _mutex, and loop() picks the next runnable one, runs it, reports committed table changes
 * to the sink and then calls the entry's done callback. Executors that are held, such as
 * transactions, form a stack in _held: only the top one's work runs until it is released or
 * abandoned at one of its limits. The stack, the connection and the reasons in _ended belong to
 * the worker thread and are used without the lock. Closing refuses new entries but lets queued
 * ones finish.
 */
#include "core/database/database_worker.h"

#include "core/database/database_errors.h"
#include "core/database/sql_connection.h"

#include <QPromise>
#include <algorithm>
#include <optional>

namespace tervix {

namespace {

using Clock = std::chrono::steady_clock;

std::exception_ptr closedFailure() {
    return std::make_exception_ptr(
        DatabaseStateException(QStringLiteral("Die Datenbank ist geschlossen.")));
}

} // namespace

// level is set only for a transaction; other kinds just keep the connection to themselves. A
// lifetime or yieldAfter of zero means no such limit, but an idle limit of zero ends the executor
// as soon as nothing is runnable.
struct DatabaseWorker::Held {
    quint64 id;
    HoldKind kind;
    std::optional<SqlConnection::Level> level;
    HeldLimits limits;
    Clock::time_point started;
    Clock::time_point lastUse;
};

// Why a held executor ends before it is released: the first of its limits that has passed.
QString DatabaseWorker::endReason(const Held& held, Clock::time_point now,
                                  std::optional<Clock::time_point> ownSince) {
    // If several limits have passed, yielding is named before lifetime, and idle is what remains.
    if (held.limits.yieldAfter.count() > 0 && ownSince && now >= *ownSince + held.limits.yieldAfter)
        return yieldReason();
    if (held.limits.lifetime.count() > 0 && now >= held.started + held.limits.lifetime)
        return lifetimeReason(held.limits.lifetime);
    return idleReason(held.limits.idle);
}

QString DatabaseWorker::idleReason(std::chrono::milliseconds idle) {
    // Milliseconds are shown as seconds: 1500 gives "1.5".
    return QStringLiteral("Die Transaktion wurde nach %1 s ohne Auftrag zurückgerollt.")
        .arg(double(idle.count()) / 1000.0);
}

QString DatabaseWorker::lifetimeReason(std::chrono::milliseconds lifetime) {
    return QStringLiteral("Die Transaktion wurde zurückgerollt, weil sie länger als %1 s offen "
                          "war.")
        .arg(double(lifetime.count()) / 1000.0);
}

QString DatabaseWorker::lostReason() {
    return QStringLiteral(
        "Die Transaktion wurde zurückgerollt, weil eine Anweisung abgebrochen wurde.");
}

QString DatabaseWorker::closingReason() {
    return QStringLiteral(
        "Die Transaktion wurde zurückgerollt, weil die Datenbank geschlossen wird.");
}

// The moment at which the executor ends even if it still has work queued. The yield limit counts
// from when the oldest own work was queued, not from the start of the hold: started at 100 s with
// a lifetime of 30 s, yieldAfter 2 s and own work queued at 110 s, the result is min(130, 112) =
// 112 s.
Clock::time_point DatabaseWorker::hardDeadline(const Held& held,
                                               std::optional<Clock::time_point> ownSince) {
    Clock::time_point deadline = Clock::time_point::max();
    if (held.limits.lifetime.count() > 0)
        deadline = held.started + held.limits.lifetime;
    if (held.limits.yieldAfter.count() > 0 && ownSince)
        deadline = std::min(deadline, *ownSince + held.limits.yieldAfter);
    return deadline;
}

QString DatabaseWorker::yieldReason() {
    return QStringLiteral(
        "Die Transaktion wurde zurückgerollt, weil der PC die Datenbank braucht.");
}

DatabaseWorker::DatabaseWorker(Opener opener, ChangeSink sink)
    : _opener(std::move(opener)), _sink(std::move(sink)),
      _closePromise(std::make_shared<QPromise<void>>()) {
    _closed = _closePromise->future();
    _closePromise->start();
    // Started last, because loop() uses the promise and the other members at once. The database is
    // not opened here but by the first entry, on the worker thread.
    _thread = std::thread([this] { loop(); });
}

// Waits until the queued work has run, so it must not be called on the worker thread, for example
// from a done callback.
DatabaseWorker::~DatabaseWorker() {
    close();
    if (_thread.joinable())
        _thread.join();
}

void DatabaseWorker::enqueue(Entry entry) {
    {
        const std::lock_guard lock(_mutex);
        if (!_closing) {
            entry.queued = Clock::now();
            const bool own = !entry.task.outside && entry.task.executor == 0;
            _queue.push_back(std::move(entry));
            // Stored only when nothing is waiting yet, so the value stays that of the oldest own
            // entry. Own work is work that is not outside and belongs to no executor; 0 stands for
            // none waiting.
            if (own && _ownWaitingSince.load() == 0)
                _ownWaitingSince.store(_queue.back().queued.time_since_epoch().count());
            _wake.notify_one();
            return;
        }
    }
    // Called on the caller's thread after the lock is gone, so that the callback may use the
    // worker again without a deadlock.
    if (entry.task.done)
        entry.task.done(closedFailure());
}

void DatabaseWorker::post(Task task) {
    Entry entry;
    entry.task = std::move(task);
    enqueue(std::move(entry));
}

void DatabaseWorker::hold(quint64 parent, quint64 id, HoldKind kind, HeldLimits limits, Done done) {
    Entry entry;
    entry.op = Op::hold;
    // The hold is queued as work of its parent, so it waits for the executors above that parent
    // and fails if the parent has ended.
    entry.task.executor = parent;
    entry.task.outside = limits.outside;
    entry.task.done = std::move(done);
    entry.id = id;
    entry.kind = kind;
    entry.limits = limits;
    enqueue(std::move(entry));
}

bool DatabaseWorker::withdraw(const void* tag) {
    Entry entry;
    {
        const std::lock_guard lock(_mutex);
        const auto it = std::find_if(_queue.begin(), _queue.end(), [tag](const Entry& e) {
            // Holds and releases cannot be withdrawn, only work. A task the loop has already taken
            // is no longer in the queue, and the result is then false.
            return e.op == Op::work && e.task.tag == tag;
        });
        if (!tag || it == _queue.end())
            return false;
        entry = std::move(*it);
        _queue.erase(it);
        updateOwnWaiting();
    }
    if (entry.task.done)
        entry.task.done(std::make_exception_ptr(
            DatabaseStateException(QStringLiteral("Der Auftrag wurde zurückgezogen."))));
    return true;
}

std::optional<Clock::time_point> DatabaseWorker::ownWorkWaitingSince() const {
    const Clock::rep since = _ownWaitingSince.load();
    if (since == 0)
        return std::nullopt;
    return Clock::time_point(Clock::duration(since));
}

// The caller holds _mutex. The queue is in order of arrival, so the first own entry found is the
// oldest.
void DatabaseWorker::updateOwnWaiting() {
    for (const Entry& entry : _queue) {
        if (!entry.task.outside && entry.task.executor == 0) {
            _ownWaitingSince.store(entry.queued.time_since_epoch().count());
            return;
        }
    }
    _ownWaitingSince.store(0);
}

void DatabaseWorker::release(quint64 id, bool commit, Done done) {
    Entry entry;
    entry.op = Op::release;
    // Queued as work of the executor it ends. It waits for executors stacked above, and if this
    // one was abandoned meanwhile, done receives the stored reason.
    entry.task.executor = id;
    entry.task.done = std::move(done);
    entry.commit = commit;
    enqueue(std::move(entry));
}

QFuture<void> DatabaseWorker::close() {
    const std::lock_guard lock(_mutex);
    // Returns without waiting; the future finishes once the loop has drained the queue and closed
    // the connection. isClosed() is true from here on, even while work still runs.
    _closing = true;
    _wake.notify_one();
    return _closed;
}

bool DatabaseWorker::isClosed() const {
    const std::lock_guard lock(_mutex);
    return _closing;
}

quint64 DatabaseWorker::top() const {
    // 0 is also the executor of work outside any hold, so such work matches only while nothing is
    // held.
    return _held.empty() ? 0 : _held.back()->id;
}

bool DatabaseWorker::isHeld(quint64 id) const {
    for (const auto& held : _held) {
        if (held->id == id)
            return true;
    }
    return false;
}

// With 7 and 9 held, 9 on top, and a queue of work for 7, outside work for 9 and own work for 9,
// the third entry is chosen. Work for 7 and for 0 keeps waiting. Needs _mutex and returns end() if
// nothing can run.
std::deque<DatabaseWorker::Entry>::iterator DatabaseWorker::firstRunnable() {
    const quint64 current = top();
    auto firstOutside = _queue.end();
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        const quint64 executor = it->task.executor;
        // The top executor's work runs; work of an executor that has ended fails at once;
        // everything else waits for the executors above it. The program's own work goes before
        // outside work that could run as well.
        if (executor == current || (executor != 0 && !isHeld(executor))) {
            if (!it->task.outside)
                return it;
            if (firstOutside == _queue.end())
                firstOutside = it;
        }
    }
    return firstOutside;
}

std::exception_ptr DatabaseWorker::endedFailure(quint64 id) const {
    const auto it = _ended.find(id);
    // An executor that was released normally has no entry in _ended and gets the general text.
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
                // A held executor past its lifetime, or one the program's own work has waited
                // for long enough, ends before more of its work runs.
                const Clock::time_point now = Clock::now();
                const std::optional<Clock::time_point> ownSince = ownWorkWaitingSince();
                // Tested before looking for work, otherwise a busy executor could outlast its
                // limit. Only the top is judged; one below gets its turn when it becomes the top.
                if (!_held.empty() && now >= hardDeadline(*_held.back(), ownSince)) {
                    abandon = true;
                    reason = endReason(*_held.back(), now, ownSince);
                    break;
                }
                const auto it = firstRunnable();
                if (it != _queue.end()) {
                    entry = std::move(*it);
                    _queue.erase(it);
                    updateOwnWaiting();
                    break;
                }
                // While closing, each pass that finds nothing runnable drops one held executor,
                // which frees the work waiting below it, until both stack and queue are empty.
                if (_closing && _held.empty() && _queue.empty()) {
                    finished = true;
                    break;
                }
                if (_closing) {
                    // Only work that waits for held executors is left.
                    abandon = true;
                    reason = closingReason();
                    break;
                }
                if (_held.empty()) {
                    // Nothing held means no deadline, so only a new entry or close() ends this
                    // wait. The conditions are tested again after each wake-up.
                    _wake.wait(lock);
                    continue;
                }
                const Held& held = *_held.back();
                // The idle limit counts only here, where nothing is runnable; queued work of the
                // top executor is taken even if it is late.
                const Clock::time_point deadline =
                    std::min(held.lastUse + held.limits.idle, hardDeadline(held, ownSince));
                if (now >= deadline) {
                    abandon = true;
                    reason = endReason(held, now, ownSince);
                    break;
                }
                _wake.wait_until(lock, deadline);
            }
        }
        if (abandon) {
            // Runs without the lock, so callers can go on queueing during the rollback.
            abandonTop(reason);
            continue;
        }
        if (finished)
            break;

        std::exception_ptr failure;
        // One attempt only: a failure to open is kept and answers this entry and each later one.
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
            // Asked for even after a failure, since part of the work may have been committed. The
            // sink hears of changes before done is called.
            const TableChanges changed = _connection->takeCommittedTableChanges();
            if (!changed.isEmpty() && _sink)
                _sink(changed);
        }
        if (entry.task.done)
            entry.task.done(failure);
    }
    // Still set if no entry ever ran. The connection goes before the promise finishes, so whoever
    // waits for close() finds it closed.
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
            // Idle time starts at the end of a task, so a long statement does not count as idling.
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
        held->limits = entry.limits;
        // If beginLevel() throws, nothing has been pushed and the stack is unchanged. Both times
        // are taken after it, so waiting for the transaction does not use up the limits.
        if (entry.kind == HoldKind::transaction)
            held->level = _connection->beginLevel();
        held->lastUse = Clock::now();
        held->started = held->lastUse;
        if (!_held.empty())
            _held.back()->lastUse = held->lastUse;
        _held.push_back(std::move(held));
        return;
    }
    case Op::release: {
        // The entry's executor is the top one here: firstRunnable() lets others wait, and the loop
        // has already answered those that ended. It leaves the stack first, so it counts as ended
        // even if the commit fails.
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
            // A failed commit can leave the transaction open, and later work would then run inside
            // it.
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
    // Finds the lowest executor with a transaction; it and all above it go, top first. With a
    // plain hold, a transaction and another plain hold stacked, the upper two are dropped and the
    // lowest stays. Without any transaction there is nothing to lose.
    std::size_t lowest = 0;
    while (lowest < _held.size() && !_held[lowest]->level)
        ++lowest;
    if (lowest == _held.size())
        return;
    const QString reason = lostReason();
    while (_held.size() > lowest)
        abandonTop(reason);
}

// Calls no callback: the owner learns of the end only when its next task or release fails with
// this reason.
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
