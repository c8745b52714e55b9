#include "core/database/app_database.h"
#include "core/database/database_key.h"
#include "core/object_continuation.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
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

} // namespace

DatabaseOpening beginOpeningEncryptedDatabase(const QString& databaseFile,
                                              std::shared_ptr<SecretStore> secrets,
                                              UnlinkedOrdersLinker linker) {
    const QString file = databaseFile;
    const std::shared_ptr<AppDatabase> database(
        new AppDatabase(databaseFile, AppDatabase::KeySource([file, secrets] {
                            return prepareKey(file, *secrets);
                        }),
                        std::move(linker)),
        deleteOnOwnThread);

    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> opened = promise->future();
    promise->start();
    // The first task opens the worker's connection, unlocks it and brings the schema up; the
    // outcome is reported from the worker, so no event loop is needed to learn it.
    onUi(database->run([](SqlConnection&) {})).then([database, promise](QFuture<void> first) {
        try {
            first.waitForFinished();
            promise->finish();
        } catch (...) {
            // Reported once the worker has closed (nothing of the file is open then).
            const std::exception_ptr failure = std::current_exception();
            onUi(database->close()).then([promise, failure] {
                promise->setException(failure);
                promise->finish();
            });
        }
    });
    return DatabaseOpening{database, opened};
}

QFuture<std::shared_ptr<AppDatabase>> openEncryptedDatabase(const QString& databaseFile,
                                                            std::shared_ptr<SecretStore> secrets,
                                                            UnlinkedOrdersLinker linker) {
    DatabaseOpening opening =
        beginOpeningEncryptedDatabase(databaseFile, std::move(secrets), std::move(linker));
    return onUi(opening.opened).then([database = opening.database] { return database; });
}

} // namespace tervix
