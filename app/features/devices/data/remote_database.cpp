/*
 * Serves SQL over a link channel: it reads a phone's request messages, runs their statements on
 * the database's worker and sends back results, errors or cancellations under the request's
 * number. One connection object per channel pumps messages, checks them on the UI thread and keeps
 * track of its unfinished requests. Transactions and exclusive use are held executors, which are
 * numbered across all connections but usable only by the one that opened them. Table changes
 * travel both ways: a phone's announcement goes to the other phones and the PC, and the PC's own
 * updates go to the phones. When a channel ends, its requests are cancelled and its executors
 * rolled back.
 */
#include "features/devices/data/remote_database.h"

#include "core/object_continuation.h"
#include "features/devices/data/remote_database_protocol.h"
#include "features/devices/link/frame_reader.h"
#include "features/devices/link/link_exception.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace tervix {

namespace {

namespace protocol = remote_database;
namespace errors = remote_database::errors;

QString errorText(const char* text) {
    return QString::fromUtf8(text);
}
using protocol::cancelled;
using protocol::directValue;
using protocol::failure;
using protocol::request;
using protocol::selectResult;
using protocol::success;
using protocol::tablesUpdated;

// Thrown on the worker when a request was cancelled before its statement ran.
struct RequestCancelled {};

using Flag = std::shared_ptr<std::atomic<bool>>;

LinkValue list(LinkList values) {
    return LinkValue(std::move(values));
}

// A big integer beyond 64 bits becomes what SQLite makes of such a literal: a floating-point
// number.
QVariant bigInteger(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok)
        return QVariant(value);
    // The conversion above fails both for text that is no number and for one out of range; the
    // pattern tells them apart. 9223372036854775808 is one above the 64-bit maximum and becomes a
    // double, while 12x is refused with at most 40 characters of it quoted.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    if (!digits.match(text).hasMatch())
        throw LinkArgumentError(errorText(errors::notAnInteger).arg(text.left(40)));
    return QVariant(text.toDouble());
}

// Turns a value from the link into one that can be bound to a statement. Maps are refused, and a
// list has two readings: the pair "bigint" and a text is a big integer, any other is bytes.
QVariant sqlValue(const LinkValue& value) {
    switch (value.kind()) {
    case LinkValue::Kind::null:
        return QVariant();
    case LinkValue::Kind::boolean:
        return QVariant(*value.asBool());
    case LinkValue::Kind::integer:
        return QVariant(*value.asInt());
    case LinkValue::Kind::real:
        return QVariant(*value.asReal());
    case LinkValue::Kind::text:
        return QVariant(*value.asText());
    case LinkValue::Kind::bytes:
        return QVariant(*value.asBytes());
    case LinkValue::Kind::list: {
        const LinkList& items = *value.asList();
        if (items.size() == 2 && items[0].asText() &&
            *items[0].asText() == QLatin1String("bigint") && items[1].asText())
            return bigInteger(*items[1].asText());
        // Any other list is a byte array given as its numbers.
        QByteArray bytes;
        bytes.reserve(qsizetype(items.size()));
        for (const LinkValue& item : items) {
            if (!item.asInt())
                throw LinkArgumentError(
                    errorText(errors::unsupportedValue).arg(QStringLiteral("Liste")));
            // Only the low eight bits count, so 255 and -1 both give the byte 0xff and 256 gives
            // 0.
            bytes.append(char(*item.asInt() & 0xff));
        }
        return QVariant(bytes);
    }
    case LinkValue::Kind::map:
        break;
    }
    throw LinkArgumentError(errorText(errors::unsupportedValue).arg(value.typeName()));
}

// Throws what sqlValue would for the value, without building anything: a request's arguments
// are checked on the UI thread, so that a refused one is answered at once, and converted on the
// database's worker, where millions of them hold nobody up.
void checkSqlValue(const LinkValue& value) {
    switch (value.kind()) {
    case LinkValue::Kind::list:
    case LinkValue::Kind::map:
        // The other kinds always convert, so only these need a trial run; its result is dropped
        // and just its exception matters.
        sqlValue(value);
        return;
    default:
        return;
    }
}

// Meant for the UI thread, before a request is queued. The returned reference points into the
// given value and lives no longer than it.
const LinkList& checkedArguments(const LinkValue& values) {
    const LinkList* items = values.asList();
    if (!items)
        throw LinkArgumentError(errorText(errors::valuesNotAList));
    for (const LinkValue& item : *items)
        checkSqlValue(item);
    return *items;
}

// The worker's counterpart of checkedArguments: it does the real conversion when the statement is
// about to run.
SqlArgs sqlArguments(const LinkValue& values) {
    const LinkList* items = values.asList();
    if (!items)
        throw LinkArgumentError(errorText(errors::valuesNotAList));
    SqlArgs args;
    args.reserve(qsizetype(items->size()));
    for (const LinkValue& item : *items)
        args.append(sqlValue(item));
    return args;
}

// Goes by the type of the single cell, as SQLite columns may mix types from row to row. NULL and
// any type not listed become null.
LinkValue cellValue(const SqlCursor& cursor, int column) {
    const QVariant value = cursor.value(column);
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return LinkValue(value.toLongLong());
    case QMetaType::Double:
        return LinkValue(value.toDouble());
    case QMetaType::QString:
        return LinkValue(value.toString());
    case QMetaType::QByteArray:
        return LinkValue(value.toByteArray());
    default:
        return LinkValue();
    }
}

// A lower bound of the bytes a cell takes in the encoded answer (UTF-8 takes at least one byte per
// UTF-16 unit).
qint64 encodedSizeAtLeast(const LinkValue& value) {
    // A text of 10 characters counts as 15, whatever its letters need in UTF-8. As the estimate is
    // a lower bound, passing the frame limit with it proves that the answer cannot fit.
    if (const QString* text = value.asText())
        return 5 + text->size();
    if (const QByteArray* bytes = value.asBytes())
        return 5 + bytes->size();
    return value.isNull() ? 1 : 9;
}

// Runs one statement on the worker and gives the protocol's answer for its method.
LinkValue runStatement(SqlConnection& c, qint64 method, const QString& sql, const SqlArgs& args) {
    switch (method) {
    case protocol::custom:
        c.execute(sql, args);
        return LinkValue();
    case protocol::deleteOrUpdate:
        // The number of changed rows is the answer itself, wrapped as a direct value; insert below
        // answers with the new row id in the same form.
        return list({LinkValue(directValue), LinkValue(qint64(c.execute(sql, args)))});
    case protocol::insert:
        c.execute(sql, args);
        return list({LinkValue(directValue), LinkValue(c.lastInsertRowId())});
    // The answer is one flat list: tag, column count, column names, row count, then the cells row
    // by row. Two columns and three rows give 1 + 1 + 2 + 1 + 6 = 11 items.
    case protocol::select: {
        LinkList out;
        int columns = -1;
        qint64 rows = 0;
        qint64 encoded = 0;
        c.forEach(sql, args, [&](const SqlCursor& cursor) {
            // The columns are first known when a row arrives, so the head of the list is written
            // with the first row; columns stays -1 until then.
            if (columns < 0) {
                columns = cursor.columnCount();
                out.reserve(std::size_t(columns) * 64 + 8);
                out.emplace_back(qint64(selectResult));
                out.emplace_back(qint64(columns));
                for (int i = 0; i < columns; ++i)
                    out.emplace_back(cursor.columnName(i));
                out.emplace_back(qint64(0)); // the row count, set below
            }
            for (int i = 0; i < columns; ++i) {
                out.push_back(cellValue(cursor, i));
                encoded += encodedSizeAtLeast(out.back());
            }
            // An answer that cannot fit into one frame is refused as soon as that is clear,
            // not after an endless result has filled the memory.
            if (encoded > qint64(FrameReader::maxFrameLength))
                throw LinkException::tooLarge();
            ++rows;
        });
        // Without a row the head was never written, and the answer is the tag alone, with no
        // column names.
        if (columns < 0)
            return list({LinkValue(selectResult)});
        // The row count stands behind the tag, the column count and the names: at index 4 for two
        // columns.
        out[std::size_t(columns) + 2] = LinkValue(rows);
        return LinkValue(std::move(out));
    }
    default:
        throw LinkArgumentError(errorText(errors::unknownMethod).arg(method));
    }
}

const QString notATransaction = errorText(errors::notATransaction);

} // namespace

// One phone's connection on channel 1.
class RemoteDatabase::Connection : public QObject {
public:
    Connection(RemoteDatabase* server, LinkChannel& channel)
        : QObject(server), _server(server), _channel(&channel) {}

    // The server info goes out before any message is read and so takes request number 0. The pump
    // may already end this connection, so nothing may follow it here.
    void start() {
        sendRequest(list({LinkValue(protocol::serverInfo), LinkValue(QStringLiteral("sqlite"))}));
        pump();
    }

    // The server numbers its own requests, independently of the ids the phone chooses. The answers
    // are not awaited; receive() drops them.
    void sendRequest(const LinkValue& payload) {
        send(list({LinkValue(request), LinkValue(_nextRequest++), payload}));
    }

    // The channel ended (or the server shuts down): work not yet run is dropped, and every
    // executor this connection still holds is rolled back, the newest first.
    void end() {
        if (_ended)
            return;
        // Set before anything else, so that a second call returns at once and send() stays silent
        // for whatever finishes during the cleanup.
        _ended = true;
        if (_channel)
            _channel->incoming().cancelWait();
        // The flags stop work on the worker: a waiting statement gives up before it starts and a
        // running one is interrupted. With the map cleared, their continuations find no entry and
        // send no answer.
        for (auto& [id, flag] : _running)
            flag->store(true);
        _running.clear();
        RemoteDatabase* server = _server;
        std::shared_ptr<AppDatabase> db = server->_db;
        // Later executors may be nested in earlier ones, so the inner ones have to be released
        // before their parents.
        for (auto it = _owned.rbegin(); it != _owned.rend(); ++it) {
            const qint64 executor = *it;
            const auto found = server->_executors.find(executor);
            if (found == server->_executors.end())
                continue;
            found->second.owner = nullptr;
            // The number is remembered so that a later request naming it is told that its owner
            // has closed, and not merely that the executor is unknown.
            server->rememberClosedOwner(executor);
            // The server is the context of the continuation because this object is about to be
            // deleted; the executor's entry must still be erased once the release is done.
            onUi(db->release(found->second.held, false))
                .then(server,
                      [server, executor](QFuture<void>) { server->_executors.erase(executor); });
        }
        _owned.clear();
        // Leaving the server's list first keeps later table updates from reaching this object
        // while it waits for deletion.
        server->detach(this);
        deleteLater();
    }

private:
    // Handles all messages already there, then asks to be called when the next arrives. Handling a
    // message can end the connection, so the object, the ended mark and the channel are tested
    // again before each one.
    void pump() {
        const QPointer<Connection> self(this);
        while (self && !_ended && _channel) {
            std::optional<AsyncQueue<LinkValue>::Event> event = _channel->incoming().tryTake();
            if (!event) {
                _channel->incoming().whenAvailable([self] {
                    if (self)
                        self->pump();
                });
                return;
            }
            // An event without a value marks the end of the channel.
            if (!event->value) {
                end();
                return;
            }
            receive(*event->value);
        }
        // The channel object can also vanish without an end event; the connection then cleans up
        // here.
        if (self && !_ended && !_channel)
            end();
    }

    // An envelope is a list of tag, id and payload. Without a readable tag and id there is nothing
    // to address an answer to.
    void receive(const LinkValue& message) {
        // Messages that cannot be read are not answered.
        const LinkList* envelope = message.asList();
        if (!envelope || envelope->size() < 2 || !(*envelope)[0].asInt() || !(*envelope)[1].asInt())
            return;
        const qint64 tag = *(*envelope)[0].asInt();
        const qint64 id = *(*envelope)[1].asInt();
        // Answers to the server's own requests (information, table updates) need nothing.
        if (tag != request || envelope->size() != 3)
            return;
        handle(id, (*envelope)[2]);
    }

    // Sorts a request by the number at the front of its payload. Whatever is thrown below, also by
    // the methods called, becomes an error answer to this id; a request that has a known tag but
    // the wrong shape is dropped without one.
    void handle(qint64 id, const LinkValue& payload) {
        try {
            // A bare number has one known meaning, shutting the database down, and a phone is
            // refused that too. Both branches throw and so end in an error answer.
            if (const qint64* plain = payload.asInt()) {
                if (*plain != protocol::terminateAll)
                    throw unknownTag();
                throw LinkStateError(errorText(errors::remoteShutdown));
            }
            const LinkList* items = payload.asList();
            if (!items)
                return;
            if (items->empty() || !items->front().asInt())
                throw unknownTag();
            switch (*items->front().asInt()) {
            case protocol::executeQuery:
                execute(id, *items);
                return;
            case protocol::batched:
                batch(id, payload);
                return;
            case protocol::nestedControl:
                control(id, *items);
                return;
            case protocol::ensureOpen:
                // The program opened and migrated the database before any phone could connect.
                respond(id, LinkValue(true));
                return;
            case tablesUpdated:
                announced(id, *items);
                return;
            case protocol::cancellation:
                cancel(id, *items);
                return;
            case protocol::runBeforeOpen:
            case directValue:
            case selectResult:
            case protocol::serverInfo:
                // Payloads that only the server sends.
                throw LinkArgumentError(errorText(errors::notARequest), QStringLiteral("tag"));
            default:
                throw unknownTag();
            }
        } catch (...) {
            fail(id, std::current_exception());
        }
    }

    static LinkArgumentError unknownTag() {
        return LinkArgumentError(errorText(errors::unknownTag), QStringLiteral("tag"));
    }

    // The held executor that a request names (0 for none), checked for its owner.
    quint64 heldFor(const LinkValue& executor) const {
        if (executor.isNull())
            return 0;
        const qint64* id = executor.asInt();
        if (!id)
            throw LinkArgumentError(errorText(errors::badExecutorId));
        // Tested first because the entry of a closed owner may still exist until its rollback is
        // done; the phone then gets the same error before and after that.
        if (_server->ownerClosed(*id))
            throw LinkStateError(errorText(errors::ownerClosed));
        const auto it = _server->_executors.find(*id);
        if (it == _server->_executors.end())
            throw LinkStateError(errorText(errors::executorGone));
        // Executor numbers are shared by all connections, so a valid number may belong to another
        // phone. Its transaction must not be used from here.
        if (it->second.owner != this)
            throw LinkStateError(errorText(errors::otherConnection));
        return it->second.held;
    }

    // Refuses a request when this connection already has its fill waiting for the database.
    void admit() const {
        // Statements and executor controls share one allowance, counting those running as well as
        // those waiting. With a limit of 8, six statements and two controls under way refuse the
        // next request.
        const int limit = _server->_limits.queuedPerConnection;
        if (int(_running.size()) + _controls >= limit)
            throw LinkStateError(errorText(errors::tooManyQueued).arg(limit));
    }

    // Runs work on the executor unless the request was cancelled first, and answers it. While
    // the statement runs, a cancellation, the end of the connection, the statement's time limit
    // and (inside a held executor) the PC's own work that has waited a statement's time limit
    // interrupt it.
    void run(qint64 id, quint64 held, std::function<LinkValue(SqlConnection&)> work) {
        admit();
        // Shared between the UI thread, which sets it, and the worker, which reads it; being
        // atomic, it needs no lock.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        _running[id] = flag;
        const Limits& limits = _server->_limits;
        // A statement inside a held executor never outlasts the executor's idle limit either.
        const std::chrono::milliseconds limit =
            held == 0 ? limits.statementLimit : std::min(limits.statementLimit, limits.idleLimit);
        const std::chrono::milliseconds yieldAfter = limits.statementLimit;
        const AppDatabase* db = _server->_db.get();
        // The flag's address also names this job to the database: cancel() passes the same pointer
        // to withdraw(). The work keeps its own reference to the flag, so it can still read it
        // after the entry has left the map.
        onUi(_server->_db->runOutside(
                 held,
                 [flag, limit, yieldAfter, held, db, work = std::move(work)](SqlConnection& c) {
                     if (flag->load())
                         throw RequestCancelled{};
                     // The time limit starts when the worker takes up the job, so time spent
                     // waiting in the queue does not count against the statement.
                     const auto deadline = std::chrono::steady_clock::now() + limit;
                     bool late = false;
                     bool yielded = false;
                     // Asked while statements run; returning true interrupts them. The resulting
                     // exception says only that there was an interruption, so late and yielded
                     // keep the cause for the handler below.
                     const SqlConnection::OutsideStatements outside(c, [&] {
                         if (flag->load())
                             return true;
                         const auto now = std::chrono::steady_clock::now();
                         // A held executor can block the PC's own work over many short statements,
                         // each within its limit. So it also yields by how long that work has
                         // waited: with a 30 second limit, work waiting for 30 seconds interrupts
                         // the current statement.
                         if (held != 0) {
                             const auto since = db->ownWorkWaitingSince();
                             yielded = since && now >= *since + yieldAfter;
                             if (yielded)
                                 return true;
                         }
                         late = now >= deadline;
                         return late;
                     });
                     try {
                         return work(c);
                     } catch (const SqlException& e) {
                         // An oversized value is reported with the limit in MiB, which is why the
                         // byte limit is divided by 1024 * 1024.
                         if (e.tooBig())
                             throw DatabaseStateException(
                                 errorText(errors::valueTooLarge)
                                     .arg(SqlConnection::outsideValueLimit / (1024 * 1024)));
                         if (!e.interrupted())
                             throw;
                         // A cancellation wins over the other causes, since the phone expects the
                         // cancelled answer for it and not an error.
                         if (flag->load())
                             throw RequestCancelled{};
                         if (yielded)
                             throw DatabaseStateException(DatabaseWorker::yieldReason());
                         // The limit is in milliseconds and the message gives seconds: 2500
                         // becomes 2.5.
                         if (late)
                             throw DatabaseStateException(errorText(errors::statementTimedOut)
                                                              .arg(double(limit.count()) / 1000.0));
                         throw;
                     }
                 },
                 flag.get()))
            .then(this, [this, id, flag](QFuture<LinkValue> done) {
                // A request cancelled while it waited was answered then.
                const auto it = _running.find(id);
                // The flag is compared too, not just the id: the entry must belong to this very
                // run before it is erased and answered.
                if (it == _running.end() || it->second != flag)
                    return;
                _running.erase(it);
                try {
                    // result() rethrows what the worker threw, which sorts the outcome into an
                    // answer, a cancellation or an error.
                    respond(id, done.result());
                } catch (const RequestCancelled&) {
                    send(list({LinkValue(cancelled), LinkValue(id)}));
                } catch (...) {
                    fail(id, std::current_exception());
                }
            });
    }

    // The payload holds tag, method, SQL text, arguments and executor. Arguments and executor are
    // checked before anything is queued, so a refusal costs the worker nothing.
    void execute(qint64 id, const LinkList& items) {
        if (items.size() != 5 || !items[1].asInt() || !items[2].asText())
            return;
        const qint64 method = *items[1].asInt();
        const QString sql = *items[2].asText();
        checkedArguments(items[3]);
        // The arguments are copied into the work because the message they came in is gone by the
        // time the worker runs it.
        run(id, heldFor(items[4]), [method, sql, arguments = items[3]](SqlConnection& c) {
            return runStatement(c, method, sql, sqlArguments(arguments));
        });
    }

    // The payload holds the tag, the list of statement texts, any number of executions and last
    // the executor. An execution is the index of its statement followed by the arguments, so one
    // text can run many times with different values.
    void batch(qint64 id, const LinkValue& payload) {
        const LinkList& items = *payload.asList();
        if (items.size() < 3 || !items[1].asList())
            return;
        QStringList statements;
        for (const LinkValue& statement : *items[1].asList()) {
            if (!statement.asText())
                return;
            statements.append(*statement.asText());
        }
        // The three items that are not executions are the tag, the texts and the executor. A
        // payload of 6 items has 3 executions, at indexes 2 to 4.
        const qsizetype executions = qsizetype(items.size()) - 3;
        if (executions > _server->_limits.batchSize)
            throw LinkStateError(errorText(errors::batchTooLarge).arg(_server->_limits.batchSize));
        for (qsizetype i = 2; i < qsizetype(items.size()) - 1; ++i) {
            const LinkList* execution = items[std::size_t(i)].asList();
            if (!execution || execution->empty() || !execution->front().asInt())
                return;
            // With two statements the valid indexes are 0 and 1. The worker looks statements up
            // without another test, so a wrong index must be caught here.
            const qint64 index = *execution->front().asInt();
            if (index < 0 || index >= statements.size())
                throw LinkArgumentError(errorText(errors::unknownStatement).arg(index));
            for (std::size_t j = 1; j < execution->size(); ++j)
                checkSqlValue((*execution)[j]);
        }
        // All or nothing: a failing step leaves none of the batch behind. The arguments become
        // SQL values on the worker, one execution at a time.
        run(id, heldFor(items.back()), [statements, payload](SqlConnection& c) {
            // The worker reads its own copy of the payload. The lists and indexes were all checked
            // before queueing, which is what allows the unchecked dereferences in this loop.
            const LinkList& items = *payload.asList();
            c.transaction([&](SqlConnection& t) {
                for (std::size_t i = 2; i + 1 < items.size(); ++i) {
                    const LinkList& execution = *items[i].asList();
                    SqlArgs args;
                    args.reserve(qsizetype(execution.size()) - 1);
                    for (std::size_t j = 1; j < execution.size(); ++j)
                        args.append(sqlValue(execution[j]));
                    t.execute(statements.at(qsizetype(*execution.front().asInt())), args);
                }
            });
            return LinkValue();
        });
    }

    // The payload holds tag, action and executor. For the two opening actions the executor is the
    // parent, or null at the top level; for the others it is the one to finish.
    void control(qint64 id, const LinkList& items) {
        if (items.size() != 3 || !items[1].asInt())
            return;
        const qint64 what = *items[1].asInt();
        switch (what) {
        case protocol::beginTransaction:
        case protocol::startExclusive:
            open(id,
                 what == protocol::beginTransaction ? HoldKind::transaction : HoldKind::exclusive,
                 items[2]);
            return;
        case protocol::commit:
        case protocol::rollback:
        case protocol::endExclusive:
            close(id, what, items[2]);
            return;
        default:
            throw LinkArgumentError(errorText(errors::unknownControl).arg(what));
        }
    }

    void open(qint64 id, HoldKind kind, const LinkValue& parent) {
        const quint64 parentHeld = heldFor(parent);
        // heldFor() has just proved that the parent exists, so at() cannot fail. A top-level
        // executor has depth 1 and its child 2; with a nesting limit of 4, a child of one at depth
        // 4 would be the fifth level and is refused.
        const int depth = parent.isNull() ? 1 : _server->_executors.at(*parent.asInt()).depth + 1;
        const Limits& limits = _server->_limits;
        if (int(_owned.size()) >= limits.executorsPerConnection)
            throw LinkStateError(
                errorText(errors::tooManyExecutors).arg(limits.executorsPerConnection));
        if (depth > limits.nesting)
            throw LinkStateError(errorText(errors::nestedTooDeep).arg(limits.nesting));
        admit();
        RemoteDatabase* server = _server;
        std::shared_ptr<AppDatabase> db = server->_db;
        HeldLimits heldLimits;
        heldLimits.idle = limits.idleLimit;
        heldLimits.lifetime = limits.executorLifetime;
        // The same span as in run(): the PC's own work waits for a held executor no longer than
        // for one statement.
        heldLimits.yieldAfter = limits.statementLimit;
        heldLimits.outside = true;
        // Counted from here until the database has answered, so that admit() sees controls still
        // waiting.
        ++_controls;
        // The server is the context, not the connection: a hold granted after the phone has gone
        // must still be released, and a continuation bound to the deleted connection would not
        // run.
        onUi(db->hold(kind, parentHeld, heldLimits))
            .then(server, [server, db, self = QPointer<Connection>(this), id, kind,
                           depth](QFuture<quint64> done) {
                if (self)
                    --self->_controls;
                quint64 held = 0;
                try {
                    held = done.result();
                } catch (...) {
                    if (self)
                        self->fail(id, std::current_exception());
                    return;
                }
                if (!self || self->_ended) {
                    // The phone went away meanwhile: nobody will end it.
                    db->release(held, false);
                    return;
                }
                // A number is given only to a hold that was granted. The entry and the ownership
                // are recorded before the answer goes out, so the phone's next request can name
                // the executor.
                const qint64 executor = server->_nextExecutor++;
                server->_executors[executor] = Executor{held, self, kind, depth};
                self->_owned.push_back(executor);
                self->respond(id, list({LinkValue(directValue), LinkValue(executor)}));
            });
    }

    // Ends an executor by commit, rollback or end of exclusive use. The kind has to match the
    // action, so a commit naming an exclusive hold is refused as not being a transaction.
    void close(qint64 id, qint64 what, const LinkValue& executorValue) {
        const qint64* executor = executorValue.asInt();
        if (executor && _server->ownerClosed(*executor))
            throw LinkStateError(errorText(errors::ownerClosed));
        // A null or non-numeric executor counts as not found and gets the error for the expected
        // kind.
        const auto found =
            executor ? _server->_executors.find(*executor) : _server->_executors.end();
        const HoldKind expected =
            what == protocol::endExclusive ? HoldKind::exclusive : HoldKind::transaction;
        if (found == _server->_executors.end() || found->second.kind != expected) {
            if (expected == HoldKind::transaction)
                throw LinkArgumentError(notATransaction);
            throw LinkStateError(errorText(errors::notExclusive));
        }
        const quint64 held = heldFor(executorValue);
        // Comes before any state is changed: a close refused here leaves the executor owned, so it
        // can be closed later or is rolled back when the connection ends.
        admit();
        const qint64 number = *executor;
        // Given up at once, so that an end of the connection during the release does not release
        // it a second time.
        std::erase(_owned, number);
        RemoteDatabase* server = _server;
        ++_controls;
        // Only a rollback passes false; commit and the end of exclusive use both keep what was
        // done.
        onUi(server->_db->release(held, what != protocol::rollback))
            .then(server, [server, self = QPointer<Connection>(this), id, number,
                           what](QFuture<void> done) {
                // The number is retired whatever the outcome, so after a failed commit the phone
                // cannot go on using this executor.
                server->_executors.erase(number);
                if (!self)
                    return;
                --self->_controls;
                try {
                    done.waitForFinished();
                } catch (...) {
                    // A rollback releases the executor also when it fails.
                    if (what != protocol::rollback) {
                        self->fail(id, std::current_exception());
                        return;
                    }
                }
                self->respond(id, LinkValue());
            });
    }

    // Passes on the tables a phone says it has changed. Entries without a table name are skipped,
    // and a kind outside the known range becomes null, which stands for any change.
    void announced(qint64 id, const LinkList& items) {
        // Each entry goes on as the phone gave it, with its kind (or null for any change).
        LinkList entries;
        QSet<QString> tables;
        for (std::size_t i = 1; i < items.size(); ++i) {
            const LinkList* entry = items[i].asList();
            if (!entry || entry->empty() || !entry->front().asText())
                continue;
            const LinkValue kind = entry->size() > 1 ? (*entry)[1] : LinkValue();
            const qint64* known = kind.asInt();
            const bool valid = kind.isNull() || (known && *known >= protocol::inserted &&
                                                 *known <= protocol::deleted);
            entries.push_back(list({entry->front(), valid ? kind : LinkValue()}));
            // The set merges entries for the same table, whereas the list keeps each with its own
            // kind: an insert and a delete on one table stay two entries but one name.
            tables.insert(*entry->front().asText());
        }
        // Answered before the announcement, so the phone sees its request completed before the
        // echo of its own change arrives.
        respond(id, LinkValue());
        if (!tables.isEmpty())
            _server->announce(this, entries, tables);
    }

    void cancel(qint64 id, const LinkList& items) {
        if (items.size() == 2 && items[1].asInt()) {
            const qint64 target = *items[1].asInt();
            const auto it = _running.find(target);
            // An unknown target, for example one already answered, is no error; the cancellation
            // itself is still confirmed at the end.
            if (it != _running.end()) {
                const Flag flag = it->second;
                flag->store(true);
                // One that still waits leaves the queue and is answered now (its failed future,
                // whose continuation may run right inside withdraw, finds it gone and says
                // nothing); one that runs is interrupted and answered when it has stopped.
                _running.erase(it);
                if (_server->_db->withdraw(flag.get()))
                    send(list({LinkValue(cancelled), LinkValue(target)}));
                else
                    _running[target] = flag;
            }
        }
        respond(id, LinkValue());
    }

    // Asks send() to rethrow, because an answer lost in silence would leave the phone waiting for
    // this id.
    void respond(qint64 id, const LinkValue& payload) {
        try {
            send(list({LinkValue(success), LinkValue(id), payload}), true);
        } catch (...) {
            // Too large for one frame: the phone gets an error instead, and the link stays up.
            fail(id, std::current_exception());
        }
    }

    // Sent without rethrowing, so a failure to deliver the error ends here and cannot lead back
    // into another fail().
    void fail(qint64 id, std::exception_ptr error) {
        send(list(
            {LinkValue(failure), LinkValue(id), LinkValue(describeFailure(error)), LinkValue()}));
    }

    // Does nothing once the connection has ended or the channel is gone, so late continuations may
    // call it freely. Errors are swallowed unless the caller asks for them.
    void send(const LinkValue& message, bool rethrow = false) {
        if (_ended || !_channel)
            return;
        try {
            _channel->send(message);
        } catch (...) {
            if (rethrow)
                throw;
        }
    }

    RemoteDatabase* _server;
    QPointer<LinkChannel> _channel;
    qint64 _nextRequest = 0;
    bool _ended = false;
    // Statement requests not yet answered, by the phone's request id. Setting a flag asks the
    // worker to stop.
    std::map<qint64, Flag> _running;
    // Begin, commit, rollback and exclusive use under way on the worker.
    int _controls = 0;
    // The executors opened here and not yet being closed, oldest first; end() depends on that
    // order.
    std::vector<qint64> _owned;

    friend class RemoteDatabase;
};

RemoteDatabase::RemoteDatabase(std::shared_ptr<AppDatabase> db, Limits limits, QObject* parent)
    : QObject(parent), _db(std::move(db)), _limits(limits) {}

// The connections are child objects, deleted by the base class after this class's own members are
// gone. They have to end here, while the server's tables still exist.
RemoteDatabase::~RemoteDatabase() {
    shutdown();
}

void RemoteDatabase::serve(LinkChannel& channel) {
    if (_shutDown)
        throw LinkStateError(QStringLiteral("Cannot add new channels after shutdown() was called"));
    auto* connection = new Connection(this, channel);
    // Listed before it starts: the start may already end the connection, and detach() must then
    // find it, or a pointer to a deleted object would stay in the list.
    _connections.push_back(connection);
    connection->start();
}

// Tells the phones which tables changed, with null as the kind, as only the names are known here.
// An empty set sends nothing.
void RemoteDatabase::dispatchTableUpdates(const QSet<QString>& tables) {
    if (tables.isEmpty())
        return;
    LinkList payload{LinkValue(tablesUpdated)};
    for (const QString& table : tables)
        payload.push_back(list({LinkValue(table), LinkValue()}));
    const LinkValue message(std::move(payload));
    // Set only while announce() emits its signal. The other phones have been told directly by
    // then, so passing the update to them again would refresh them twice.
    if (_echoTo) {
        _echoTo->sendRequest(message);
        return;
    }
    const std::vector<Connection*> connections = _connections;
    for (Connection* connection : connections)
        connection->sendRequest(message);
}

// The other phones get the entries with their kinds first. The PC then hears of the tables through
// the signal, and a dispatchTableUpdates() that comes back from it is narrowed to the announcing
// phone.
void RemoteDatabase::announce(Connection* from, const LinkList& entries,
                              const QSet<QString>& tables) {
    LinkList payload{LinkValue(tablesUpdated)};
    payload.insert(payload.end(), entries.begin(), entries.end());
    const LinkValue message(std::move(payload));
    const std::vector<Connection*> connections = _connections;
    for (Connection* connection : connections) {
        if (connection != from)
            connection->sendRequest(message);
    }
    // The PC's screens refresh from this; their change comes back to the announcing phone only.
    _echoTo = from;
    Q_EMIT tablesAnnounced(tables);
    _echoTo = nullptr;
}

// Executor numbers only grow, so the smallest remembered one is the oldest and is dropped first.
// The cap keeps the record from growing with every lost connection.
void RemoteDatabase::rememberClosedOwner(qint64 executor) {
    _closedOwners.insert(executor);
    // The oldest are forgotten: a phone that names one of them learns that it is gone.
    while (_closedOwners.size() > maxClosedOwners)
        _closedOwners.erase(_closedOwners.begin());
}

bool RemoteDatabase::ownerClosed(qint64 executor) const {
    return _closedOwners.count(executor) > 0;
}

void RemoteDatabase::detach(Connection* connection) {
    std::erase(_connections, connection);
}

// The mark comes first, so that serve() takes no new channel from here on. A second call, such as
// the destructor's after an explicit one, finds no connections left.
void RemoteDatabase::shutdown() {
    _shutDown = true;
    // Each end() removes its connection from the member list, so the loop needs a copy. The
    // pointers in it stay valid because end() defers the deletion.
    const std::vector<Connection*> connections = _connections;
    for (Connection* connection : connections)
        connection->end();
}

} // namespace tervix
