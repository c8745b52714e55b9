// A backup file from outside: the bytes are written to a scratch file, its manifest is read and
// the archive extracted into a scratch folder under small bounds. An input may be refused with
// one of the backup's own German errors; anything else is a finding.

#include "features/backup/data/backup_archive.h"
#include "features/backup/domain/backup_errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix;
    static QTemporaryDir scratch;
    const QString folder = scratch.path();
    const QString file = folder + QStringLiteral("/input.sicherung");
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        out.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    ArchiveLimits limits;
    limits.maxEntries = 1000;
    limits.maxManifestBytes = 64 << 10;
    limits.maxDatabaseBytes = 8 << 20;
    limits.maxFileBytes = 8 << 20;
    limits.maxTotalBytes = 16 << 20;
    limits.freeSpace = [](const QString&) { return std::optional<qint64>(1LL << 40); };
    const QString database = folder + QStringLiteral("/out/tmp.db");
    const QString files = folder + QStringLiteral("/out/files");
    try {
        BackupArchive::readManifest(file, limits);
        BackupArchive::extract(file, database, files, limits);
    } catch (const BackupFormatException&) {
    } catch (const ManifestException&) {
    } catch (const BackupIoException&) {
    }
    QDir(folder + QStringLiteral("/out")).removeRecursively();
    return 0;
}
