#pragma once

// The NC program library's values: a program is one file of the watched folder (found again by
// content when it is renamed or moved), a version is one distinct content of it whose bytes lie
// sealed in the file vault under the version's id.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace tervix {

struct NcVersion {
    QString id;
    qint64 size = 0;
    QDateTime fileModifiedAt;
    QDateTime createdAt;

    bool operator==(const NcVersion&) const = default;
};

struct NcProgram {
    QString id;
    // The key: the path relative to the watched folder, segments joined with "/".
    QString path;
    std::optional<QString> partId;
    bool assignedManually = false;
    bool missing = false;
    std::optional<QString> currentVersionId;
    // Newest first.
    QList<NcVersion> versions;

    // The version whose content is in the folder now; else the newest; else none.
    const NcVersion* current() const;
    // The last segment of the path.
    QString fileName() const;
    // The folder part of the path ("/"-separated); empty when the file lies directly in the
    // watched folder.
    QString folder() const;

    bool operator==(const NcProgram&) const = default;
};

// A live part that has a drawing number, as the automatic assignment sees it.
struct MatchablePart {
    QString id;
    QString drawingNumber;
};

// What a completed scan reports; it carries no data.
struct NcScanResult {
    bool operator==(const NcScanResult&) const = default;
};

// The stored row of a program, as the library reads it before a scan.
struct NcProgramRecord {
    QString id;
    QString path;
    std::optional<QString> partId;
    bool assignedManually = false;
    std::optional<QString> currentVersionId;
    qint64 fileSize = 0;
    QDateTime fileModifiedAt;
    bool missing = false;

    bool operator==(const NcProgramRecord&) const = default;
};

// The stored row of a version.
struct NcVersionRecord {
    QString id;
    QString programId;
    QString contentHash;
    qint64 size = 0;
    QDateTime fileModifiedAt;
    QDateTime createdAt;

    bool operator==(const NcVersionRecord&) const = default;
};

// The program list as the screens see it: one program per record with its versions (versions
// given newest first, by creation time and then id, both descending), sorted by the lower-cased
// path.
QList<NcProgram> assembleNcPrograms(const QList<NcProgramRecord>& programs,
                                    const QList<NcVersionRecord>& versionsNewestFirst);

// A failure of the NC library with a German message for the user.
class NcException : public std::exception {
public:
    explicit NcException(QString message)
        : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// "Der NC-Ordner „<path>“ ist nicht erreichbar."
QString ncFolderUnreachableMessage(const QString& folder);

} // namespace tervix
