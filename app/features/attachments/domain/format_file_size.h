#pragma once

#include <QString>

namespace tervix {

// The size text of a file: "512 B", "1 KB", "9,5 MB", "200 MB" (binary units, halves up,
// decimal comma; one decimal below 10 MiB).
QString formatFileSize(qint64 bytes);

} // namespace tervix
