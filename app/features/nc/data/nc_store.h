#pragma once

// What the NC library needs of the database: the rows of nc_programs and nc_versions, the
// drawing numbers of the live parts, its two meta keys, and one transaction per batch of
// writes. Kept narrow so the scan can be driven without the query layer.

#include "core/scope.h"
#include "features/nc/domain/nc_program.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace tervix {

// A change stream of the program list: the current value plus a signal after every change.
class NcProgramFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const AsyncValue<QList<NcProgram>>& value() const { return _value; }
    void setValue(AsyncValue<QList<NcProgram>> value) {
        _value = std::move(value);
        Q_EMIT changed();
    }
    // Keeps the source of the stream (a watched query) alive as long as the feed.
    void keep(std::shared_ptr<QObject> source) { _source = std::move(source); }

Q_SIGNALS:
    void changed();

private:
    AsyncValue<QList<NcProgram>> _value;
    std::shared_ptr<QObject> _source;
};

// Writes of one batch, run in order in one transaction.
struct NcProgramInsert {
    QString id;
    QString path;
    std::optional<QString> partId;
    qint64 fileSize = 0;
    QDateTime fileModifiedAt;
    QDateTime now; // created_at and updated_at
    bool operator==(const NcProgramInsert&) const = default;
};
struct NcVersionInsert {
    QString id;
    QString programId;
    QString contentHash;
    qint64 size = 0;
    QDateTime fileModifiedAt;
    QDateTime now; // created_at and updated_at
    bool operator==(const NcVersionInsert&) const = default;
};
// Sets file_size, file_modified_at, missing = false and updated_at, and the path and the
// current version where given.
struct NcProgramUpdate {
    QString id;
    std::optional<QString> path;
    std::optional<QString> currentVersionId;
    qint64 fileSize = 0;
    QDateTime fileModifiedAt;
    QDateTime now;
    bool operator==(const NcProgramUpdate&) const = default;
};
using NcWrite = std::variant<NcProgramInsert, NcVersionInsert, NcProgramUpdate>;

// One version lookup: the version of the program with this content hash.
struct NcVersionQuery {
    QString programId;
    QString contentHash;
};

class NcStore {
public:
    virtual ~NcStore() = default;

    // The programs whose deleted_at is null, in the order the database returns them.
    virtual QFuture<QList<NcProgramRecord>> livePrograms() = 0;
    // Program id -> content hash of its current version (programs without one are absent).
    virtual QFuture<QHash<QString, QString>> currentHashes() = 0;
    // The live parts that have a drawing number.
    virtual QFuture<QList<MatchablePart>> matchableParts() = 0;
    // For each query that has a version: its index in the list -> the version's id.
    virtual QFuture<QHash<int, QString>> findVersions(const QList<NcVersionQuery>& queries) = 0;
    // Sets part_id of each program (program id -> part id); nothing else changes.
    virtual QFuture<void> setAutomaticParts(const QList<std::pair<QString, QString>>& parts) = 0;
    // Runs the writes in order in one transaction.
    virtual QFuture<void> write(const QList<NcWrite>& writes) = 0;
    // Sets missing = true and updated_at = now on the programs.
    virtual QFuture<void> markMissing(const QStringList& programIds, const QDateTime& now) = 0;
    // Sets part_id (none removes it), assigned_manually = true and updated_at = now.
    virtual QFuture<void> assign(const QString& programId, const std::optional<QString>& partId,
                                 const QDateTime& now) = 0;

    virtual QFuture<std::optional<QString>> getMeta(const QString& key) = 0;
    virtual QFuture<void> setMeta(const QString& key, const QString& value) = 0;

    // The program list, following every change of nc_programs and nc_versions.
    virtual std::shared_ptr<NcProgramFeed> watchPrograms() = 0;
};

} // namespace tervix
