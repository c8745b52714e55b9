#pragma once

#include <QString>
#include <stdexcept>

namespace tervix {

// An error of the file system, with the path it happened on and the system's own reason text.
class FileSystemException : public std::runtime_error {
public:
    FileSystemException(QString path, int errorCode);
    const QString& path() const { return _path; }
    // The system's message for the error, e.g. "No such file or directory".
    const QString& reason() const { return _reason; }
    int errorCode() const { return _errorCode; }

private:
    QString _path;
    QString _reason;
    int _errorCode;
};

} // namespace tervix
