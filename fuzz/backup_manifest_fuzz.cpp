// The manifest reader of a backup file, fed with arbitrary JSON text. An input may be refused with
// one of the backup's own German errors; a manifest that reads must read back the same after
// writing. Anything else (a crash, another exception, a sanitizer report) is a finding.

#include "features/backup/domain/backup_errors.h"
#include "features/backup/domain/backup_manifest.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const BackupManifest manifest = BackupManifest::fromJsonText(text);
        if (!(BackupManifest::fromJsonText(manifest.toJsonText()) == manifest))
            std::abort();
    } catch (const ManifestException&) {
    } catch (const BackupFormatException&) {
    }
    return 0;
}
