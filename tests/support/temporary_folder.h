#pragma once

// A fresh folder for one test, removed with everything in it when the test ends, and the few
// file operations tests need around it.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tervix::testing {

class TemporaryFolder {
public:
    // Throws when no folder can be made: a test must never fall back to some other folder.
    TemporaryFolder();

    QString path() const { return _dir.path(); }
    // The path of name inside the folder (name may hold subfolders).
    QString filePath(const QString& name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
};

// Writes the bytes to the file, making its folders first; false when that fails.
bool writeFile(const QString& path, const QByteArray& bytes);
// Like writeFile, for a file the test needs: a failure fails the test.
void touch(const QString& path, const QByteArray& bytes = QByteArray("x"));
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);
// True when something is at the path, a dangling link too.
bool present(const QString& path);

} // namespace tervix::testing
