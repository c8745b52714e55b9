#include "core/database/database_worker.h"

#include "core/database/database_errors.h"
#include "core/database/sql_connection.h"

#include <QPromise>

namespace tervix {

namespace {
std::exception_ptr closedFailure() {
    return std::make_exception_ptr(
        DatabaseStateException(QStringLiteral("Die Datenbank ist geschlossen.")));
}
} // namespace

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

void DatabaseWorker::post(Task task) {
    {
        const std::lock_guard lock(_mutex);
        if (!_closing) {
            _queue.push_back(std::move(task));
            _wake.notify_one();
            return;
        }
    }
    if (task.done)
        task.done(closedFailure());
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

void DatabaseWorker::loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _closing || !_queue.empty(); });
            if (_queue.empty())
                break;
            task = std::move(_queue.front());
            _queue.pop_front();
        }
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
        } else {
            try {
                task.run(*_connection);
            } catch (...) {
                failure = std::current_exception();
            }
            const QSet<QString> changed = _connection->takeCommittedChanges();
            if (!changed.isEmpty() && _sink)
                _sink(changed);
        }
        if (task.done)
            task.done(failure);
    }
    _opener = nullptr;
    _connection.reset();
    _closePromise->finish();
}

} // namespace tervix
