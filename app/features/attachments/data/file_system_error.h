#pragma once

#include <QString>
#include <stdexcept>

namespace tervix {

// An error of the file system. Its message is German and names the file, not its whole path;
// the path and the system's own reason text are the detail.
class FileSystemException : public std::runtime_error {
public:
    FileSystemException(QString path, int errorCode);
    const QString& path() const { return _path; }
    // The system's message for the error, e.g. "No such file or directory".
    const QString& reason() const { return _reason; }
    // "<path>: <system's message>", for a details line.
    QString detail() const;
    int errorCode() const { return _errorCode; }

private:
    QString _path;
    QString _reason;
    int _errorCode;
};

} // namespace tervix
