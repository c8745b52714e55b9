#include "core/database/app_database.h"
#include "core/database/database_key.h"

#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace tervix {

namespace {

const QString keyName = QStringLiteral("database-key");

// Opens the file on the calling thread, unlocks it and closes it again: proves that the library
// encrypts and that the key fits, before any worker starts.
void probe(const QString& file, const QByteArray& hex) {
    sqlite3* handle = nullptr;
    const QByteArray path = QFileInfo(file).absoluteFilePath().toUtf8();
    // A new database is the user's alone; its journal and WAL files take over its mode.
    const int created = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created >= 0)
        ::close(created);
    const int rc = sqlite3_open_v2(path.constData(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                       : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(handle);
        throw SqlException(rc & 0xff, rc, message);
    }
    try {
        unlockDatabase(handle, hex);
    } catch (...) {
        sqlite3_close_v2(handle);
        throw;
    }
    sqlite3_close_v2(handle);
}

} // namespace

QFuture<std::shared_ptr<AppDatabase>> openEncryptedDatabase(const QString& databaseFile,
                                                            std::shared_ptr<SecretStore> secrets,
                                                            UnlinkedOrdersLinker linker) {
    using Result = std::shared_ptr<AppDatabase>;
    QByteArray hex;
    std::shared_ptr<AppDatabase> database;
    try {
        std::optional<QByteArray> key = secrets->read(keyName);
        if (!key) {
            if (QFileInfo::exists(databaseFile))
                throw DatabaseKeyMissingException(databaseFile);
            // A new key never replaces a stored one: if a key turned up since the read (a
            // keyring unlocked meanwhile), that key is the one to use.
            key = randomKey();
            if (!secrets->create(keyName, *key)) {
                wipe(*key);
                key = secrets->read(keyName);
                if (!key)
                    throw DatabaseKeyMissingException(databaseFile);
            }
        }
        if (key->size() != 32) {
            wipe(*key);
            throw DatabaseStateException(
                QStringLiteral("Datenbankschlüssel hat eine ungültige Länge."));
        }
        if (!QDir().mkpath(QFileInfo(databaseFile).absolutePath()))
            throw DatabaseStateException(
                QStringLiteral("Der Ordner der Datenbank %1 kann nicht angelegt werden.")
                    .arg(QFileInfo(databaseFile).absolutePath()));
        key->detach();
        hex = hexKey(*key);
        wipe(*key);
        probe(databaseFile, hex);
        database = std::make_shared<AppDatabase>(databaseFile, std::move(hex), std::move(linker));
    } catch (...) {
        wipe(hex);
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }

    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // The first statement opens the worker's connection, unlocks it and brings the schema up.
    database->select(QStringLiteral("SELECT 1"))
        .then(database.get(), [database, promise](QFuture<SqlRows> first) {
            try {
                first.waitForFinished();
                first.result();
                promise->addResult(database);
                promise->finish();
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                database->close().then(database.get(), [database, promise, failure] {
                    promise->setException(failure);
                    promise->finish();
                });
            }
        });
    return future;
}

} // namespace tervix
