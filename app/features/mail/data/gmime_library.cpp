/*
 * Holds the single lazily loaded GMime library that the header's macros share.
 */
#include "features/mail/data/gmime_library.h"

namespace tervix {

const LazyLibrary& gmimeLibrary() {
    static constinit LazyLibrary library{TERVIX_GMIME_LIBRARY};
    return library;
}

} // namespace tervix
