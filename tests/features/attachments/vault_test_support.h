#pragma once

// Shared pieces of the vault tests: waiting for futures (the vault's continuations are bound to
// objects of this thread, so the event loop must run), files and the golden data.

#include "core/database/database_test_support.h"

#include <QFile>
#include <QString>

namespace tervix::testing {

// Like await, without its time limit: for work on 200 MiB files on a busy machine.
template <typename T> T awaitLong(QFuture<T> future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return await(std::move(future));
}

inline QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

inline QString goldenPath(const QString& name) {
    return QStringLiteral(TERVIX_TEST_DATA_DIR "/attachments/") + name;
}

// The fixed inputs the golden sealed file was made from.
inline constexpr const char* goldenId = "0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b";
inline QString goldenKeyHex() {
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(char(i));
    return QString::fromLatin1(key.toHex());
}

} // namespace tervix::testing
