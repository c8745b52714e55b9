#pragma once

// The folders a backup reads and prunes.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tervix::backup_folder {

// The sealed files of the file store: regular files at the top level whose name ends with
// ".enc", in the order the folder listing returns them; none when the folder does not exist.
QStringList sealedFiles(const QString& filesFolder);

// Keeps the newest `keep` backup files of the folder: regular files at the top level whose base
// name matches the pattern, sorted by name, newest (highest) first; deletes the rest one after
// another and returns their paths. `written`, the file just written, is never deleted, even when
// a clock set back gives it a lower name. Files that do not match are never touched.
QStringList prune(const QString& folder, const QRegularExpression& pattern, int keep,
                  const QString& written);

} // namespace tervix::backup_folder
