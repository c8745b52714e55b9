#pragma once

// The NC library's tables in the program's database: nc_programs and nc_versions through the
// typed tables, the drawing numbers of the live parts, and the meta keys.

#include "features/nc/data/nc_store.h"

#include <memory>

namespace tervix {

class AppDatabase;

class DatabaseNcStore : public NcStore {
public:
    explicit DatabaseNcStore(std::shared_ptr<AppDatabase> database);

    QFuture<QList<NcProgramRecord>> livePrograms() override;
    QFuture<QHash<QString, QString>> currentHashes() override;
    QFuture<QList<MatchablePart>> matchableParts() override;
    QFuture<QHash<int, QString>> findVersions(const QList<NcVersionQuery>& queries) override;
    QFuture<void> setAutomaticParts(const QList<std::pair<QString, QString>>& parts) override;
    QFuture<void> write(const QList<NcWrite>& writes) override;
    QFuture<void> markMissing(const QStringList& programIds, const QDateTime& now) override;
    QFuture<void> assign(const QString& programId, const std::optional<QString>& partId,
                         const QDateTime& now) override;
    QFuture<std::optional<QString>> getMeta(const QString& key) override;
    QFuture<void> setMeta(const QString& key, const QString& value) override;
    std::shared_ptr<NcProgramFeed> watchPrograms() override;

private:
    std::shared_ptr<AppDatabase> _database;
};

} // namespace tervix
