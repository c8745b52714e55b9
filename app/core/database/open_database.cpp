#include "core/database/app_database.h"
#include "core/database/database_key.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <fcntl.h>
#include <unistd.h>

namespace tervix {

namespace {

const QString keyName = QStringLiteral("database-key");

// The key of the file as hex text, read from the store (or made and stored for a new file),
// and the file made the user's alone when it is new. Runs on the database's worker before it
// opens the file, so the file is unlocked (and the page key derived) once, on that connection.
QByteArray prepareKey(const QString& databaseFile, SecretStore& secrets) {
    std::optional<QByteArray> key = secrets.read(keyName);
    if (!key) {
        if (QFileInfo::exists(databaseFile))
            throw DatabaseKeyMissingException(databaseFile);
        // A new key never replaces a stored one: if a key turned up since the read (a keyring
        // unlocked meanwhile), that key is the one to use.
        key = randomKey();
        if (!secrets.create(keyName, *key)) {
            wipe(*key);
            key = secrets.read(keyName);
            if (!key)
                throw DatabaseKeyMissingException(databaseFile);
        }
    }
    if (key->size() != 32) {
        wipe(*key);
        throw DatabaseStateException(
            QStringLiteral("Datenbankschlüssel hat eine ungültige Länge."));
    }
    const QString folder = QFileInfo(databaseFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        wipe(*key);
        throw DatabaseStateException(
            QStringLiteral("Der Ordner der Datenbank %1 kann nicht angelegt werden.").arg(folder));
    }
    key->detach();
    QByteArray hex = hexKey(*key);
    wipe(*key);
    // A new database is the user's alone; its journal and WAL files take over its mode.
    const QByteArray path = QFileInfo(databaseFile).absoluteFilePath().toUtf8();
    const int created = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created >= 0)
        ::close(created);
    return hex;
}

// Deletes the object on its own thread: the last reference may be dropped on its worker, which
// cannot wait for itself.
void deleteOnOwnThread(AppDatabase* database) {
    if (database->thread() == QThread::currentThread())
        delete database;
    else
        database->deleteLater();
}

// The database object on the file, its key read (or made) on its worker when it opens.
std::shared_ptr<AppDatabase> makeDatabase(const QString& databaseFile,
                                          std::shared_ptr<SecretStore> secrets,
                                          UnlinkedOrdersLinker linker) {
    const QString file = databaseFile;
    return std::shared_ptr<AppDatabase>(new AppDatabase(databaseFile,
                                                        AppDatabase::KeySource([file, secrets] {
                                                            return prepareKey(file, *secrets);
                                                        }),
                                                        std::move(linker)),
                                        deleteOnOwnThread);
}

// The first task opens the worker's connection, unlocks it and brings the schema up. Its
// outcome is reported from the worker, not in a continuation on the UI thread: whoever waits for
// it needs no event loop, and the start learns it without another turn of the UI thread. A
// failure is reported once the worker has closed (nothing of the file is open then); the worker
// closes after this task, so a pool thread waits for that.
void open(const std::shared_ptr<AppDatabase>& database,
          std::function<void(std::exception_ptr)> report) {
    database->open([weak = std::weak_ptr<AppDatabase>(database),
                    report = std::move(report)](std::exception_ptr failure) {
        const std::shared_ptr<AppDatabase> opened = weak.lock();
        if (!failure || !opened) {
            report(failure);
            return;
        }
        QFuture<void> closed = opened->close();
        QThreadPool::globalInstance()->start([closed, report, failure]() mutable {
            closed.waitForFinished();
            report(failure);
        });
    });
}

} // namespace

DatabaseOpening beginOpeningEncryptedDatabase(const QString& databaseFile,
                                              std::shared_ptr<SecretStore> secrets,
                                              UnlinkedOrdersLinker linker) {
    const std::shared_ptr<AppDatabase> database =
        makeDatabase(databaseFile, std::move(secrets), std::move(linker));
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> opened = promise->future();
    promise->start();
    open(database, [promise](std::exception_ptr failure) {
        if (failure)
            promise->setException(failure);
        promise->finish();
    });
    return DatabaseOpening{database, opened};
}

QFuture<std::shared_ptr<AppDatabase>> openEncryptedDatabase(const QString& databaseFile,
                                                            std::shared_ptr<SecretStore> secrets,
                                                            UnlinkedOrdersLinker linker) {
    using Result = std::shared_ptr<AppDatabase>;
    std::shared_ptr<AppDatabase> database =
        makeDatabase(databaseFile, std::move(secrets), std::move(linker));
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // The promise holds the object until it is open; the result holds it then.
    open(database, [promise, database](std::exception_ptr failure) mutable {
        if (failure)
            promise->setException(failure);
        else
            promise->addResult(std::move(database));
        promise->finish();
    });
    return future;
}

} // namespace tervix
