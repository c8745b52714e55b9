#pragma once

// Which files of the watched folder are NC programs, and how a program's key (its path relative
// to the folder) becomes a path again without ever leaving the folder.

#include <QString>
#include <QStringList>
#include <optional>

namespace tervix {

// The largest program file the library reads: 200 MiB. A larger file counts as absent.
inline constexpr qint64 ncMaxFileSize = 209'715'200;

// True for a base name with one of the NC extensions (compared lower-cased; a leading dot does
// not start an extension) or a Fanuc program name: the letter O and one to five digits, in any
// case, and nothing else.
bool isNcProgramName(const QString& baseName);

// The segments of a key when it is safe to join below a folder: not empty, no empty segment
// (so no leading "/"), no "." or "..", no control characters. Nothing otherwise.
std::optional<QStringList> ncKeySegments(const QString& key);

// The message for a key that ncKeySegments refuses.
QString ncUnsafeKeyMessage(const QString& key);

} // namespace tervix
