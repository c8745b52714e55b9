#pragma once

// The folder of decrypted copies opened for viewing: "<executable name>-ansicht" in the user's
// runtime folder ($XDG_RUNTIME_DIR, which only the user can enter), else in the user's cache
// folder. It is made with mode 0700 and emptied at every start. Before anything is written into
// it or deleted from it, it is checked to be a real folder (not a link) owned by this user.
// Blocking calls.

#include "core/product_info.h"

#include <QString>

namespace tervix {

QString viewFolderFor(const ProductInfo& productInfo);

// Creates the view folder (mode 0700) or checks that the existing one is ours and tightens its
// mode. Throws FileSystemException when it is a link, no folder, or someone else's.
void ensureViewFolder(const QString& folder);

// Deletes every entry of the folder, folders with their contents, never following a link; an
// entry that cannot be deleted is skipped. A missing folder is no error. Throws
// FileSystemException when the folder is not ours (see ensureViewFolder) or cannot be listed.
void emptyViewFolder(const QString& folder);

} // namespace tervix
