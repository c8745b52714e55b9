#pragma once

// The NC program library: brings nc_programs and nc_versions in line with the watched folder
// (scan), assigns programs to parts, and writes stored versions back or out. It never changes
// the folder on its own; only restoreVersion writes into it, and only after the file's present
// content is itself a stored version.

#include "core/clock.h"
#include "features/attachments/data/file_vault.h"
#include "features/nc/data/nc_store.h"
#include "features/nc/domain/nc_program.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tervix {

// What the controller needs of the library: the two meta keys and the scan.
class NcFolderScanner {
public:
    virtual ~NcFolderScanner() = default;
    virtual QFuture<std::optional<QString>> folder() = 0;
    virtual QFuture<std::optional<QDateTime>> lastScan() = 0;
    virtual QFuture<void> setFolder(const QString& folder) = 0;
    virtual QFuture<NcScanResult> scan(const QString& folder) = 0;
};

class NcLibrary : public QObject, public NcFolderScanner {
    Q_OBJECT
public:
    static constexpr int batchSize = 40;
    static inline const QString folderKey = QStringLiteral("nc_folder");
    static inline const QString lastScanKey = QStringLiteral("nc_last_scan");

    NcLibrary(std::shared_ptr<NcStore> store, std::shared_ptr<FileVault> vault, Clock clock,
              QObject* parent = nullptr);

    // Brings the tables in line with the folder. Fails with NcException when the folder does not
    // exist, with NcFileError when it cannot be listed, and with the database's or the vault's
    // error; batches already written stay, and then nothing is marked missing and nc_last_scan
    // is not written.
    QFuture<NcScanResult> scan(const QString& folder) override;

    std::shared_ptr<NcProgramFeed> watchPrograms();

    // Sets the program's part (none removes it) by hand; automatic assignment stops for it.
    QFuture<void> assign(const QString& programId, const std::optional<QString>& partId);

    // Writes the version's content back to the program's path in the folder. When the file there
    // holds a content that is not yet a stored version, that content is stored first (and
    // becomes the current version), so nothing the CAM system wrote is lost; if it cannot be
    // stored, nothing is written. The file is replaced by one rename of a synced temporary file.
    QFuture<void> restoreVersion(const NcProgram& program, const NcVersion& version,
                                 const QString& folder);

    // A decrypted copy of the version: <directory>/<version id>/<file name>; gives its path.
    QFuture<QString> exportVersion(const NcProgram& program, const NcVersion& version,
                                   const QString& directory);

    // A decrypted copy for viewing in the view folder (made, or checked to be ours, first).
    QFuture<QString> exportForViewing(const NcProgram& program, const NcVersion& version,
                                      const QString& viewFolder);

    QFuture<std::optional<QString>> folder() override;
    QFuture<std::optional<QDateTime>> lastScan() override;
    QFuture<void> setFolder(const QString& folder) override;

private:
    struct ScanRun;
    struct Batch;
    struct Action;
    void runBatch(std::shared_ptr<ScanRun> run);
    void hashAhead(ScanRun& run);
    std::function<void(std::exception_ptr)> failer(const std::shared_ptr<ScanRun>& run);
    void decideBatch(ScanRun& run, Batch& batch, const QHash<int, QString>& versions);
    void storeBatch(std::shared_ptr<ScanRun> run, std::shared_ptr<Batch> batch);
    static QList<NcWrite> writesOf(const QList<Action>& actions, const QSet<QString>& stored,
                                   const QDateTime& now);
    void finishScan(std::shared_ptr<ScanRun> run);
    QFuture<QSet<QString>> storeFiles(const QList<StoreItem>& items, const QList<qint64>& sizes);

    std::shared_ptr<NcStore> _store;
    std::shared_ptr<FileVault> _vault;
    Clock _clock;
};

// The time as ISO-8601 text of the local time with milliseconds and without a zone, the form
// every time kept in the meta table has (a phone reads it too).
QString ncTimestampText(const QDateTime& time);
// An ISO-8601 text as local time; nothing when it is not one. Texts with a zone ("Z" or an
// offset, as earlier versions wrote) are read too.
std::optional<QDateTime> parseNcTimestamp(const QString& text);

} // namespace tervix
