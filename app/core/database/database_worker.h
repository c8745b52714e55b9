#pragma once

// The one background thread that owns the SQLite connection. Tasks run in the order in which
// they were posted. The connection is opened by the first task (open, unlock, schema); when that
// fails, the failure stays: every task fails with it.
//
// Held executors: a caller (the phone link's remote database) may hold the connection across
// several tasks, with a transaction (a savepoint when held inside another transaction) or as
// exclusive use without one. Held executors form a stack: only tasks of the top one run, and
// tasks of the main executor (every other caller, the program's own screens too) and of the
// executors below wait until it is released. An executor that gets no task for its idle limit is
// rolled back and released, so a vanished caller never blocks the program for good.

#include "core/database/table_changes.h"

#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tervix {

class SqlConnection;

// How a held executor holds the connection.
enum class HoldKind { transaction, exclusive };

// How long a held executor may keep the connection.
struct HeldLimits {
    // Without work for this long, it is rolled back and released.
    std::chrono::milliseconds idle{30000};
    // In all, from its start (0: no limit).
    std::chrono::milliseconds lifetime{0};
    // Once the program's own work has waited this long for it, it is rolled back and released
    // (0: the program's work waits until it ends).
    std::chrono::milliseconds yieldAfter{0};
    // Asked for from outside the program: the program's own work waiting for the main executor
    // goes before it.
    bool outside = false;
};

class DatabaseWorker {
public:
    using Opener = std::function<std::unique_ptr<SqlConnection>()>;
    // Called on the worker after a task whose transactions changed tables were committed,
    // before the task's own completion is reported.
    using ChangeSink = std::function<void(const TableChanges& changes)>;
    // Called once on the worker: with nullptr on success, else with the failure.
    using Done = std::function<void(std::exception_ptr)>;
    struct Task {
        std::function<void(SqlConnection&)> run;
        Done done;
        // The executor it runs on: 0 is the main executor, any other a held one. A task of a
        // held executor that has ended fails at once.
        quint64 executor = 0;
        // Work from outside the program (a phone's): the program's own work that may run goes
        // before it.
        bool outside = false;
        // Lets withdraw() find the task while it waits (nullptr: none).
        const void* tag = nullptr;
    };

    DatabaseWorker(Opener opener, ChangeSink sink);
    // Closes (if not yet) and waits for the thread.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    // Queues a task; a task posted after close() fails at once with "Die Datenbank ist
    // geschlossen.".
    void post(Task task);
    // Opens the held executor `id` (a new number, not 0) on top of `parent` (0: the main
    // executor) once `parent` may run.
    void hold(quint64 parent, quint64 id, HoldKind kind, HeldLimits limits, Done done);
    // Commits (or rolls back) and releases the held executor once it is on top. It is released
    // also when committing fails (then rolled back) and when rolling back fails.
    void release(quint64 id, bool commit, Done done);
    // Takes the waiting task with this tag out of the queue; its done gets a failure. False when
    // it is not waiting (running, finished or never posted).
    bool withdraw(const void* tag);
    // Since when the program's own work has waited for the main executor, while held executors
    // stand in its way or outside work runs; nothing when none waits. Safe from any thread.
    std::optional<std::chrono::steady_clock::time_point> ownWorkWaitingSince() const;
    // Runs what is queued (held executors are rolled back once only their own work is left),
    // closes the connection and ends the thread; the future completes then. Calling it again
    // gives the same future.
    QFuture<void> close();
    bool isClosed() const;
    // What later work on a held executor learns when it has ended by itself: the program's own
    // work needed the connection, its idle limit or lifetime passed, SQLite rolled its
    // transaction back when a statement was stopped, or the database closes.
    static QString yieldReason();
    static QString idleReason(std::chrono::milliseconds idle);
    static QString lifetimeReason(std::chrono::milliseconds lifetime);
    static QString lostReason();
    static QString closingReason();

private:
    enum class Op { work, hold, release };
    struct Entry {
        Op op = Op::work;
        Task task;
        quint64 id = 0;
        HoldKind kind = HoldKind::transaction;
        HeldLimits limits;
        bool commit = false;
        std::chrono::steady_clock::time_point queued;
    };
    struct Held;

    void enqueue(Entry entry);
    void loop();
    // On the worker, with the mutex held: the position of the first entry that may run now.
    std::deque<Entry>::iterator firstRunnable();
    quint64 top() const;
    // With the mutex held: the oldest queued time of the program's own work for the main
    // executor, published for ownWorkWaitingSince().
    void updateOwnWaiting();
    bool isHeld(quint64 id) const;
    void runEntry(Entry& entry);
    // After a task: ends the held executors whose transaction SQLite rolled back by itself.
    void dropLostTransaction();
    // Rolls back and releases the top executor, which then counts as ended for `reason`.
    void abandonTop(const QString& reason);
    std::exception_ptr endedFailure(quint64 id) const;
    // When the held executor must end whether it has work or not (its lifetime, or the program's
    // own work waiting since ownSince); the end of time when never.
    static std::chrono::steady_clock::time_point
    hardDeadline(const Held& held, std::optional<std::chrono::steady_clock::time_point> ownSince);
    static QString endReason(const Held& held, std::chrono::steady_clock::time_point now,
                             std::optional<std::chrono::steady_clock::time_point> ownSince);

    Opener _opener;
    ChangeSink _sink;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Entry> _queue;
    // steady_clock ticks since its epoch; 0 when none waits.
    std::atomic<std::chrono::steady_clock::rep> _ownWaitingSince{0};
    bool _closing = false;
    QFuture<void> _closed;
    std::shared_ptr<QPromise<void>> _closePromise;
    std::unique_ptr<SqlConnection> _connection;
    std::exception_ptr _openFailure;
    // Worker thread only.
    std::vector<std::unique_ptr<Held>> _held;
    std::unordered_map<quint64, QString> _ended;
    std::thread _thread;
};

} // namespace tervix
