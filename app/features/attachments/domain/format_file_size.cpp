/*
 * Turns a byte count into a short German size text, choosing the unit by magnitude and rounding in
 * integer arithmetic.
 */
#include "features/attachments/domain/format_file_size.h"

namespace tervix {

QString formatFileSize(qint64 bytes) {
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * 1024;
    if (bytes < kib)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < mib)
        return QStringLiteral("%1 KB").arg((bytes + kib / 2) / kib);
    if (bytes < 10 * mib) {
        // 9961472 bytes give 95 tenths, shown as "9,5 MB"; just below 10 MiB the rounding reaches
        // 100 and shows "10,0 MB".
        const qint64 tenths = (bytes * 10 + mib / 2) / mib;
        return QStringLiteral("%1,%2 MB").arg(tenths / 10).arg(tenths % 10);
    }
    // Whole MiB, halves up, without overflowing for the largest sizes.
    const qint64 whole = bytes / mib + ((bytes % mib) >= mib / 2 ? 1 : 0);
    return QStringLiteral("%1 MB").arg(whole);
}

} // namespace tervix
