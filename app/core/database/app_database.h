#pragma once

// Placeholder of the encrypted database object until the storage layer lands: it only offers
// what the root scope needs (opening and closing). The storage work replaces this file.

#include "core/secrets/secret_store.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace tervix {

class AppDatabase : public QObject {
    Q_OBJECT
public:
    explicit AppDatabase(QString path, QObject* parent = nullptr);
    const QString& path() const { return _path; }
    // Finishes queued work and closes the connection.
    QFuture<void> close();

private:
    QString _path;
};

// Opens (or creates) the encrypted database file under the key from the credential store.
QFuture<std::shared_ptr<AppDatabase>> openEncryptedDatabase(const QString& databaseFile,
                                                            std::shared_ptr<SecretStore> secrets);

} // namespace tervix
