#pragma once

// The one background thread that owns the SQLite connection. Tasks run in the order in which
// they were posted. The connection is opened by the first task (open, unlock, schema); when that
// fails, the failure stays: every task fails with it.

#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QString>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tervix {

class SqlConnection;

class DatabaseWorker {
public:
    using Opener = std::function<std::unique_ptr<SqlConnection>()>;
    // Called on the worker after a task whose transactions changed tables were committed,
    // before the task's own completion is reported.
    using ChangeSink = std::function<void(const QSet<QString>& tables)>;
    struct Task {
        std::function<void(SqlConnection&)> run;
        // Called once on the worker: with nullptr on success, else with the failure.
        std::function<void(std::exception_ptr)> done;
    };

    DatabaseWorker(Opener opener, ChangeSink sink);
    // Closes (if not yet) and waits for the thread.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    // Queues a task; a task posted after close() fails at once with "Die Datenbank ist
    // geschlossen.".
    void post(Task task);
    // Runs what is queued, closes the connection and ends the thread; the future completes
    // then. Calling it again gives the same future.
    QFuture<void> close();
    bool isClosed() const;

private:
    void loop();

    Opener _opener;
    ChangeSink _sink;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Task> _queue;
    bool _closing = false;
    QFuture<void> _closed;
    std::shared_ptr<QPromise<void>> _closePromise;
    std::unique_ptr<SqlConnection> _connection;
    std::exception_ptr _openFailure;
    std::thread _thread;
};

} // namespace tervix
