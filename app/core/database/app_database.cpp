#include "core/database/app_database.h"

#include <QFuture>

namespace tervix {

AppDatabase::AppDatabase(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {}

QFuture<void> AppDatabase::close() { return QtFuture::makeReadyFuture(); }

QFuture<std::shared_ptr<AppDatabase>> openEncryptedDatabase(const QString& databaseFile,
                                                            std::shared_ptr<SecretStore>) {
    return QtFuture::makeReadyFuture(std::make_shared<AppDatabase>(databaseFile));
}

} // namespace tervix
