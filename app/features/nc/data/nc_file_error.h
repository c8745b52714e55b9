#pragma once

// A file-system failure in the NC folder, told in German: what could not be done with which
// file, and why.

#include <QByteArray>
#include <QString>
#include <exception>

namespace tervix {

class NcFileError : public std::exception {
public:
    // "„<path>“ <what>: <reason>", e.g. "„/nc/a.nc“ lässt sich nicht schreiben: kein
    // Speicherplatz mehr frei".
    NcFileError(const QString& path, const QString& what, int errorCode);
    explicit NcFileError(QString message);
    const QString& message() const { return _message; }
    int errorCode() const { return _errorCode; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
    int _errorCode = 0;
};

// The reason of a system error code in German (the common ones by hand, the rest from the
// system).
QString germanErrorReason(int errorCode);

} // namespace tervix
