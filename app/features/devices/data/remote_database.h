#pragma once

// The remote database protocol: a connected phone reads and changes the PC's database over
// channel 1 of its link. The PC serves the very database object its own screens use, so a change
// on either side shows on the other at once. Messages (remote_database_protocol.h has the
// numbers, docs/phone-link.md the tables):
//   [0, id, payload] request   [1, id, payload] success   [2, id, text, null] error
//   [3, id] cancelled
// Every statement of a phone runs under the database's outside-statement authorizer. A phone's
// transactions and exclusive executors are the database's held executors: they belong to the
// connection that opened them, are limited in number and nesting, are rolled back when the
// connection ends or after the database's idle limit, and meanwhile hold back the program's own
// work and every other phone. A running statement of a phone is interrupted when the phone
// cancels it, when its connection ends and after its time limit, so the worker is never taken
// for good.

#include "core/database/app_database.h"
#include "features/devices/link/link_mux.h"
#include "features/devices/link/value_codec.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tervix {

class RemoteDatabase : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // Open transactions and exclusive executors of one connection.
        int executorsPerConnection = 16;
        // Executors inside one another.
        int nesting = 16;
        // Executions in one batch.
        int batchSize = 5000;
        // A held executor without work for this long is rolled back.
        std::chrono::milliseconds idleLimit = AppDatabase::defaultIdleLimit;
        // A statement running longer than this (or, inside a held executor, than the idle
        // limit) is interrupted and fails. Once the PC's own work has waited this long for a
        // held executor, that executor is rolled back, so the PC never waits longer.
        std::chrono::milliseconds statementLimit{5000};
        // A held executor is rolled back once it has been open this long in all.
        std::chrono::milliseconds executorLifetime{60000};
        // Requests of one connection that wait for the database or run on it at once; more are
        // refused.
        int queuedPerConnection = 8;
    };

    RemoteDatabase(std::shared_ptr<AppDatabase> db, Limits limits, QObject* parent = nullptr);
    explicit RemoteDatabase(std::shared_ptr<AppDatabase> db, QObject* parent = nullptr)
        : RemoteDatabase(std::move(db), Limits{}, parent) {}
    ~RemoteDatabase() override;

    // Attaches the connection of one phone: sends the server information at once and answers
    // its requests until the channel ends. After shutdown() it throws LinkStateError.
    void serve(LinkChannel& channel);
    // Tells every attached phone that these tables changed (kind unknown).
    void dispatchTableUpdates(const QSet<QString>& tables);
    // Ends every connection (their executors are rolled back) and refuses new ones.
    void shutdown();
    int connectionCount() const { return int(_connections.size()); }

Q_SIGNALS:
    // Tables that a phone announced as changed; the server has already passed them on to the
    // other phones.
    void tablesAnnounced(const QSet<QString>& tables);

private:
    class Connection;
    struct Executor {
        quint64 held = 0;
        QPointer<Connection> owner;
        HoldKind kind = HoldKind::transaction;
        int depth = 1;
    };
    friend class Connection;

    void detach(Connection* connection);
    // Executors whose connection ended: naming one answers "Owner closed".
    void rememberClosedOwner(qint64 executor);
    bool ownerClosed(qint64 executor) const;
    static constexpr std::size_t maxClosedOwners = 4096;
    void announce(Connection* from, const LinkList& entries, const QSet<QString>& tables);

    std::shared_ptr<AppDatabase> _db;
    Limits _limits;
    std::vector<Connection*> _connections;
    std::map<qint64, Executor> _executors;
    qint64 _nextExecutor = 0;
    std::set<qint64> _closedOwners;
    bool _shutDown = false;
    // While a phone's announcement refreshes the PC's screens: the PC's own echo of it goes to
    // this connection only (the others had the phone's own message with its kinds).
    Connection* _echoTo = nullptr;
};

} // namespace tervix
