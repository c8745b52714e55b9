/*
 * Gives tests a scratch folder and small file helpers that report failure through their return
 * value, except touch(), which records a test failure and lets the test run on.
 */
#include "support/temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tervix::testing {

TemporaryFolder::TemporaryFolder() {
    if (!_dir.isValid())
        throw std::runtime_error("no temporary folder: " + _dir.errorString().toStdString());
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // A short write counts as a failure too, not just a file that cannot be opened.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void touch(const QString& path, const QByteArray& bytes) {
    if (!writeFile(path, bytes))
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool present(const QString& path) {
    const QFileInfo info(path);
    // exists() follows a link to its target, so a dangling link is noticed only through
    // isSymLink().
    return info.exists() || info.isSymLink();
}

} // namespace tervix::testing
