/*
 * Holds the one lazily loaded libcrypto that LIBCRYPTO calls go through.
 */
#include "features/attachments/data/crypto_library.h"

namespace tervix {

const LazyLibrary& cryptoLibrary() {
    static constinit LazyLibrary library{TERVIX_CRYPTO_LIBRARY};
    return library;
}

} // namespace tervix
