#pragma once

// The folder of decrypted copies that the user opens for viewing: per user, mode 0700, under
// $XDG_RUNTIME_DIR (else the user's cache folder), named "<executableName>-ansicht". It is
// emptied at every start and by the wipe; before that it is checked to be our own folder.

#include "core/product_info.h"

#include <QString>
#include <stdexcept>

namespace tervix {

// The view folder is not a folder of ours (another owner, a link, not a folder) or cannot be
// made or listed.
class ViewFolderException : public std::runtime_error {
public:
    explicit ViewFolderException(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// $XDG_RUNTIME_DIR when it is a folder of this user with mode 0700, else the user's cache folder.
QString runtimeFolder();

QString viewFolderFor(const ProductInfo& info);

// Creates the folder with mode 0700 when missing and checks it: a real folder (no link) owned
// by this user; group and other rights are taken away. Throws ViewFolderException otherwise.
void ensureViewFolder(const QString& folder);

// Deletes every entry inside the folder without following links; an entry that cannot be
// deleted is skipped. A missing folder is no error. Throws ViewFolderException when the folder
// exists but is not ours, and nothing is deleted then.
void cleanViewFolder(const QString& folder);

} // namespace tervix
