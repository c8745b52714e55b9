#pragma once

#include <QString>

namespace tervix {

// A new UUID of version 7 as 36-character text: 48 bits of Unix milliseconds, then random bits
// from the system's secure source.
QString newUuidV7();

} // namespace tervix
